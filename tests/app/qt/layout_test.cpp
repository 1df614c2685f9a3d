// The dialogs as the Qt backend builds them from the resource table: sizes in
// dialog units, controls, focus and keys, and the program's icon.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <set>
#include <string>

#include "afx/resource_table.h"
#include "app/res/resource.h"
#include "user.h"

using qtbackend::BaseUnits;
using qtbackend::MulDiv;

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    const struct {
        int number, numerator, denominator, expected;
    } cases[] = {
        {73, 7, 4, 128}, {50, 7, 4, 88}, {39, 13, 8, 63},     {14, 13, 8, 23},
        {1, 1, 2, 1},    {-1, 1, 2, -1}, {3, 1, -2, -2},      {-73, 7, 4, -128},
        {0, 7, 4, 0},    {5, 1, 0, -1},  {1 << 30, 8, 1, -1},  // does not fit
    };
    // The streamed operands name the failing row, since the table itself gives no case a name.
    for (const auto& c : cases)
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
}

// Worked rows: 311 / 26 = 11 in integer division, and (11 + 1) / 2 = 6. For 338, 338 / 26 = 13 and
// (13 + 1) / 2 = 7, so 338 is the first width here that reaches 7. An empty width gives (0 + 1) /
// 2 = 0.
TEST(DialogUnits, HorizontalBaseUnitRoundsTheAverageLetterWidth) {
    // 52 letters: half of (width / 26 + 1), in whole pixels.
    const struct {
        int alphabetWidth, expected;
    } cases[] = {{311, 6}, {337, 6}, {338, 7}, {353, 7}, {285, 5}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(qtbackend::HorizontalBaseUnit(c.alphabetWidth), c.expected) << c.alphabetWidth;
}

// Each row pairs a screen dpi with the whole pixel size expected for the main template's font. The
// size grows with the dpi, and none of the expected sizes is fractional. Weight and slant come
// from the template, not from the dpi.
TEST(DialogUnits, DialogFontIsSizedInWholePixelsAtTheScreensDpi) {
    const DialogTemplate& main = *FindDialogTemplate(IDD_KORVANE_DIALOG);
    const struct {
        qreal dpi;
        int pixels;
    } cases[] = {{96, 11}, {120, 13}, {144, 16}, {72, 8}};
    for (const auto& c : cases) {
        const QFont font = qtbackend::DialogFont(main, c.dpi);
        EXPECT_EQ(font.pixelSize(), c.pixels) << c.dpi << " dpi";
        EXPECT_FALSE(font.bold());
        EXPECT_FALSE(font.italic());
    }
    // A copy of the main template with a bold weight and italic set shows that both flags are
    // taken from the template.
    DialogTemplate bold = main;
    bold.weight = 700;
    bold.italic = true;
    EXPECT_TRUE(qtbackend::DialogFont(bold, 96).bold());
    EXPECT_TRUE(qtbackend::DialogFont(bold, 96).italic());
}

namespace {

// Runs a bare dialog of template `id` (no handlers of the program's own) while
// `act` looks at it and ends it; returns DoModal's result.
INT_PTR RunBare(UINT id, const User::Act& act) {
    // Constructing User installs its event filter on the application. The one step waits until the
    // dialog made from `id` is the innermost active modal window, then hands it to `act`.
    User user;
    user.Then("dialog " + std::to_string(id), Dialog(id), act);
    CDialog dialog(id);
    INT_PTR result = 0;
    // DoModal runs its own modal loop, and User's polling timer plays the step inside it. The
    // result is whatever ended the dialog: `act`, or User giving up and rejecting it.
    user.Play([&] { result = dialog.DoModal(); });
    return result;
}

// Recomputes the base units straight from the font's metrics, with the same average-letter formula
// checked above. DialogBaseUnits is then compared against a value it did not compute. The vertical
// unit is the font's line height.
BaseUnits MeasuredIndependently(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, metrics.height()};
}

// Converts a template rectangle from dialog units to pixels. X and width are in quarters of
// base.x, and y and height are in eighths of base.y. For example, with base {6, 13}, x = 73
// becomes 73 * 6 / 4 = 109.5, which rounds to 110.
QRect Pixels(int x, int y, int cx, int cy, BaseUnits base) {
    return {MulDiv(x, base.x, 4), MulDiv(y, base.y, 8), MulDiv(cx, base.x, 4),
            MulDiv(cy, base.y, 8)};
}

void ExpectControlMatches(const ControlTemplate& control, QWidget* widget, BaseUnits base) {
    ASSERT_NE(widget, nullptr);
    const std::string statement = control.statement;
    const QRect rect = Pixels(control.x, control.y, control.cx, control.cy, base);
    // An icon control is checked first and returns early. Its widget is sized to the 32x32 icon
    // rather than to the template's cx and cy.
    if (statement == "ICON") {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        // An icon control keeps the icon's size.
        EXPECT_EQ(label->geometry(), QRect(rect.topLeft(), QSize(32, 32)));
        EXPECT_EQ(label->pixmap().size(), QSize(32, 32));
        return;
    }
    EXPECT_EQ(widget->geometry(), rect);
    EXPECT_EQ(widget->isVisible(), true);
    if (statement == "DEFPUSHBUTTON" || statement == "PUSHBUTTON") {
        auto* button = qobject_cast<QPushButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), control.text);
        EXPECT_EQ(button->isDefault(), statement == "DEFPUSHBUTTON");
        EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    } else if (statement == "EDITTEXT") {
        auto* edit = qobject_cast<QLineEdit*>(widget);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isReadOnly(), (control.style & 0x0800u) != 0);  // ES_READONLY
        EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
    } else if (statement == "LTEXT") {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        // The label must show the template text unchanged, as plain text, so an ampersand or a tag
        // would appear literally.
        EXPECT_EQ(label->text(), control.text) << "no mnemonics in these texts";
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    } else {
        // Any other resource statement fails here, so a new kind of control in the templates
        // forces this function to learn it.
        ADD_FAILURE() << "a statement this test does not know: " << statement;
    }
}

}  // namespace

