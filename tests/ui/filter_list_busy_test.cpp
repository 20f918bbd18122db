// A configuration load by URL is refused while a filter list is open: the list runs inside
// the main window's command.
#include "ui_fixture.h"

#include "startup/run_command.h"

#include <QDialog>

namespace sievo::test {
namespace {

TEST_F(QtFixture, AnOpenListMarksTheMainWindowBusy) {
    ASSERT_EQ(ui.CreateMainWindow(), 1);
    bool busy = false;
    QTimer::singleShot(0, [&] {
        QDialog* d = nullptr;
        WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "c110" && w->isVisible())
                    return (d = qobject_cast<QDialog*>(w)) != nullptr;
            return false;
        });
        busy = CommandRunning();
        if (d) d->reject();
    });
    HandleCommand(kCmdHeaderFilters);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(CommandRunning());
}

} // namespace
} // namespace sievo::test
