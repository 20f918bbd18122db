#include "ui/main_window.h"

#include "config/config_load.h"
#include "core/app_state.h"
#include "filters/blocklist.h"
#include "proxy/con_count.h"
#include "startup/open_argument.h"
#include "startup/run_command.h"
#include "ui/app_icon.h"
#include "ui/prompt_dialog.h"
#include "ui/qt_ui.h"
#include "ui/skin.h"
#include "ui/tray_icon.h"
#include "upstream/proxy_list.h"
#include "upstream/proxy_menu.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace sievo {
namespace {

constexpr int kMaxDropPath = 1024;
constexpr int kHelpMainId = 40025;

// Hints of the menu bar's picture items go away with the pointer.
class HintReset : public QObject {
public:
    using QObject::QObject;
    // kWinMenuHint is set when a picture item is hovered, so a Leave with no hint showing changes
    // nothing. The event is passed on, not consumed.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Leave && (gApp.WinFlags & kWinMenuHint)) {
            gApp.WinFlags &= ~kWinMenuHint;
            SetConCount(0);
        }
        return QObject::eventFilter(o, e);
    }
};

QGroupBox* Group(const char* title, int panel_id, int caption_id) {
    auto* g = new QGroupBox(title);
    g->setObjectName(QString("c%1").arg(panel_id));
    g->setProperty("caption", caption_id);
    g->setStyleSheet(
        "QGroupBox::title { color: white; background-color: rgb(100, 0, 100); padding: 1px 6px; }");
    return g;
}

} // namespace

MainWindow::MainWindow() {
    setObjectName(kMainWindowName);
    ApplySkin(this);
    setWindowIcon(AppIcon(true));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);

    auto* column = new QVBoxLayout(this);
    column->setMenuBar(BuildMenuBar());

    auto* groups = new QHBoxLayout;
    QGroupBox* switches = Group("Filters", 1000, 1041);
    auto* sw = new QVBoxLayout(switches);
    const std::pair<int, const char*> kSwitchTexts[] = {{kCmdFilterHtml, "Web Page Filters"},
                                                        {kCmdFilterHeadersOut, "Outgoing Header Filters"},
                                                        {kCmdFilterHeadersIn, "Incoming Header Filters"},
                                                        {kCmdFreezeGif, "Freeze GIF Animations"},
                                                        {kCmdEnableProxy, "Use External Proxy"}};
    for (auto [id, text] : kSwitchTexts) {
        auto* box = new QCheckBox(text);
        box->setObjectName(QString("c%1").arg(id));
        connect(box, &QCheckBox::clicked, this, [id = id] { HandleCommand(id); });
        controls_[id] = box;
        sw->addWidget(box);
    }
    sw->addStretch(1);
    groups->addWidget(switches);

    QGroupBox* buttons = Group("Controls", 1006, 1042);
    auto* bw = new QVBoxLayout(buttons);
    const std::pair<int, const char*> kButtonTexts[] = {
        {kCmdBypass, "&Bypass"},          {kCmdAbort, "&Abort"},           {kCmdLogWindow, "&Log"},
        {kCmdWebFilters, "&Web Filters"}, {kCmdHeaderFilters, "&Headers"}, {kCmdConfigDialog, "&Config"},
        {kCmdProxyDialog, "&Proxies"}};
    auto* grid = new QGridLayout;
    int n = 0;
    for (auto [id, text] : kButtonTexts) {
        auto* b = new QPushButton(text);
        b->setObjectName(QString("c%1").arg(id));
        b->setCheckable(id == kCmdBypass);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [id = id] { HandleCommand(id); });
        controls_[id] = b;
        grid->addWidget(b, n / 2, n % 2);
        ++n;
    }
    bw->addLayout(grid);
    groups->addWidget(buttons);
    column->addLayout(groups);

    status_ = new QLabel;
    status_->setObjectName("c1018");
    status_->setAlignment(Qt::AlignCenter);
    status_->setFrameShape(QFrame::Panel);
    status_->setFrameShadow(QFrame::Sunken);
    status_->setAutoFillBackground(true);
    status_->setMinimumWidth(300);
    SetStatus("", kStatusGreen);
    column->addWidget(status_);

    auto* help = new QAction(this);
    help->setObjectName("cmdF1");
    help->setShortcut(QKeySequence::HelpContents);
    connect(help, &QAction::triggered, this, [] { ShowHelp("Mainscreen"); });
    addAction(help);

    BuildTrayMenu();
    tray_ = new TrayIcon(this, tray_menu_);
    Refresh();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainWindow::~MainWindow() {
    // The icon goes first, while the menu it was given still exists; that menu is a child,
    // destroyed only after this body.
    delete tray_;
}

