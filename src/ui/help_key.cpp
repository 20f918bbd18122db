#include "ui/help_key.h"

#include "startup/run_command.h"

#include <QAction>
#include <QPointer>
#include <QWidget>

namespace sievo {

void AddHelpKey(QWidget* window, const char* topic, const QWidget* over, const char* over_topic) {
    auto* help = new QAction(window);
    help->setObjectName("cmdF1");
    help->setShortcut(QKeySequence::HelpContents);
    QPointer<const QWidget> control(over);
    QObject::connect(help, &QAction::triggered, window, [topic, control, over_topic] {
        const bool on_control = control && over_topic && control->hasFocus();
        ShowHelp(on_control ? over_topic : topic);
    });
    window->addAction(help);
}

} // namespace sievo
