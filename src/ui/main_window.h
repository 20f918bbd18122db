#pragma once
// The main window: the filter switches, bypass, the buttons that open the other windows, the
// status line and the menu bar. Every control, menu item, tray item and key runs its command
// through HandleCommand; this window only shows the state afterwards.

#include "platform/ui_seam.h"

#include <QWidget>

#include <map>

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QMimeData;

namespace sievo {

class TrayIcon;

inline constexpr const char* kMainWindowName = "SievoCls";

class MainWindow : public QWidget {
public:
    MainWindow();
    ~MainWindow() override;

    // Switch check marks, greying, menu states, title and tray picture from the settings.
    void Refresh();
    void ShowTitle();
    void SetStatus(const QString& text, Rgb color);
    QString StatusText() const;
    // Shows, restores and raises the window.
    void Bring();
    // Asks about unsaved changes, then quits. False when the user chose not to quit.
    bool Exit();
    // The tray icon follows SysTray (present only where a tray host is).
    void TraySet(bool on);
    TrayIcon* Tray() const { return tray_; }
    // The tray menu, filled as it would be shown (positions 0, 9, 13, 14, 15 as fixed).
    QMenu* TrayMenu() const { return tray_menu_; }
    void FillTrayMenu();
    // The first dropped file: a configuration loads, anything else opens in the browser.
    bool OpenDropped(const QMimeData* data);
    QAbstractButton* Control(int id) const;
    QAction* Command(int id) const;

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    QAction* AddCommand(QWidget* menu, int id, const QString& text, const QKeySequence& key = {});
    QMenuBar* BuildMenuBar();
    void BuildTrayMenu();

    std::map<int, QAbstractButton*> controls_;
    std::map<int, QAction*> commands_;
    QLabel* status_;
    TrayIcon* tray_;
    QMenu* tray_menu_;
    QMenu* tray_proxies_ = nullptr;
    QMenu* tray_configs_ = nullptr;
    QMenu* tray_add_url_ = nullptr;
    QMenu* tray_edit_ = nullptr;
    bool quitting_ = false;
};

} // namespace sievo
