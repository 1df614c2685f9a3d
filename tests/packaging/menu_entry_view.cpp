// Shows an installed desktop entry as a desktop's menu does: the entry's name
// under the icon its Icon= key names, looked up in the hicolor icon theme, at
// 48 and at 256 pixels. Saves the picture, and fails when the entry or either
// size of its icon cannot be found where a desktop looks.
//
//   korvane_menu_entry_view DATADIRS ENTRY.desktop PICTURE.png
//
// DATADIRS is a colon-separated list of data folders, as XDG_DATA_DIRS is
// (/usr/local/share:/usr/share): the entry is read from the first whose
// applications/ holds it, and icons are looked up in the icons/ of all.

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

int Fail(const QString& message) {
    std::fprintf(stderr, "korvane_menu_entry_view: %s\n", qPrintable(message));
    return 1;
}

// The [Desktop Entry] group's plain keys (no locale variants).
QHash<QString, QString> ReadEntry(const QString& path) {
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.contains('=')) {
            const qsizetype at = line.indexOf('=');
            keys.insert(line.left(at).trimmed(), line.mid(at + 1).trimmed());
        }
    }
    return keys;
}

// One menu item: the icon at its size over the entry's name.
QWidget* MenuItem(const QIcon& icon, int size, const QString& name, QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* layout = new QVBoxLayout(item);
    auto* picture = new QLabel(item);
    picture->setPixmap(icon.pixmap(size, size));
    picture->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(QString("%1 (%2 px)").arg(name).arg(size), item);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    layout->addWidget(caption);
    return item;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) return Fail("usage: DATADIRS ENTRY.desktop PICTURE.png");
    const QStringList dataDirs = args[1].split(':', Qt::SkipEmptyParts);

    QHash<QString, QString> entry;
    QStringList iconDirs;
    for (const QString& dir : dataDirs) {
        if (entry.isEmpty()) entry = ReadEntry(dir + "/applications/" + args[2]);
        iconDirs.append(dir + "/icons");
    }
    if (entry.value("Type") != "Application" || entry.value("Name").isEmpty())
        return Fail("no application entry named " + args[2] + " in " + args[1]);
    const QString iconName = entry.value("Icon");

    QIcon::setThemeSearchPaths(iconDirs);
    QIcon::setThemeName("hicolor");
    const QIcon icon = QIcon::fromTheme(iconName);
    if (icon.isNull()) return Fail("the theme has no icon named " + iconName);
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {48, 256}) {
        if (!sizes.contains(QSize(size, size)))
            return Fail(QString("the theme has no %1 px image of %2").arg(size).arg(iconName));
    }

    QWidget window;
    window.setStyleSheet("background: #f4f4f4; color: #202020;");
    auto* row = new QHBoxLayout(&window);
    row->addWidget(MenuItem(icon, 48, entry.value("Name"), &window), 0, Qt::AlignBottom);
    row->addWidget(MenuItem(icon, 256, entry.value("Name"), &window), 0, Qt::AlignBottom);
    window.adjustSize();
    if (!window.grab().save(args[3])) return Fail("cannot write " + args[3]);
    std::printf("%s: %s, icon %s at 48 and 256 px\n", qPrintable(args[2]),
                qPrintable(entry.value("Name")), qPrintable(iconName));
    return 0;
}
