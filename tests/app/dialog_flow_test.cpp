// The program's order of events, run on the scripted backend: pickers answered
// in advance, user actions played in turn, everything shown recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/conversion_job.h"
#include "afx/afxwin.h"
#include "afx/scripted/script.h"
#include "app/res/resource.h"
#include "temp_dir.h"
#include "xa_files.h"

using scripted::Current;
using scripted::PickerAnswer;
using Events = std::vector<std::string>;

namespace {

// A Windows-style module path whose file name without extension, Korvane, is expected as every
// box's caption, and whose folder and stem give the help file name.
constexpr char kModule[] = "C:\\Program Files\\Korvane\\Korvane.exe";

class DialogFlow : public testing::Test {
protected:
    void SetUp() override {
        // Current() is shared across tests, so Reset drops the previous test's scripted answers,
        // actions and records.
        scripted::Reset();
        AfxGetApp()->m_strAppName.clear();  // named anew by each start, as a fresh process would be
        // The same two-byte stream the conversion tests decode to the samples 1 and -1, so a
        // pressed Decode succeeds.
        WriteFileBytes(input, XaFile(WaveFormat(1), {0x0C, 0x1F}));
    }

    // The module path decides the application name and the help file name, as the naming test
    // checks.
    void Run(const char* module = kModule) { AfxWinMain(module); }

    // The events from the first picker on: icons and menus come before.
    Events EventsFrom(const std::string& first) const {
        // If first never occurred, find returns the end and the result is empty, which fails the
        // comparison instead of crashing.
        const Events& all = Current().events;
        auto start = std::find(all.begin(), all.end(), first);
        return Events(start, all.end());
    }

    TempDir dir;
    std::string input = dir / "in.xa";
    std::string output = dir / "out.wav";
};

}  // namespace

TEST_F(DialogFlow, CancelledOpenPickerEndsBeforeTheDialogIsShown) {
    // Each picker answer is whether it was accepted and the name chosen. The dialog is created and
    // given its icons before the picker runs. It is never shown and ends with 2, IDCANCEL.
    Current().pickers = {{false, ""}};
    Run();
    EXPECT_EQ(Current().events,
              (Events{"create dialog 102", "set big icon 128", "set small icon 128", "open picker",
                      "end dialog 102 with 2"}));
    EXPECT_TRUE(Current().messageBoxes.empty());
}