QAction* MainWindow::AddCommand(QWidget* menu, int id, const QString& text, const QKeySequence& key) {
    auto* a = new QAction(text, this);
    a->setObjectName(QString("cmd%1").arg(id));
    a->setData(id);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    connect(a, &QAction::triggered, this, [id] { HandleCommand(id); });
    menu->addAction(a);
    // Keeps the first action made for an id. The menu bar is built before the tray menu, so for
    // kCmdExit, which is in both, Command returns the File menu's action and not the tray's.
    if (!commands_.count(id)) commands_[id] = a;
    return a;
}

QMenuBar* MainWindow::BuildMenuBar() {
    auto* bar = new QMenuBar;
    QMenu* file = bar->addMenu("&File");
    AddCommand(file, kCmdConfigLoad, "&Load Config File...", QKeySequence("Ctrl+L"));
    AddCommand(file, kCmdConfigSaveAs, "&Save Config File As...", QKeySequence("Ctrl+S"));
    AddCommand(file, kCmdConfigMerge, "&Merge Config File...", QKeySequence("Ctrl+M"));
    file->addSeparator();
    AddCommand(file, kCmdConfigSaveDefault, "Save as &Default Config", QKeySequence("Ctrl+D"));
    AddCommand(file, kCmdConfigReloadDefault, "&Reload Default Config", QKeySequence("Ctrl+R"));
    file->addSeparator();
    AddCommand(file, kCmdViewFile, "&View a File in the Browser...", QKeySequence("Ctrl+F"));
    AddCommand(file, kCmdReloadLists, "Reload Changed &Blocklists");
    file->addSeparator();
    AddCommand(file, kCmdExit, "E&xit", QKeySequence("Ctrl+X"));

    QMenu* help = bar->addMenu("&Help");
    AddCommand(help, kHelpMainId, "&Contents");
    AddCommand(help, kCmdInfoPage, "&Information Pages");
    help->addSeparator();
    AddCommand(help, kCmdMakerPage, "Sievomat &Web Page");
    AddCommand(help, kCmdMakerMail, "&Mail the Maker");
    help->addSeparator();
    AddCommand(help, kCmdAbout, "&About Sievomat");

    // The three picture items and their hints.
    auto* hints = new HintReset(bar);
    bar->installEventFilter(hints);
    const struct {
        int id;
        QStyle::StandardPixmap picture;
        const char* hint;
    } kPictures[] = {{kCmdConfigSaveChanges, QStyle::SP_DialogSaveButton, "Save Last Config"},
                     {kCmdConfigReload, QStyle::SP_BrowserReload, "Reload Last Config"},
                     {kCmdAutoRun, QStyle::SP_MediaPlay, "Launch Program or URL"}};
    for (const auto& p : kPictures) {
        QAction* a = AddCommand(bar, p.id, "");
        a->setIcon(style()->standardIcon(p.picture));
        a->setToolTip(p.hint);
        QString hint = p.hint;
        // The flag tells HintReset that a hint is on show and has to be taken down when the
        // pointer leaves the bar.
        connect(a, &QAction::hovered, this, [this, hint] {
            gApp.WinFlags |= kWinMenuHint;
            SetStatus(hint, kStatusYellow);
        });
    }
    return bar;
}

