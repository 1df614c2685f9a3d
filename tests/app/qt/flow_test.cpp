// The program's own objects on the Qt backend, driven through its real windows:
// pickers answered by typing, dialogs by keys, clicks and the system menu.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "app/res/resource.h"
#include "app/conversion_job.h"
#include "temp_dir.h"
#include "user.h"
#include "xa_files.h"

namespace {

// The name has no extension, so the application name is the whole file name, kAppName, as the
// message box titles check.
constexpr char kModule[] = "/usr/bin/korvane";
constexpr char kAppName[] = "korvane";
constexpr int kInputLabel = 4;  // "Input:", in the main dialog's template

using Strings = std::vector<std::string>;

// Each test queues steps with user.Then, each naming a step, the window it expects and what to do
// there, and then calls Run.
class QtFlow : public testing::Test {
protected:
    void SetUp() override {
        AfxGetApp()->m_strAppName.clear();  // named anew by each start, as a fresh process would be
        // The pickers open in the current folder, so SetUp moves there; TearDown moves back so
        // later tests do not start in this test's folder.
        m_previousDir = std::filesystem::current_path();
        std::filesystem::current_path(dir.Path());  // where the pickers start
        WriteFileBytes(input, XaFile(WaveFormat(1), {0x0C, 0x1F}));
    }
    void TearDown() override { std::filesystem::current_path(m_previousDir); }

    void Run() {
        // AfxWinMain runs inside Play so the queued steps can answer the program's windows as they
        // appear.
        user.Play([] { AfxWinMain(kModule); });
    }

    // Both pickers answered with the given names.
    void ChooseFiles(const std::string& open, const std::string& save) {
        // The open picker takes an existing file and the save picker a new name; both are answered
        // by typing the name.
        user.Then("open picker", OpenPicker(), Choose(open))
            .Then("save picker", SavePicker(), Choose(save));
    }

    TempDir dir;
    std::string input = dir / "in.xa";
    std::string output = dir / "out.wav";
    User user;
    // Filled by ReadAndClose with each message box's text, title, icon, buttons and parent, in the
    // order the boxes appeared.
    std::vector<ShownBox> boxes;

private:
    std::filesystem::path m_previousDir;
};

// qobject_cast yields null when the control is missing or not a line edit; the fallback text makes
// the comparison fail with a readable value instead of crashing.
std::string FieldText(QWidget* dialog, int templateIndex) {
    auto* field = qobject_cast<QLineEdit*>(qtbackend::TemplateControl(dialog, templateIndex));
    return field ? field->text().toStdString() : "(no field)";
}

constexpr int kInputField = 2, kOutputField = 3;  // template order of the main dialog

// Null when the control at that template index is missing or not a push button.
QPushButton* Button(QWidget* dialog, int templateIndex) {
    return qobject_cast<QPushButton*>(qtbackend::TemplateControl(dialog, templateIndex));
}

// A right-click where the window system would send it: on a control, which
// passes it on to the dialog when it has no menu of its own.
User::Act RightClickOn(int templateIndex) {
    return [templateIndex](QWidget* dialog) {
        QWidget* control = qtbackend::TemplateControl(dialog, templateIndex);
        // A failed ASSERT only returns from the lambda; the test goes on with the failure
        // recorded.
        ASSERT_NE(control, nullptr);
        // A point just inside the control's corner; the event carries both its local and screen
        // position, and sendEvent delivers it before returning.
        const QPoint at(2, 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
        QApplication::sendEvent(control, &event);
    };
}

User::Act PressButton(int templateIndex) {
    return [templateIndex](QWidget* dialog) {
        QPushButton* button = Button(dialog, templateIndex);
        ASSERT_NE(button, nullptr);
        // A real mouse click, so the button's clicked signal and the dialog's command handling run
        // as they would for a user.
        QTest::mouseClick(button, Qt::LeftButton);
    };
}

void TypeAndPressEnter(QWidget* picker, const std::string& text) {
    QLineEdit* field = FileNameField(picker);
    // Selecting first makes the typed text replace the field's current text.
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(text));
    // Typing may open a completer popup; hiding it lets Return reach the field, where the picker
    // accepts the name or filters by the pattern.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
    QTest::keyClick(field, Qt::Key_Return);
}

Strings FileTypes(QWidget* picker) {
    Strings types;
    // Looked up by object name inside the picker; when no such combo exists the result is empty.
    if (auto* combo = picker->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < combo->count(); ++i) types.push_back(combo->itemText(i).toStdString());
    return types;
}

// The names the picker's list shows, once its folder has been read.
Strings ListedNames(QWidget* picker, const Strings& expected) {
    // A missing list gives a one-entry result that cannot match any expected names.
    auto* list = picker->findChild<QListView*>(QStringLiteral("listView"));
    if (!list) return {"(no list)"};
    const auto names = [list] {
        Strings shown;
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row)
            shown.push_back(list->model()->index(row, 0, root).data().toString().toStdString());
        // Sorted so the comparison does not depend on the list's own order.
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    (void)QTest::qWaitFor([&] { return names() == expected; }, 5000);
    return names();
}

}  // namespace