TEST_F(DialogFlow, CancelledSavePickerEndsBeforeTheDialogIsShown) {
    // The save picker is cancelled after an accepted open picker, so no output may be created.
    Current().pickers = {{true, input}, {false, ""}};
    Run();
    EXPECT_EQ(EventsFrom("open picker"),
              (Events{"open picker", "save picker", "end dialog 102 with 2"}));
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(DialogFlow, PickersAskForAnExistingXaFileAndAWavName) {
    // Cancelling the save picker ends the run right after both pickers have been recorded.
    Current().pickers = {{true, input}, {false, ""}};
    Run();
    ASSERT_EQ(Current().shownPickers.size(), 2u);
    const scripted::ShownPicker& open = Current().shownPickers[0];
    EXPECT_TRUE(open.open);
    EXPECT_EQ(open.initialName, "*.XA");
    EXPECT_EQ(open.defaultExtension, "");
    // The open picker requires an existing file; the save picker below instead asks before
    // overwriting and requires the folder to exist. Neither adds a default extension.
    EXPECT_EQ(open.flags, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING);
    ASSERT_EQ(open.filters.size(), 1u);
    EXPECT_EQ(open.filters[0].name, "XA files (*.XA)");
    EXPECT_EQ(open.filters[0].pattern, "*.XA");
    // The open picker is owned by the main dialog, which exists at that point though it is not yet
    // shown.
    EXPECT_EQ(open.ownerTemplate, IDD_KORVANE_DIALOG);
    const scripted::ShownPicker& save = Current().shownPickers[1];
    EXPECT_FALSE(save.open);
    EXPECT_EQ(save.initialName, "*.WAV");
    EXPECT_EQ(save.defaultExtension, "");
    EXPECT_EQ(save.flags,
              OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING);
    ASSERT_EQ(save.filters.size(), 1u);
    EXPECT_EQ(save.filters[0].name, "WAV files (*.WAV)");
    EXPECT_EQ(save.filters[0].pattern, "*.WAV");
}

TEST_F(DialogFlow, DecodeConvertsReportsAndEnds) {
    Current().pickers = {{true, input}, {true, output}};
    // Press(IDOK) is recorded as press 1; the success box comes before the dialog ends, and the
    // dialog's result is IDOK.
    Current().actions = {scripted::Press(IDOK)};
    Run();
    EXPECT_EQ(EventsFrom("open picker"),
              (Events{"open picker", "save picker", "show dialog 102", "press 1",
                      "message box: Successfully decompressed!", "end dialog 102 with 1"}));
    ASSERT_EQ(Current().messageBoxes.size(), 1u);
    const scripted::ShownMessageBox& box = Current().messageBoxes[0];
    EXPECT_EQ(box.caption, "Korvane");
    EXPECT_EQ(box.type, MB_OK) << "the report shows no icon";
    EXPECT_EQ(box.ownerTemplate, IDD_KORVANE_DIALOG);
    // The dialog's two edit fields last showed the chosen input and output paths.
    EXPECT_EQ(Current().lastTexts[IDC_INPUT], input);
    EXPECT_EQ(Current().lastTexts[IDC_OUTPUT], output);
    EXPECT_EQ(ReadFileBytes(output), WavFile(WaveFormat(1), 4, {0x01, 0x00, 0xFF, 0xFF}));
}

TEST_F(DialogFlow, FailedConversionReportsTheErrorAndEnds) {
    // 0x5C is the bad block header of the conversion tests, so the job returns false. A failed
    // conversion still ends the dialog with IDOK, unlike a thrown file error.
    WriteFileBytes(input, XaFile(WaveFormat(1), {0x5C, 0x11}));
    Current().pickers = {{true, input}, {true, output}};
    Current().actions = {scripted::Press(IDOK)};
    Run();
    ASSERT_EQ(Current().messageBoxes.size(), 1u);
    EXPECT_EQ(Current().messageBoxes[0].text, kErrorMessage);
    EXPECT_EQ(Current().messageBoxes[0].type, MB_OK);
    EXPECT_EQ(Current().events.back(), "end dialog 102 with 1");
}

TEST_F(DialogFlow, FileErrorLeavesTheDialogOpenAndDecodeRunsAnew) {
    // 4 GiB cannot be measured: the length query fails with a file error.
    WriteFileBytes(input, XaFile(WaveFormat(1), {}));
    GrowFile(input, 1ull << 32);
    Current().pickers = {{true, input}, {true, output}};
    // Actions run in order on the shown dialog. The first Decode throws, the lambda repairs the
    // input between presses, and the second Decode succeeds and ends the dialog.
    Current().actions = {scripted::Press(IDOK),
                         [&](CDialog&) {
                             WriteFileBytes(input, XaFile(WaveFormat(1), {0x0C, 0x1F}));
                         },
                         scripted::Press(IDOK)};
    Run();
    ASSERT_EQ(Current().messageBoxes.size(), 2u);
    const scripted::ShownMessageBox& error = Current().messageBoxes[0];
    EXPECT_EQ(error.text, "Seek failed on an unnamed file");
    EXPECT_EQ(error.caption, "Korvane");
    // A file error shows the stop icon, while the job's own reports show none.
    EXPECT_EQ(error.type, MB_OK | MB_ICONSTOP);
    EXPECT_EQ(Current().messageBoxes[1].text, kSuccessMessage);
    EXPECT_EQ(
        EventsFrom("show dialog 102"),
        (Events{"show dialog 102", "press 1", "message box: Seek failed on an unnamed file",
                "press 1", "message box: Successfully decompressed!", "end dialog 102 with 1"}));
}

TEST_F(DialogFlow, CancelEndsWithoutConverting) {
    Current().pickers = {{true, input}, {true, output}};
    Current().actions = {scripted::Press(IDCANCEL)};
    Run();
    EXPECT_EQ(Current().events.back(), "end dialog 102 with 2");
    EXPECT_TRUE(Current().messageBoxes.empty());
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(DialogFlow, AboutBoxFromTheSystemMenuAnyNumberOfTimes) {
    Current().pickers = {{true, input}, {true, output}};
    // IDM_ABOUTBOX appears in the events as 0x10, and with the low bits set as 0x13, yet both open
    // a fresh About box that ends with the button pressed in it. SC_MOVE goes to default handling,
    // and the last Cancel ends the main dialog.
    Current().actions = {scripted::SysCommand(IDM_ABOUTBOX), scripted::Press(IDOK),
                         // The low four bits of a system command are the system's own.
                         scripted::SysCommand(IDM_ABOUTBOX | 0x3), scripted::Press(IDCANCEL),
                         scripted::SysCommand(SC_MOVE), scripted::Press(IDCANCEL)};
    Run();
    EXPECT_EQ(
        EventsFrom("show dialog 102"),
        (Events{"show dialog 102", "system command 0x10", "create dialog 100", "show dialog 100",
                "press 1", "end dialog 100 with 1", "system command 0x13", "create dialog 100",
                "show dialog 100", "press 2", "end dialog 100 with 2", "system command 0xF010",
                "default system command 0xF010", "press 2", "end dialog 102 with 2"}));
    // The system menu gains a separator and then the About item.
    const auto& menu = Current().systemMenus[IDD_KORVANE_DIALOG];
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].flags, MF_SEPARATOR);
    EXPECT_EQ(menu[1].flags, MF_STRING);
    EXPECT_EQ(menu[1].id, static_cast<UINT_PTR>(IDM_ABOUTBOX));
    EXPECT_EQ(menu[1].text, "&About Korvane...");
    EXPECT_TRUE(Current().lastTexts.count(IDC_INPUT))
        << "the main dialog's controls outlive the About box";
}