// Needs to run once only. The submenus stay empty until FillTrayMenu. Refresh finds the switches
// here by the id in their data, not by the positions noted at the right, so a new switch needs the
// same id as its control.
void MainWindow::BuildTrayMenu() {
    tray_menu_ = new QMenu(this);
    tray_menu_->setObjectName("trayMenu");
    QMenu* m = tray_menu_;
    m->setDefaultAction(AddCommand(m, kCmdShowWindow, "&Show Sievomat"));                // 0
    m->addSeparator();                                                                   // 1
    AddCommand(m, kCmdFilterHtml, "Filter &Web Pages")->setCheckable(true);              // 2
    AddCommand(m, kCmdFilterHeadersOut, "Filter &Outgoing Headers")->setCheckable(true); // 3
    AddCommand(m, kCmdFilterHeadersIn, "Filter &Incoming Headers")->setCheckable(true);  // 4
    AddCommand(m, kCmdFreezeGif, "Freeze &GIF Animations")->setCheckable(true);          // 5
    AddCommand(m, kCmdEnableProxy, "Use E&xternal Proxy")->setCheckable(true);           // 6
    AddCommand(m, kCmdBypass, "&Bypass Filtering")->setCheckable(true);                  // 7
    m->addSeparator();                                                                   // 8
    tray_proxies_ = m->addMenu("External &Proxies");                                     // 9
    AddCommand(m, kCmdLogWindow, "Message &Log");                                        // 10
    AddCommand(m, kCmdAutoRun, "&Launch Program or URL");                                // 11
    m->addSeparator();                                                                   // 12
    tray_configs_ = m->addMenu("&Config Files");                                         // 13
    tray_add_url_ = m->addMenu("&Add URL to Blocklist");                                 // 14
    tray_edit_ = m->addMenu("&Edit Blocklist");                                          // 15
    m->addSeparator();                                                                   // 16
    AddCommand(m, kCmdAbout, "&About Sievomat");                                         // 17
    AddCommand(m, kCmdExit, "E&xit");                                                    // 18
}

void MainWindow::FillTrayMenu() {
    auto refill = [this](QMenu* menu, auto items, auto label, auto checked) {
        // These actions belong to the menu, so clear deletes them with their connections and
        // repeated openings do not pile them up. Actions from AddCommand belong to the window
        // instead.
        menu->clear();
        for (const auto& item : items) {
            int id = item.id;
            QAction* a = menu->addAction(QString::fromStdString(label(item)));
            a->setObjectName(QString("cmd%1").arg(id));
            a->setData(id);
            // Unchecked items are not made checkable, so they show no empty box.
            if (checked(item)) {
                a->setCheckable(true);
                a->setChecked(true);
            }
            connect(a, &QAction::triggered, this, [id] { HandleCommand(id); });
        }
        menu->menuAction()->setEnabled(!menu->isEmpty());
    };
    auto no_check = [](const auto&) { return false; };
    // While a command runs, the proxy and config submenus are emptied and greyed; the blocklist
    // ones are still filled.
    bool busy = CommandRunning();
    if (!busy && (SettingsFlags & kSfEnableProxy) && CurrentProxy()) {
        // 30 is for when no screen is known. Otherwise the row count follows the screen: 1040
        // pixels and a font height of 16 give 1040 / 22 = 47, less 3 is 44, and it is never below
        // 8.
        int rows = 30;
        if (QScreen* s = QGuiApplication::primaryScreen())
            rows = std::max(8, s->availableGeometry().height() / std::max(1, fontMetrics().height() + 6) - 3);
        refill(
            tray_proxies_, ProxyMenuItems(rows), [](const ProxyMenuItem& i) { return i.text; },
            [](const ProxyMenuItem& i) { return i.checked; });
    } else {
        tray_proxies_->clear();
        tray_proxies_->menuAction()->setEnabled(false);
    }
    refill(
        tray_add_url_, BlockListMenu(kCmdAddUrlFirst, kMenuNoAddUrl),
        [](const BlockListMenuItem& i) { return i.label; }, no_check);
    refill(
        tray_edit_, BlockListMenu(kCmdEditListFirst, kMenuWithFile),
        [](const BlockListMenuItem& i) { return i.label; }, no_check);
    if (busy) {
        tray_configs_->clear();
        tray_configs_->menuAction()->setEnabled(false);
    } else {
        refill(
            tray_configs_, ConfigFileMenu(), [](const ConfigMenuItem& i) { return i.label; }, no_check);
    }
    Refresh();
}

