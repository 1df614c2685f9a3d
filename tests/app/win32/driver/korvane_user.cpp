/*
 * Plays a user of the started program through the automation helpers: it waits for its file
 * pickers and fills in, confirms or cancels them, finds its main dialog, and reads and dismisses
 * its message boxes. Each User owns the Program it starts. Picker waits use the longer
 * kPickerTimeout, and a failed wait while the program still runs becomes a retryable
 * PickerNeverShown. The destructor takes the failure screenshot while the program still exists,
 * because members such as m_program are destroyed after the destructor body.
 */
#include "korvane_user.h"

#include <exception>

namespace korvane {

using namespace automation;

namespace {

// The Explorer-style picker's file name: a combo box with an edit in some
// versions of the system, a plain edit in others.
constexpr int kFileNameCombo = 0x47C;  // cmb13
constexpr int kFileNameEdit = 0x480;   // edt1

// The combo is used only when it exists and is visible; otherwise the plain edit is used, and Item
// throws a Failure if that is missing too.
HWND FileNameField(HWND picker) {
    if (const HWND combo = ::GetDlgItem(picker, kFileNameCombo); combo && ::IsWindowVisible(combo))
        return combo;
    return Item(picker, kFileNameEdit);
}

}  // namespace

User::User(const std::wstring& exe, const std::wstring& folder, Screenshot screenshot,
           std::string failureShot)
    : m_program(exe, folder),
      m_screenshot(std::move(screenshot)),
      m_failureShot(std::move(failureShot)),
      m_exceptions(std::uncaught_exceptions()) {}

// A count higher than the one taken at construction means an exception is unwinding through this
// User. Errors from the screenshot are swallowed, since a throw during unwinding would terminate.
User::~User() {
    // Failing: the screen as the check found it, before the program is ended.
    if (std::uncaught_exceptions() <= m_exceptions) return;
    try {
        m_screenshot(m_failureShot);
    } catch (const std::exception&) {
    }
}

HWND User::WaitForPicker(const std::wstring& caption) {
    try {
        const HWND picker = WaitForWindow(m_program, {L"#32770", caption}, kPickerTimeout);
        Note("the picker " + Describe(caption) + " is shown");
        return picker;
    } catch (const Failure& failure) {
        // Only a running program makes the missed picker retryable; if the program ended, the
        // plain Failure is rethrown.
        if (m_program.Running()) throw PickerNeverShown(failure.what());
        throw;
    }
}

void User::Pick(const std::wstring& caption, const std::wstring& path, const std::string& shot) {
    const HWND picker = WaitForPicker(caption);
    if (!shot.empty()) m_screenshot(shot);
    SetText(FileNameField(picker), path);
    Click(Item(picker, IDOK));
    WindowQuery question;
    question.owner = picker;
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // Each pass answers any box the picker owns with Yes, such as a replace question, until the
    // picker closes or kTimeout runs out.
    while (::IsWindow(picker) && ::IsWindowVisible(picker)) {
        if (const HWND box = FindWindowOf(m_program, question)) {
            const std::vector<std::wstring> texts = StaticTexts(box);
            Note("the picker asks " + Describe(texts.empty() ? L"" : texts.back()) + ": Yes");
            Click(Item(box, IDYES));
            WaitUntilGone(box, kTimeout, "the picker's question");
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw Failure("the picker " + Describe(caption) + " is still there");
        Pause(std::chrono::milliseconds(100));
    }
}

void User::CancelPicker(const std::wstring& caption) {
    const HWND picker = WaitForPicker(caption);
    Click(Item(picker, IDCANCEL));
    WaitUntilGone(picker, kTimeout, "the picker " + Describe(caption));
}

HWND User::MainDialog() {
    // The handle is cached, and it is looked up again once the window it names has been destroyed.
    if (!m_mainDialog || !::IsWindow(m_mainDialog)) {
        m_mainDialog = WaitForWindow(m_program, {L"#32770", L"Korvane"}, kTimeout);
        Note("the main dialog is shown");
    }
    return m_mainDialog;
}

MessageBoxSeen User::WaitForMessageBox(HWND owner) {
    WindowQuery query;
    query.owner = owner;
    const HWND box = WaitForWindow(m_program, query, kTimeout);
    wchar_t caption[256] = {};
    ::GetWindowTextW(box, caption, 256);
    std::wstring text;
    // The last non-empty static text is kept as the box's message.
    for (const std::wstring& line : StaticTexts(box))
        if (!line.empty()) text = line;
    Note("a message box shows " + Describe(text));
    return {box, caption, text, ShownIcon(box)};
}

void User::Dismiss(const MessageBoxSeen& box) {
    Click(Item(box.window, IDOK));
    WaitUntilGone(box.window, kTimeout, "the message box " + Describe(box.text));
}

}  // namespace korvane