TEST_F(QtFlow, CancelledOpenPickerEndsTheProgramBeforeTheDialogShows) {
    // Only the open picker is ever shown; the main dialog never appears.
    user.Then("open picker", OpenPicker(), CancelPicker());
    Run();
    EXPECT_EQ(user.Shown(), Strings{"QFileDialog: Open"});
}

TEST_F(QtFlow, CancelledSavePickerEndsTheProgramBeforeTheDialogShows) {
    user.Then("open picker", OpenPicker(), Choose(input))
        .Then("save picker", SavePicker(), CancelPicker());
    Run();
    // The save picker appears, but its cancel ends the program before the dialog is displayed or
    // anything is written.
    EXPECT_EQ(user.Shown(), (Strings{"QFileDialog: Open", "QFileDialog: Save As"}));
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(QtFlow, DecodeConvertsReportsAndEnds) {
    QWidget* mainDialog = nullptr;
    ChooseFiles(input, output);
    // Return goes to the button with the focus, as the step's comment says; the report box is then
    // read and closed.
    user.Then("main dialog", Dialog(IDD_KORVANE_DIALOG),
              [&](QWidget* dialog) {
                  mainDialog = dialog;
                  EXPECT_EQ(FieldText(dialog, kInputField), input);
                  EXPECT_EQ(FieldText(dialog, kOutputField), output);
                  const QList<QSize> sizes = dialog->windowIcon().availableSizes();
                  // Both the 32 and 16 pixel sizes, from the big and small icons set on the
                  // dialog.
                  EXPECT_TRUE(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(16, 16)));
                  Key(Qt::Key_Return)(dialog);  // on "Decode", which has the focus
              })
        .Then("report", MessageBoxInFront(), ReadAndClose(boxes));
    Run();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kSuccessMessage);
    EXPECT_EQ(boxes[0].title, kAppName);
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    // The report is parented to the main dialog rather than shown as a free window.
    EXPECT_EQ(boxes[0].parent, mainDialog);
    // Shown records each top-level window by class and title, in the order they appeared.
    EXPECT_EQ(user.Shown(), (Strings{"QFileDialog: Open", "QFileDialog: Save As",
                                     "QDialog: Korvane", "QMessageBox: korvane"}));
    EXPECT_EQ(ReadFileBytes(output), WavFile(WaveFormat(1), 4, {0x01, 0x00, 0xFF, 0xFF}));
}

TEST_F(QtFlow, DiskFullIsReportedAndTheDialogStaysOpen) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // The link makes the save picker see an existing file, so it asks about replacing it before
    // the main dialog shows; writes through the link then fail for lack of space.
    const std::string full = dir / "full.wav";
    std::filesystem::create_symlink("/dev/full", full);
    ChooseFiles(input, full);
    // After Yes the main dialog appears; its template button 0 starts Decode, the error box is
    // read, and the dialog still shows, where button 1 ends the run.
    user.Then("replace question", MessageBoxInFront(),
              [](QWidget* widget) {
                  auto* box = static_cast<QMessageBox*>(widget);
                  EXPECT_TRUE(box->text().contains(QStringLiteral("already exists")))
                      << box->text().toStdString();
                  box->button(QMessageBox::Yes)->click();
              })
        .Then("main dialog", Dialog(IDD_KORVANE_DIALOG), PressButton(0))
        .Then("error", MessageBoxInFront(), ReadAndClose(boxes))
        .Then("main dialog, still open", Dialog(IDD_KORVANE_DIALOG), PressButton(1));
    Run();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Disk full while accessing " + full + ".");
    EXPECT_EQ(boxes[0].title, kAppName);
    // Critical icon for a file error, against NoIcon for the report and Warning for help failures.
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
}