QAbstractButton* MainWindow::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QAction* MainWindow::Command(int id) const {
    auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

// Reads the settings and pushes them to the window's controls and the tray menu alike. setChecked
// overrides the mark a click left behind, so what shows is the setting itself.
void MainWindow::Refresh() {
    const uint32_t flags = SettingsFlags;
    const bool enabled = flags & kSfEnable;
    auto check = [this](int id, bool on) {
        if (QAbstractButton* b = Control(id)) b->setChecked(on);
        for (QAction* a : tray_menu_->actions())
            if (a->data().toInt() == id) a->setChecked(on);
    };
    // Each id in kFilterSwitches needs a check box in the constructor's list, as the result of
    // Control is used here without a null check.
    for (const SwitchBit& s : kFilterSwitches) {
        check(s.id, flags & s.bit);
        // Bypass greys the filter switches; the external proxy stays usable.
        Control(s.id)->setEnabled(enabled);
    }
    check(kCmdEnableProxy, flags & kSfEnableProxy);
    // Bypass is the inverse of kSfEnable: its mark is on when filtering is off.
    check(kCmdBypass, !enabled);
    if (QAction* a = Command(kCmdConfigSaveChanges))
        a->setEnabled((flags & kSfConfigChanged) || (gApp.WinFlags & kWinSwitchesChanged));
    // This command has two actions, a picture item and a tray item, and commands_ knows only the
    // first. Both are children of the window, so the search finds them.
    for (QAction* a : findChildren<QAction*>())
        if (a->data().toInt() == kCmdAutoRun) a->setEnabled(!gApp.AutoRun.empty());
    ShowTitle();
}

void MainWindow::ShowTitle() {
    setWindowTitle(QString::fromStdString(MainTitle()));
    tray_->Update();
}

// The background stays black and only the text takes the colour. It is painted because the
// constructor turned on autoFillBackground.
void MainWindow::SetStatus(const QString& text, Rgb color) {
    status_->setText(text);
    QPalette pal = status_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, QColor(color.r, color.g, color.b));
    status_->setPalette(pal);
}

QString MainWindow::StatusText() const {
    return status_->text();
}

void MainWindow::Bring() {
    // show alone would leave a minimized window minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

bool MainWindow::Exit() {
    // Only kSfConfigChanged leads to the question; kWinSwitchesChanged by itself just enables the
    // save item. Answering kDontQuit returns false before anything has changed.
    if (SettingsFlags & kSfConfigChanged) {
        int answer = AskSaveChanges();
        if (answer == kDontQuit) return false;
        if (answer == kSaveChanges) (void)RunConfigCommand(kCmdConfigSaveChanges); // reported
    }
    // Set before Quit, so that a close event arriving during shutdown is accepted instead of
    // hiding the window.
    quitting_ = true;
    Ui().Quit(0);
    return true;
}

void MainWindow::TraySet(bool on) {
    tray_->Set(on);
    // Without an icon a hidden window would be out of the user's reach, so it is brought up.
    if (!tray_->Present()) Bring();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (quitting_) {
        e->accept();
        return;
    }
    // Ignored first, so the window survives both ways out below: hidden behind the tray icon, or
    // left open if the exit command is turned down.
    e->ignore();
    if (tray_->Present()) {
        hide();
        return;
    }
    HandleCommand(kCmdExit);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    if (OpenDropped(e->mimeData())) e->acceptProposedAction();
}

bool MainWindow::OpenDropped(const QMimeData* data) {
    const QList<QUrl> urls = data->urls();
    // Only the first dropped item counts, and it must be a local file. A path of 1024 UTF-16 units
    // passes, one of 1025 is refused.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return false;
    QString path = urls.first().toLocalFile();
    if (path.size() > kMaxDropPath) return false;
    OpenArgument(path.toStdString());
    Refresh();
    return true;
}

void MainWindow::contextMenuEvent(QContextMenuEvent* e) {
    // The window shares the tray's menu, whose submenus must be refilled before each showing.
    FillTrayMenu();
    tray_menu_->exec(e->globalPos());
}

} // namespace sievo