// Runs every template bare and compares the built dialog with the template: base units, caption,
// fixed client size and each control in template order.
TEST(TemplateDialogs, EveryControlOfEveryTemplateIsBuiltInDialogUnits) {
    for (const DialogTemplate& dialogTemplate : DialogTemplates()) {
        SCOPED_TRACE(dialogTemplate.caption);
        RunBare(static_cast<UINT>(dialogTemplate.id), [&](QWidget* dialog) {
            const BaseUnits base = MeasuredIndependently(dialog->font());
            EXPECT_EQ(qtbackend::DialogBaseUnits(dialog), base);
            EXPECT_GT(base.x, 0);
            EXPECT_GT(base.y, 0);
            EXPECT_EQ(dialog->windowTitle(), dialogTemplate.caption);
            // The client size is the template's cx and cy converted at the origin. Minimum and
            // maximum are checked to be equal to it, so the dialog cannot be resized.
            const QSize client = Pixels(0, 0, dialogTemplate.cx, dialogTemplate.cy, base).size();
            EXPECT_EQ(dialog->size(), client);
            EXPECT_EQ(dialog->minimumSize(), client) << "a fixed size";
            EXPECT_EQ(dialog->maximumSize(), client) << "a fixed size";
            for (std::size_t i = 0; i < dialogTemplate.controls.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "control " << i);
                ExpectControlMatches(dialogTemplate.controls[i],
                                     qtbackend::TemplateControl(dialog, static_cast<int>(i)), base);
            }
            // The index one past the last control must give null. This proves no extra controls
            // were built, and the loops in the tests below rely on it to stop.
            EXPECT_EQ(qtbackend::TemplateControl(dialog,
                                                 static_cast<int>(dialogTemplate.controls.size())),
                      nullptr);
            // Escape ends each dialog, so RunBare returns and the next template can run.
            Key(Qt::Key_Escape)(dialog);
        });
    }
}

TEST(TemplateDialogs, DecodeButtonSitsWhereTheResourceScriptPutsIt) {
    RunBare(IDD_KORVANE_DIALOG, [](QWidget* dialog) {
        // DEFPUSHBUTTON "Decode", IDOK, 73, 39, 50, 14
        QWidget* decode = qtbackend::TemplateControl(dialog, 0);
        ASSERT_NE(decode, nullptr);
        const BaseUnits base = MeasuredIndependently(dialog->font());
        EXPECT_EQ(decode->geometry(), QRect(MulDiv(73, base.x, 4), MulDiv(39, base.y, 8),
                                            MulDiv(50, base.x, 4), MulDiv(14, base.y, 8)));
        EXPECT_EQ(static_cast<QPushButton*>(decode)->text(), "Decode");
        // Whatever the substitute font, the texts fit their controls.
        for (int i = 0; QWidget* control = qtbackend::TemplateControl(dialog, i); ++i) {
            if (auto* label = qobject_cast<QLabel*>(control)) {
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << label->text().toStdString();
            }
        }
        Key(Qt::Key_Escape)(dialog);
    });
}

TEST(TemplateDialogs, TabStopsFollowTheTemplateFromDecode) {
    RunBare(IDD_KORVANE_DIALOG, [](QWidget* dialog) {
        // Maps the application's focus widget back to its template index, or -1 if the focus is on
        // none of the controls.
        const auto focusIndex = [dialog] {
            for (int i = 0; QWidget* control = qtbackend::TemplateControl(dialog, i); ++i)
                if (control == QApplication::focusWidget()) return i;
            return -1;
        };
        EXPECT_EQ(focusIndex(), 0) << "Decode first";
        // Decode, Cancel, the two fields, and round again; the labels are skipped.
        for (int expected : {1, 2, 3, 0}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(focusIndex(), expected);
        }
        // Backtab from Decode wraps backwards to the last focusable control, index 3.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(focusIndex(), 3);
        Key(Qt::Key_Escape)(dialog);
    });
}

