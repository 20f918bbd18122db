// One QApplication for every desktop test; offscreen unless the caller chose a platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {
// The offscreen platform says so for every raise and resize: not news in a test's output.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
    if (text.contains("This plugin does not support")) return;
    qt_message_output(type, ctx, text);
}
} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietOffscreen);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