TEST_F(DialogFlow, EmptyAboutStringAddsNoMenuItems) {
    // An empty IDS_ABOUTBOX string makes the program add neither the separator nor the item; the
    // cancelled open picker ends the run once the menu has been built.
    Current().strings[IDS_ABOUTBOX] = "";
    Current().pickers = {{false, ""}};
    Run();
    EXPECT_TRUE(Current().systemMenus[IDD_KORVANE_DIALOG].empty());
}

TEST_F(DialogFlow, F1AsksForTheHelpFileAtTheDialogsContext) {
    Current().pickers = {{true, input}, {true, output}};
    // F1 in the main dialog, then the About box is opened and F1 pressed there; IDOK closes the
    // About box and IDCANCEL ends the main dialog.
    Current().actions = {scripted::PressF1(), scripted::SysCommand(IDM_ABOUTBOX),
                         scripted::PressF1(), scripted::Press(IDOK), scripted::Press(IDCANCEL)};
    Run();
    ASSERT_EQ(Current().helpRequests.size(), 2u);
    // The help file is the module path with its extension replaced by .HLP. The context is 0x20000
    // plus the template id of the dialog that asked.
    EXPECT_EQ(Current().helpRequests[0].helpFile, "C:\\Program Files\\Korvane\\Korvane.HLP");
    EXPECT_EQ(Current().helpRequests[0].command, HELP_CONTEXT);
    EXPECT_EQ(Current().helpRequests[0].data, 0x20000u + IDD_KORVANE_DIALOG);
    EXPECT_EQ(Current().helpRequests[1].data, 0x20000u + IDD_ABOUTBOX);
    // No viewer started: each request says so, over the dialog that asked.
    ASSERT_EQ(Current().messageBoxes.size(), 2u);
    EXPECT_EQ(Current().messageBoxes[0].text, "Failed to launch help.");
    EXPECT_EQ(Current().messageBoxes[0].caption, "Korvane");
    EXPECT_EQ(Current().messageBoxes[0].ownerTemplate, IDD_KORVANE_DIALOG);
    EXPECT_EQ(Current().messageBoxes[1].ownerTemplate, IDD_ABOUTBOX);
}