TEST(TemplateDialogs, KeysButtonsAndTheCloseBoxEndADialog) {
    enum class How { Return, Space, Escape, CloseBox, Click };
    const struct {
        const char* what;
        UINT dialog;
        int focus;  // template index of the control with the focus, -1 to leave it
        How how;
        INT_PTR result;
    } cases[] = {
        {"Enter on Decode", IDD_KORVANE_DIALOG, -1, How::Return, IDOK},
        {"Enter on Cancel presses Cancel", IDD_KORVANE_DIALOG, 1, How::Return, IDCANCEL},
        {"Enter in a field presses the default button", IDD_KORVANE_DIALOG, 3, How::Return, IDOK},
        {"Space on Cancel", IDD_KORVANE_DIALOG, 1, How::Space, IDCANCEL},
        {"Escape", IDD_KORVANE_DIALOG, 2, How::Escape, IDCANCEL},
        {"close box", IDD_KORVANE_DIALOG, -1, How::CloseBox, IDCANCEL},
        {"click on Cancel", IDD_KORVANE_DIALOG, -1, How::Click, IDCANCEL},
        {"Enter on OK", IDD_ABOUTBOX, -1, How::Return, IDOK},
        {"About box's Escape", IDD_ABOUTBOX, -1, How::Escape, IDCANCEL},
        {"About box's close box", IDD_ABOUTBOX, -1, How::CloseBox, IDCANCEL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const INT_PTR result = RunBare(c.dialog, [&](QWidget* dialog) {
            // Focus is set before the key is sent. With -1 the dialog's initial focus stays, which
            // the tab test shows is Decode.
            if (c.focus >= 0) qtbackend::TemplateControl(dialog, c.focus)->setFocus();
            switch (c.how) {
                case How::Return:
                    Key(Qt::Key_Return)(dialog);
                    break;
                case How::Space:
                    Key(Qt::Key_Space)(dialog);
                    break;
                case How::Escape:
                    Key(Qt::Key_Escape)(dialog);
                    break;
                case How::CloseBox:
                    // close() stands in for the close box, and it must end the dialog with
                    // IDCANCEL.
                    dialog->close();
                    break;
                case How::Click:
                    // Only the main dialog has Click rows, and template index 1 there is Cancel.
                    QTest::mouseClick(qtbackend::TemplateControl(dialog, 1), Qt::LeftButton);
                    break;
            }
        });
        EXPECT_EQ(result, c.result);
    }
}

TEST(TemplateDialogs, ASystemMenuWithoutItemsIsNotOffered) {
    // A bare dialog adds nothing to its system menu, as the main dialog does
    // when the About string is empty.
    RunBare(IDD_KORVANE_DIALOG, [](QWidget* dialog) {
        ASSERT_NE(qtbackend::SystemMenu(dialog), nullptr);
        EXPECT_TRUE(qtbackend::SystemMenu(dialog)->actions().isEmpty());
        // A right-click and Alt+Space are the two requests for a system menu. Neither may open a
        // popup while the menu is empty.
        const QPoint at(5, 5);
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, dialog->mapToGlobal(at));
        QApplication::sendEvent(dialog, &rightClick);
        Key(Qt::Key_Space, Qt::AltModifier)(dialog);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        Key(Qt::Key_Escape)(dialog);
    });
}

TEST(TemplateDialogs, NoTemplateNoDialog) {
    // No template has this id, so DoModal fails with -1 without showing anything.
    CDialog missing(4242);
    EXPECT_EQ(missing.DoModal(), -1);
}

TEST(Icons, TheProgramIconHasBothSizesAndTheRicherPicture) {
    const HICON icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    // A second load of the same id must return the same handle.
    EXPECT_EQ(AfxGetApp()->LoadIcon(IDR_MAINFRAME), icon) << "loaded once";
    const QIcon qicon = qtbackend::IconOf(icon);
    // Exactly two sizes, listed 32x32 first and then 16x16.
    EXPECT_EQ(qicon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
    // The file holds a 16-colour and a 256-colour picture at 32x32: the latter wins.
    const QImage large = qicon.pixmap(32, 32).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x) colours.insert(large.pixel(x, y));
    // Sixteen colours plus a transparent value make at most 17 distinct pixels. More than that
    // means the 256-colour picture was taken.
    EXPECT_GT(colours.size(), 17u);
    // An id with no icon resource loads nothing.
    EXPECT_EQ(AfxGetApp()->LoadIcon(4242), nullptr);
}
