/*
 * Drives a program under test from outside on Windows. It starts the process, finds its visible
 * top-level windows by class, caption and owner, and waits for windows to appear or vanish. It
 * reads and sets control text, clicks buttons and inspects static controls and screen pixels.
 * Every wait polls through Pause, which keeps dispatching the driver's own messages in between.
 * Every failure surfaces as a thrown Failure whose text names what was expected. Calls that
 * message the program use a timeout that abandons hung windows, so a stuck program cannot block
 * the driver forever.
 */
#include "automation.h"

#include <cstdio>

namespace automation {

namespace {

using Clock = std::chrono::steady_clock;
// The interval between checks in WaitForWindow and WaitUntilGone.
constexpr auto kPoll = std::chrono::milliseconds(100);
// Under emulation a busy program can take this long to answer one message.
constexpr UINT kAnswerMs = 60'000;

}  // namespace

// Drains the message queue, then sleeps until new input arrives or the time left runs out, and
// repeats. A 100 ms pause therefore still dispatches every message that arrives during it.
void Pause(std::chrono::milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // A deadline already passed returns after one drain of the queue.
        if (left <= 0) return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

// The start is fixed at the first call, so the first note shows 0 s. The output is flushed so
// progress stays visible even if the driver is killed.
void Note(const std::string& step) {
    static const auto start = Clock::now();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::printf("%4lld s  %s\n", static_cast<long long>(seconds), step.c_str());
    std::fflush(stdout);
}

std::string Describe(const std::wstring& text) {
    std::string quoted = "\"";
    quoted += Narrow(text);
    quoted += '"';
    return quoted;
}

// Programs ---------------------------------------------------------------------

Program::Program(const std::wstring& exe, const std::wstring& folder) {
    // The quoted executable forms argv[0]. CreateProcessW may write into the command line buffer,
    // so a mutable string's data() is passed.
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The program runs in `folder` and inherits no handles. Any failure throws with the system
    // error code.
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.c_str(), &startup, &m_info))
        throw Failure("cannot start " + Narrow(exe) + ": error " +
                      std::to_string(::GetLastError()));
}

// A program still running is killed with exit code 1 and waited for up to 10 s. Both handles are
// closed either way.
Program::~Program() {
    if (Running()) {
        ::TerminateProcess(m_info.hProcess, 1);
        ::WaitForSingleObject(m_info.hProcess, 10'000);
    }
    ::CloseHandle(m_info.hThread);
    ::CloseHandle(m_info.hProcess);
}

bool Program::Running() const {
    return ::WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT;
}

// The timeout is converted to milliseconds. A failed wait throws as well as a timeout, and
// otherwise the exit code is returned.
DWORD Program::WaitForExit(Seconds timeout) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (::WaitForSingleObject(m_info.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0)
        throw Failure("the program still runs after " + std::to_string(timeout.count()) + " s");
    DWORD code = 0;
    ::GetExitCodeProcess(m_info.hProcess, &code);
    return code;
}

// Windows ----------------------------------------------------------------------

std::wstring ClassOf(HWND window) {
    // Class names longer than 255 characters are cut off, and a failed call gives an empty string.
    wchar_t name[256] = {};
    const int length = ::GetClassNameW(window, name, 256);
    return std::wstring(name, static_cast<std::size_t>(length > 0 ? length : 0));
}

// Asks for the length first and allocates one extra character for the terminator. It then resizes
// to the count actually copied, which excludes the terminator. SMTO_ABORTIFHUNG makes a hung
// window fail quickly instead of waiting the full minute.
std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs,
                               &length))
        throw Failure("a window does not answer WM_GETTEXTLENGTH");
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                               reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, kAnswerMs,
                               &got))
        throw Failure("a window does not answer WM_GETTEXT");
    text.resize(got);
    return text;
}

void SetText(HWND window, const std::wstring& text) {
    DWORD_PTR ignored = 0;
    if (!::SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                               SMTO_ABORTIFHUNG, kAnswerMs, &ignored))
        throw Failure("a window does not answer WM_SETTEXT");
}

void Click(HWND button) {
    // Posting rather than sending returns before the button acts, so a click that opens a modal
    // dialog does not block the driver.
    if (!::PostMessageW(button, BM_CLICK, 0, 0)) throw Failure("cannot post a click");
}

