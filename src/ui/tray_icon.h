#pragma once
// The tray icon. It is present only while a tray host is there: without one the main window
// stays shown and its close box ends the program; a host that starts later gets the icon, and
// one that goes away gives the window back.

#include <QObject>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace sievo {

class MainWindow;

inline constexpr int kTrayPollMs = 2000;

class TrayIcon {
public:
    TrayIcon(MainWindow* window, QMenu* menu);
    ~TrayIcon();

    // Wanted: SysTray is on. Adds, updates or removes the icon.
    void Set(bool wanted);
    // The picture and tip, from Enable and the title.
    void Update();
    bool Present() const;
    QSystemTrayIcon* Icon() const { return icon_; }
    // Looks for a tray host again (the poll does this on its own).
    void Check();

private:
    MainWindow* window_;
    QSystemTrayIcon* icon_;
    QTimer* poll_;
    bool wanted_ = false;
    bool reported_absent_ = false;
};

} // namespace sievo
