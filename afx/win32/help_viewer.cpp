// The help command goes to the system's help viewer.
#include "afx/backend.h"
#include "io/win32/utf16.h"
#include "afx/win32/window_state.h"

bool LaunchHelpViewer(CWnd* owner, const CString& helpFile, UINT command, DWORD data) {
    return ::WinHelpW(HwndOf(owner), Widen(helpFile).c_str(), command, data) != FALSE;
}