TEST_F(QtFlow, AboutBoxFromTheMenuAnyNumberOfTimes) {
    QWidget* mainDialog = nullptr;
    ChooseFiles(input, output);
    user.Then("main dialog", Dialog(IDD_KORVANE_DIALOG),
              [&](QWidget* dialog) {
                  mainDialog = dialog;
                  // The label has no menu of its own, so the right-click is passed on to the
                  // dialog, which pops up its system menu.
                  RightClickOn(kInputLabel)(dialog);
              })
        .Then("menu by right-click", PopUpMenu(),
              [](QWidget* widget) {
                  auto* menu = static_cast<QMenu*>(widget);
                  const QList<QAction*> items = menu->actions();
                  // The menu holds a separator and the About item, whose data is the command id.
                  ASSERT_EQ(items.size(), 2);
                  EXPECT_TRUE(items[0]->isSeparator());
                  EXPECT_EQ(items[1]->text(), "&About Korvane...");
                  EXPECT_EQ(items[1]->data().toUInt(), static_cast<uint>(IDM_ABOUTBOX));
                  QTest::keyClick(menu, Qt::Key_A);  // the item's mnemonic
              })
        .Then("first About box", Dialog(IDD_ABOUTBOX),
              [&](QWidget* about) {
                  EXPECT_EQ(about->windowTitle(), "About Korvane");
                  // The About box is owned by the main dialog.
                  EXPECT_EQ(about->parentWidget(), mainDialog);
                  Key(Qt::Key_Return)(about);
              })
        .Then("main dialog again", Dialog(IDD_KORVANE_DIALOG), Key(Qt::Key_Space, Qt::AltModifier))
        .Then("menu by Alt+Space", PopUpMenu(),
              [](QWidget* menu) {
                  // Menus skip separators, so Down lands on the About item and Return chooses it.
                  QTest::keyClick(menu, Qt::Key_Down);
                  QTest::keyClick(menu, Qt::Key_Return);
              })
        .Then("second About box", Dialog(IDD_ABOUTBOX), Key(Qt::Key_Escape))
        .Then("main dialog, closed by its close box", Dialog(IDD_KORVANE_DIALOG),
              [](QWidget* dialog) { dialog->close(); });
    Run();
    EXPECT_EQ(std::count(user.Shown().begin(), user.Shown().end(), "QDialog: About Korvane"), 2);
    // The close box ended the program without Decode, so the output was never created.
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(QtFlow, F1InEitherDialogSaysHelpCannotStart) {
    QWidget* mainDialog = nullptr;
    QWidget* aboutBox = nullptr;
    ChooseFiles(input, output);
    user.Then("main dialog", Dialog(IDD_KORVANE_DIALOG),
              [&](QWidget* dialog) {
                  mainDialog = dialog;
                  // F1 asks for help, which cannot start here; the failure box is read and closed.
                  Key(Qt::Key_F1)(dialog);
              })
        .Then("help failed, over the main dialog", MessageBoxInFront(), ReadAndClose(boxes))
        .Then("main dialog again", Dialog(IDD_KORVANE_DIALOG), Key(Qt::Key_Space, Qt::AltModifier))
        .Then("menu", PopUpMenu(), Key(Qt::Key_A))
        .Then("About box", Dialog(IDD_ABOUTBOX),
              [&](QWidget* about) {
                  aboutBox = about;
                  Key(Qt::Key_F1)(about);
              })
        .Then("help failed, over the About box", MessageBoxInFront(), ReadAndClose(boxes))
        .Then("About box again", Dialog(IDD_ABOUTBOX), Key(Qt::Key_Escape))
        .Then("main dialog, shift+F1 is not help", Dialog(IDD_KORVANE_DIALOG), [](QWidget* dialog) {
            // Shift+F1 shows no box, so boxes stays at two, and Escape then ends the run.
            Key(Qt::Key_F1, Qt::ShiftModifier)(dialog);
            Key(Qt::Key_Escape)(dialog);
        });
    Run();
    ASSERT_EQ(boxes.size(), 2u);
    for (const ShownBox& box : boxes) {
        EXPECT_EQ(box.text, "Failed to launch help.");
        EXPECT_EQ(box.title, kAppName);
        // Help failures show the Warning icon.
        EXPECT_EQ(box.icon, QMessageBox::Warning);
    }
    EXPECT_EQ(boxes[0].parent, mainDialog);
    EXPECT_EQ(boxes[1].parent, aboutBox);
}

TEST_F(QtFlow, PickersAskForAnXaFileAndAWavNameInTheCurrentFolder) {
    // Three names end in .xa in different cases; the text file must be hidden by the XA filter.
    for (const char* name : {"music.xa", "LOUD.XA", "Mixed.Xa", "notes.txt"})
        WriteFileBytes(dir / name, XaFile(WaveFormat(1), {}));
    const QString here = QString::fromStdString(dir.Path().string());
    user.Then("open picker", OpenPicker(),
              [&](QWidget* widget) {
                  auto* picker = static_cast<QFileDialog*>(widget);
                  EXPECT_EQ(picker->windowTitle(), "Open");
                  EXPECT_EQ(FileNameField(picker)->text(), "*.XA");
                  EXPECT_EQ(FileTypes(picker), Strings{"XA files (*.XA)"});
                  // The picker starts in the current folder that SetUp set.
                  EXPECT_EQ(picker->directory().absolutePath(), here);
                  // ExistingFile: only a file that already exists can be chosen.
                  EXPECT_EQ(picker->fileMode(), QFileDialog::ExistingFile);
                  // Owned by the main dialog, which is not shown yet.
                  QWidget* owner = qtbackend::DialogWidget(*AfxModalDialogs().back());
                  EXPECT_EQ(picker->parentWidget(), owner);
                  EXPECT_FALSE(owner->isVisible());
                  // The listing matches *.XA without regard to case and includes SetUp's in.xa.
                  const Strings xaFiles{"LOUD.XA", "Mixed.Xa", "in.xa", "music.xa"};
                  EXPECT_EQ(ListedNames(picker, xaFiles), xaFiles);
                  // A pattern typed as the name filters the list and chooses nothing.
                  TypeAndPressEnter(picker, "*.TXT");
                  EXPECT_EQ(ListedNames(picker, {"notes.txt"}), Strings{"notes.txt"});
                  EXPECT_TRUE(picker->isVisible());
                  // Typing the lower-case pattern brings the XA list back.
                  TypeAndPressEnter(picker, "*.xa");
                  EXPECT_EQ(ListedNames(picker, xaFiles), xaFiles);
                  Choose("music.xa")(picker);  // a name in the folder shown
              })
        .Then("save picker", SavePicker(),
              [&](QWidget* widget) {
                  auto* picker = static_cast<QFileDialog*>(widget);
                  EXPECT_EQ(picker->windowTitle(), "Save As");
                  EXPECT_EQ(FileNameField(picker)->text(), "*.WAV");
                  EXPECT_EQ(FileTypes(picker), Strings{"WAV files (*.WAV)"});
                  // The question before overwriting an existing file stays on.
                  EXPECT_FALSE(picker->testOption(QFileDialog::DontConfirmOverwrite));
                  AcceptButton(picker)->click();  // with "*.WAV": a pattern, not a name
                  EXPECT_TRUE(picker->isVisible());
                  // A name in a folder that does not exist: the picker warns, stays open, and
                  // takes plain at the next step.
                  Choose("nowhere/out.wav")(picker);
              })
        .Then("missing folder", MessageBoxInFront(), ReadAndClose(boxes))
        .Then("save picker, still open", SavePicker(), Choose("plain"))
        .Then("main dialog", Dialog(IDD_KORVANE_DIALOG), [&](QWidget* dialog) {
            EXPECT_EQ(FieldText(dialog, kInputField), dir / "music.xa");
            EXPECT_EQ(FieldText(dialog, kOutputField), dir / "plain") << "no extension added";
            Key(Qt::Key_Escape)(dialog);
        });
    Run();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(dir / "nowhere"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    // Escape ended the program without Decode, so the chosen name was never written.
    EXPECT_FALSE(std::filesystem::exists(dir / "plain"));
}

// The folder of the chosen input becomes the current one, as the other
// system's pickers leave it: the save picker opens there, and a bare name is
// saved beside the input.
TEST_F(QtFlow, SavePickerOpensWhereTheOpenPickerEnded) {
    // A subfolder holding a copy of the input, so the open picker ends in a folder other than the
    // current one.
    const std::filesystem::path music = dir.Path() / "music";
    std::filesystem::create_directory(music);
    const std::string musicInput = (music / "in.xa").string();
    std::filesystem::copy_file(input, musicInput);
    user.Then("open picker", OpenPicker(), Choose(musicInput))
        .Then("save picker", SavePicker(),
              [&](QWidget* widget) {
                  auto* picker = static_cast<QFileDialog*>(widget);
                  EXPECT_EQ(picker->directory().absolutePath().toStdString(), music.string());
                  Choose("out.wav")(picker);
              })
        .Then("main dialog", Dialog(IDD_KORVANE_DIALOG), [&](QWidget* dialog) {
            EXPECT_EQ(FieldText(dialog, kInputField), musicInput);
            EXPECT_EQ(FieldText(dialog, kOutputField), (music / "out.wav").string());
            Key(Qt::Key_Escape)(dialog);
        });
    Run();
}

// The point halfway across and down a rectangle, in whole pixels as the
// other system's framework computes it.
QPoint Middle(const QRect& rect) {
    // Qt's right() is left + width - 1, so left + right + 1 is 2 × left + width. A rect at x 10
    // that is 101 wide gives (10 + 110 + 1) / 2 = 60, which is left plus half the width rounded
    // down.
    return {(rect.left() + rect.right() + 1) / 2, (rect.top() + rect.bottom() + 1) / 2};
}

// As the framework places its modal dialogs: the main dialog over the screen,
// the About box over the main dialog.
TEST_F(QtFlow, DialogsShowCentredOverTheScreenAndTheirOwner) {
    QRect mainFrame;
    ChooseFiles(input, output);
    user.Then("main dialog", Dialog(IDD_KORVANE_DIALOG),
              [&](QWidget* dialog) {
                  mainFrame = dialog->frameGeometry();
                  const QRect screen = dialog->screen()->availableGeometry();
                  // One pixel either way is allowed for rounding when the window system places the
                  // frame.
                  const QPoint off = Middle(mainFrame) - Middle(screen);
                  EXPECT_TRUE(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1)
                      << "the dialog's middle is at " << Middle(mainFrame).x() << ","
                      << Middle(mainFrame).y();
                  // Alt+Space opens the system menu, and A then picks the About item.
                  Key(Qt::Key_Space, Qt::AltModifier)(dialog);
              })
        .Then("menu", PopUpMenu(), Key(Qt::Key_A))
        .Then("About box", Dialog(IDD_ABOUTBOX),
              [&](QWidget* about) {
                  const QRect frame = about->frameGeometry();
                  const QPoint off = Middle(frame) - Middle(mainFrame);
                  EXPECT_TRUE(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1)
                      << "the About box's middle is at " << Middle(frame).x() << ","
                      << Middle(frame).y();
                  Key(Qt::Key_Escape)(about);
              })
        .Then("main dialog again", Dialog(IDD_KORVANE_DIALOG), Key(Qt::Key_Escape));
    Run();
}

// Every name, size, type and date the picker lists reads whole in its column,
// and the columns fit the list without scrolling sideways.
TEST_F(QtFlow, PickerColumnsShowTheirTextsWhole) {
    // A folder, the fixture's in.xa and a large file give three rows with long names, a large size
    // and different types.
    std::filesystem::create_directory(dir.Path() / "a folder with a longish name");
    const std::string big = dir / "a fairly long file name.xa";
    WriteFileBytes(big, XaFile(WaveFormat(1), {}));
    std::filesystem::resize_file(big, 1'048'000);  // "1,023.44 KiB", sparse
    user.Then("open picker", OpenPicker(), [&](QWidget* widget) {
        auto* tree = widget->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        QAbstractItemModel* model = tree->model();
        const QModelIndex root = tree->rootIndex();
        // The model fills in the background; wait until all three rows are there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(root) == 3; }, 5000));
        const QFontMetrics metrics(tree->font());
        // The view's text margin on each side is one more than the style's focus frame margin, and
        // it is counted for both sides.
        const int margins =
            2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        for (int row = 0; row < model->rowCount(root); ++row) {
            // The file model's four columns: name, size, type and date modified.
            for (int column = 0; column < 4; ++column) {
                const QString text = model->index(row, column, root).data().toString();
                // Column 0 also draws the icon, with 4 pixels beside it.
                const int icon = column == 0 ? tree->iconSize().width() + 4 : 0;
                EXPECT_LE(metrics.horizontalAdvance(text) + margins + icon,
                          tree->header()->sectionSize(column))
                    << "column " << column << " cuts " << text.toStdString();
            }
        }
        // The columns' total width fits the viewport, so no sideways scrolling is needed.
        EXPECT_LE(tree->header()->length(), tree->viewport()->width());
        // Cancelling the picker ends the program.
        CancelPicker()(widget);
    });
    Run();
}
