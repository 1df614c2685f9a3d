#include "afx/qt/picker_columns.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <array>

namespace qtbackend {

namespace {

// The file system model's columns.
enum Column { kName, kSize, kType, kDate, kColumns };

// A name of this many average letters fits without being cut.
constexpr int kNameLetters = 28;

QStringList SizeSamples() {
    // The widest sizes of each unit: four digits, grouped, and two decimals.
    const QLocale locale = QLocale::system();
    QStringList samples;
    for (const qint64 bytes :
         {qint64{1023}, qint64{1048000}, qint64{1073000000}, qint64{1098000000000}})
        samples << locale.formattedDataSize(bytes);
    return samples;
}

QStringList TypeSamples() {
    // What the pickers list: folders, and files whose type is unknown or audio.
    const QMimeDatabase types;
    QStringList samples{QFileDialog::tr("Folder")};
    for (const char* name : {"inode/directory", "application/octet-stream", "audio/x-wav"})
        samples << types.mimeTypeForName(QString::fromLatin1(name)).comment();
    return samples;
}

QStringList DateSamples() {
    // Every month's name, with the widest day and time.
    const QLocale locale = QLocale::system();
    QStringList samples;
    for (int month = 1; month <= 12; ++month)
        samples << locale.toString(QDateTime(QDate(2026, month, 28), QTime(23, 58, 58)),
                                   QLocale::ShortFormat);
    return samples;
}

int WidestText(const QFontMetrics& metrics, const QStringList& texts) {
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest;
}

}  // namespace

void FitPickerColumns(QFileDialog& picker) {
    auto* list = picker.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list) return;
    QHeaderView* header = list->header();
    const QFontMetrics itemFont(list->font());
    const QFontMetrics headerFont(header->font());
    const QStyle* style = list->style();
    // An item's text sits between the focus frame's margins, with a few pixels
    // more for the fractions of its letters' widths; the name has its icon
    // before it; a header leaves room for the sort arrow.
    const int itemMargins =
        2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) + 4;
    const int iconRoom = list->iconSize().isValid()
                             ? list->iconSize().width()
                             : style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, list);
    const int headerRoom = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                           style->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 4;

    std::array<QStringList, kColumns> samples;
    samples[kName] = QStringList{QString(kNameLetters, u'x')};
    samples[kSize] = SizeSamples();
    samples[kType] = TypeSamples();
    samples[kDate] = DateSamples();
    const int nameWidth = itemFont.averageCharWidth() * kNameLetters + iconRoom + 4;

    int total = 0;
    for (int column = 0; column < kColumns && column < header->count(); ++column) {
        const QString title = list->model()
                                  ? list->model()->headerData(column, Qt::Horizontal).toString()
                                  : QString();
        int width = column == kName ? nameWidth : WidestText(itemFont, samples[column]);
        width = std::max(width + itemMargins, headerFont.horizontalAdvance(title) + headerRoom);
        header->resizeSection(column, width);
        total += width;
    }

    // The rest of the picker around the list stays as it is laid out.
    const int listNeeds = total + 2 * list->frameWidth() +
                          style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    int width = picker.width() + std::max(0, listNeeds - list->width());
    if (const QScreen* screen = picker.screen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    picker.resize(std::max(width, picker.width()), picker.height());
}

}  // namespace qtbackend
