// The Linux program's entry point. Apart from the backend so that tests can
// link the backend and run the program's objects themselves.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "app/display_check.h"

namespace {

std::string g_program;
QtMessageHandler g_previousHandler = nullptr;

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

std::vector<HeldMessage>& HeldMessages() {
    static std::vector<HeldMessage> held;
    return held;
}

[[noreturn]] void ExitForWantOfDisplay(const std::string& reason) {
    std::fprintf(stderr, "%s\n", NoDisplayMessage(g_program, reason).c_str());
    std::fflush(stderr);
    // Also from inside Qt's half-made application: nothing of it is torn down.
    std::_Exit(1);
}

// While Qt opens the window system. A display that is named but cannot be
// opened makes Qt abort with a core dump, after several lines about plugins:
// one line of ours says it instead, and the lines before it are dropped.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const char* display = std::getenv("DISPLAY");
        ExitForWantOfDisplay(display && *display ? "cannot open DISPLAY " + std::string(display)
                                                 : "cannot open the window system");
    }
    if (type == QtFatalMsg && g_previousHandler) g_previousHandler(type, context, text);
    HeldMessages().push_back({type, QByteArray(context.category), text});
}

// Startup went well: what Qt said meanwhile goes out as it would have.
void ReleaseHeldMessages() {
    qInstallMessageHandler(g_previousHandler);
    for (const HeldMessage& message : HeldMessages()) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (g_previousHandler)
            g_previousHandler(message.type, context, message.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message.text));
    }
    HeldMessages().clear();
}

}  // namespace

int main(int argc, char* argv[]) {
    g_program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "korvane";
    if (const auto missing = MissingDisplay(CurrentDisplayEnvironment(argc, argv)))
        ExitForWantOfDisplay(*missing);

    g_previousHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication app(argc, argv);
    ReleaseHeldMessages();
    return AfxWinMain(QCoreApplication::applicationFilePath().toUtf8().toStdString());
}