TEST_F(DialogFlow, StartedHelpViewerShowsNoMessage) {
    // With the viewer reported as started, no failure box is shown.
    Current().helpViewerStarts = true;
    Current().pickers = {{true, input}, {true, output}};
    Current().actions = {scripted::PressF1(), scripted::Press(IDCANCEL)};
    Run();
    EXPECT_EQ(Current().helpRequests.size(), 1u);
    EXPECT_TRUE(Current().messageBoxes.empty());
}

TEST_F(DialogFlow, TheApplicationIsNamedAfterItsExecutable) {
    // The name is the file name with only its last extension removed, whatever its case and
    // whatever dots the folders hold. A name with no extension is kept whole and gets .HLP
    // appended.
    const struct {
        const char* module;
        const char* name;
        const char* help;
    } cases[] = {
        {"C:\\Tools\\Conv.exe", "Conv", "C:\\Tools\\Conv.HLP"},
        {"/opt/korvane/bin/korvane", "korvane", "/opt/korvane/bin/korvane.HLP"},
        {"C:\\My.Tools\\Conv.v2.EXE", "Conv.v2", "C:\\My.Tools\\Conv.v2.HLP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        // SetUp ran once for the whole loop, so each case resets the script, rewrites the input
        // and clears the application name itself.
        scripted::Reset();
        WriteFileBytes(input, XaFile(WaveFormat(1), {0x0C, 0x1F}));
        Current().pickers = {{true, input}, {true, output}};
        Current().actions = {scripted::PressF1(), scripted::Press(IDOK)};
        AfxGetApp()->m_strAppName.clear();  // named anew by each start, as a fresh process would be
        Run(c.module);
        // Two boxes, the help failure from F1 and the success report from Decode, both captioned
        // with the derived name.
        ASSERT_EQ(Current().messageBoxes.size(), 2u);
        EXPECT_EQ(Current().messageBoxes[0].caption, c.name);
        EXPECT_EQ(Current().messageBoxes[1].caption, c.name);
        EXPECT_EQ(Current().helpRequests.at(0).helpFile, c.help);
    }
}

TEST_F(DialogFlow, MinimizedDialogCentresItsIcon) {
    // Expected corners follow (size - 32 + 1) / 2 on each axis, with C++ division truncating
    // toward zero. 100x50 gives 69/2 and 19/2, which is 34 and 9. 33x31 gives 1 and 0. 20x10 gives
    // -11/2 and -21/2, which is -5 and -10.
    const struct {
        int width, height, x, y;
    } cases[] = {{100, 50, 34, 9}, {32, 32, 0, 0}, {33, 31, 1, 0}, {20, 10, -5, -10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Each case is a separate run, so the script is reset; the input written by SetUp is still
        // there.
        scripted::Reset();
        Current().pickers = {{true, input}, {true, output}};
        Current().actions = {scripted::Minimize(c.width, c.height), scripted::Press(IDCANCEL)};
        Run();
        ASSERT_EQ(Current().drawnIcons.size(), 1u);
        EXPECT_EQ(Current().drawnIcons[0], std::make_pair(c.x, c.y));
        EXPECT_NE(std::find(Current().events.begin(), Current().events.end(), "send message 0x27"),
                  Current().events.end())
            << "the background behind the icon is erased first";
    }
}
