/*
 * Keeps the tray icon in step with the user's wish and with the presence of a tray host. Set
 * stores the wish and runs the poll only while it holds; Check, called by Set and by each poll,
 * shows or hides the icon. Whether it is shown is kept in gApp.WinFlags, not in the object, and
 * Present reads it there.
 */
#include "ui/tray_icon.h"

#include "core/app_state.h"
#include "log/log.h"
#include "startup/run_command.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace sievo {

TrayIcon::TrayIcon(MainWindow* window, QMenu* menu)
    : window_(window), icon_(new QSystemTrayIcon(window)), poll_(new QTimer(window)) {
    icon_->setObjectName("tray");
    icon_->setContextMenu(menu);
    QObject::connect(menu, &QMenu::aboutToShow, window, [window] { window->FillTrayMenu(); });
    QObject::connect(icon_, &QSystemTrayIcon::activated, window,
                     [window](QSystemTrayIcon::ActivationReason r) {
                         if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
                             window->Bring();
                     });
    poll_->setInterval(kTrayPollMs);
    QObject::connect(poll_, &QTimer::timeout, window, [this] { Check(); });
    Update();
}

TrayIcon::~TrayIcon() {
    icon_->hide();
}

bool TrayIcon::Present() const {
    return (gApp.WinFlags & kWinTrayPresent) != 0;
}

void TrayIcon::Update() {
    icon_->setIcon(AppIcon((SettingsFlags & kSfEnable) != 0));
    icon_->setToolTip(QString::fromStdString(TrayTip(MainTitle())));
}

void TrayIcon::Set(bool wanted) {
    wanted_ = wanted;
    if (wanted)
        poll_->start();
    else
        poll_->stop();
    Check();
}

void TrayIcon::Check() {
    bool host = QSystemTrayIcon::isSystemTrayAvailable();
    if (wanted_ && host) {
        Update();
        if (!Present()) {
            icon_->show();
            gApp.WinFlags |= kWinTrayPresent;
            // A later loss of the host is reported again.
            reported_absent_ = false;
        }
        return;
    }
    if (Present()) {
        // Removed, or its host went away: the window is the only way in now.
        icon_->hide();
        gApp.WinFlags &= ~kWinTrayPresent;
        // Also reached through Set(false), so turning the icon off brings the window up.
        window_->Bring();
    }
    // Reported once per absence, not at each poll. While the log does not want it the flag stays
    // false, and a later poll tries again.
    if (wanted_ && !reported_absent_ && LogWants(kLogAny)) {
        LogPost("WNo tray on this desktop: the main window stays shown, and closing it ends Sievomat");
        reported_absent_ = true;
    }
}

} // namespace sievo