HWND Item(HWND dialog, int id) {
    const HWND item = ::GetDlgItem(dialog, id);
    if (!item) throw Failure("the dialog has no control " + std::to_string(id));
    return item;
}

namespace {

// Search state travels to Match through EnumWindows' LPARAM. `found` stays null when no window
// matches.
struct Search {
    DWORD processId;
    const WindowQuery* query;
    HWND found = nullptr;
};

std::wstring Caption(HWND window) {
    wchar_t caption[512] = {};
    const int length = ::GetWindowTextW(window, caption, 512);
    return std::wstring(caption, static_cast<std::size_t>(length > 0 ? length : 0));
}

// Returning FALSE stops the enumeration at the first match. An empty caption or a null owner in
// the query accepts any value for that field.
BOOL CALLBACK Match(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId != search.processId || !::IsWindowVisible(window)) return TRUE;
    const WindowQuery& query = *search.query;
    if (ClassOf(window) != query.className) return TRUE;
    if (!query.caption.empty() && Caption(window) != query.caption) return TRUE;
    if (query.owner && ::GetWindow(window, GW_OWNER) != query.owner) return TRUE;
    search.found = window;
    return FALSE;
}

std::string Name(const WindowQuery& query) {
    return "window " + Describe(query.caption) + " of class " + Narrow(query.className);
}

}  // namespace

HWND FindWindowOf(const Program& program, const WindowQuery& query) {
    return FindWindowOf(program.Id(), query);
}

// Only top-level windows are enumerated. The result is null when nothing matches.
HWND FindWindowOf(DWORD processId, const WindowQuery& query) {
    Search search{processId, &query};
    ::EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A found window wins even if the program has just exited. A program that ended fails at once
// instead of waiting out the timeout.
HWND WaitForWindow(const Program& program, const WindowQuery& query, Seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const HWND window = FindWindowOf(program, query)) return window;
        if (!program.Running())
            throw Failure("the program ended while waiting for the " + Name(query));
        if (Clock::now() > deadline)
            throw Failure("no " + Name(query) + " after " + std::to_string(timeout.count()) + " s");
        Pause(kPoll);
    }
}

void WaitUntilGone(HWND window, Seconds timeout, const std::string& what) {
    const auto deadline = Clock::now() + timeout;
    // The window counts as gone once it is destroyed or merely hidden.
    while (::IsWindow(window) && ::IsWindowVisible(window)) {
        if (Clock::now() > deadline)
            throw Failure(what + " is still there after " + std::to_string(timeout.count()) + " s");
        Pause(kPoll);
    }
}

// Controls ---------------------------------------------------------------------

namespace {

BOOL CALLBACK Collect(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

// EnumChildWindows also walks grandchildren, so nested controls are included.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&children));
    return children;
}

bool IsIconControl(HWND control) {
    // SS_TYPEMASK isolates the static control's kind from its other style bits.
    return (::GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
}

}  // namespace

std::vector<std::wstring> StaticTexts(HWND dialog) {
    std::vector<std::wstring> texts;
    for (const HWND child : Children(dialog))
        if (ClassOf(child) == L"Static" && !IsIconControl(child)) texts.push_back(TextOf(child));
    return texts;
}

HWND ShownIcon(HWND messageBox) {
    for (const HWND child : Children(messageBox)) {
        if (ClassOf(child) != L"Static" || !IsIconControl(child) || !::IsWindowVisible(child))
            continue;
        DWORD_PTR icon = 0;
        ::SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kAnswerMs, &icon);
        // An icon static with no icon, or one that did not answer in time, gives 0 and is passed
        // over.
        if (icon) return child;
    }
    return nullptr;
}

// Copies the window's rectangle from the screen into a 32-bit DIB and counts strongly red pixels.
// Because it captures the screen, anything covering the window is counted too.
int RedPixels(HWND window) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return 0;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::GdiFlush();
    int red = 0;
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    // If the DIB section could not be made, `pixels` is null and the count stays 0.
    for (int i = 0; pixels && i < width * height; ++i) {
        // In a 32-bit BI_RGB pixel, red is bits 16 to 23 and blue is the low byte. For example,
        // 0x00C83232 has r = 200, g = 50 and b = 50, which counts as red.
        const unsigned r = pixels[i] >> 16 & 0xFF, g = pixels[i] >> 8 & 0xFF, b = pixels[i] & 0xFF;
        if (r >= 160 && g <= 90 && b <= 90) ++red;
    }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return red;
}

}  // namespace automation
