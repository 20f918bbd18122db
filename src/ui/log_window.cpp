#include "ui/log_window.h"

#include "core/settings_flags.h"
#include "platform/ui_seam.h"
#include "proxy/con_count.h"
#include "startup/run_command.h"
#include "ui/skin.h"
#include "ui/window_slot.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include <vector>

namespace sievo {

// Letters are case sensitive: 'w' is grey, while 'W' has no case of its own and falls to the
// default white.
QColor LogLineColor(char letter) {
    switch (letter) {
    case 'R':
        return {255, 0, 0};
    case 'w':
        return {180, 180, 180};
    case 'G':
        return {0, 255, 0};
    case 'Y':
        return {255, 255, 0};
    case 'C':
        return {0, 255, 255};
    case 'V':
        return {255, 0, 255};
    case 'B':
        return {0, 0, 255};
    default:
        return {255, 255, 255};
    }
}

int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const Row& r = rows_[size_t(index.row())];
    if (role == Qt::DisplayRole) return r.text;
    if (role == Qt::ForegroundRole) return LogLineColor(r.letter);
    return {};
}

std::string LogModel::RawLine(int row) const {
    if (row < 0 || size_t(row) >= rows_.size()) return {};
    const Row& r = rows_[size_t(row)];
    return (r.letter ? std::string(1, r.letter) : std::string()) + r.text.toStdString();
}

// Clears before adding, because the sink drops lines queued before a clear, so those in added came
// after it. The begin and end calls keep the view's rows in step.
void LogModel::Apply(bool cleared, std::deque<std::string>& added) {
    if (cleared) {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }
    if (added.empty()) return;
    // The number of old rows that may stay. If the limit were 1000, 990 rows and 30 new lines
    // would give 970, so the 20 oldest go. A batch at or over the limit gives 0, never a wrapped
    // subtraction.
    size_t keep = size_t(kLogMaxLines) - std::min(added.size(), size_t(kLogMaxLines));
    if (rows_.size() > keep) {
        int drop = int(rows_.size() - keep);
        beginRemoveRows({}, 0, drop - 1);
        rows_.erase(rows_.begin(), rows_.begin() + drop);
        endRemoveRows();
    }
    while (added.size() > size_t(kLogMaxLines))
        added.pop_front();
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + added.size()) - 1);
    for (std::string& line : added) {
        // The first byte is the colour letter, the rest UTF-8 text: "RFail" becomes a red "Fail".
        // An empty line becomes a blank white row.
        char letter = line.empty() ? 'W' : line[0];
        rows_.push_back({QString::fromUtf8(line.data() + (line.empty() ? 0 : 1),
                                           qsizetype(line.empty() ? 0 : line.size() - 1)),
                         letter});
    }
    endInsertRows();
}

// Queues what the log reports; one posted refresh takes the whole batch.
class LogWindow::Sink : public LogSink {
public:
    explicit Sink(LogWindow* w) : window_(w) {}
    void LogLineAdded(const char* line, bool dropped_oldest) override {
        // The mutex guards all the queued state. It is still held when also_ is called, so that
        // sink must not call back into this one: the mutex is not recursive.
        std::lock_guard<std::mutex> g(mu_);
        // Caps the queue at what the model would keep anyway, however late the refresh runs.
        if (added_.size() >= size_t(kLogMaxLines)) added_.pop_front();
        added_.emplace_back(line);
        PostOnce();
        if (also_) also_->LogLineAdded(line, dropped_oldest);
    }
    void LogCleared() override {
        std::lock_guard<std::mutex> g(mu_);
        // Lines still queued were logged before the clear and must not show up after it.
        added_.clear();
        cleared_ = true;
        PostOnce();
        if (also_) also_->LogCleared();
    }
    void LogStatus(int part, const char* text) override {
        std::lock_guard<std::mutex> g(mu_);
        if (part == 0 || part == 1) status_[part] = QString::fromUtf8(text);
        PostOnce();
    }
    // UI thread.
    void Take(bool* cleared, std::deque<std::string>* added, QString status[2]) {
        // Swapping keeps the lock short. posted_ is reset under the same lock, so a change that
        // comes later posts a new refresh.
        std::lock_guard<std::mutex> g(mu_);
        *cleared = cleared_;
        cleared_ = false;
        added->swap(added_);
        status[0] = status_[0];
        status[1] = status_[1];
        posted_ = false;
    }
    LogSink* also_ = nullptr;

private:
    // Call with mu_ held. While posted_ is set, the pending refresh will take the new change too:
    // 500 lines before it runs cost one post.
    void PostOnce() {
        if (posted_) return;
        posted_ = true;
        // The window may be gone when the posted call runs; the QPointer is then null and nothing
        // happens.
        QPointer<LogWindow> w = window_;
        Ui().Post([w] {
            if (w) w->Flush();
        });
    }
    LogWindow* window_;
    std::mutex mu_;
    std::deque<std::string> added_;
    bool cleared_ = false;
    bool posted_ = false;
    QString status_[2];
};

LogWindow::LogWindow() : sink_(std::make_unique<Sink>(this)) {
    setObjectName("HtmMsgLog");
    ApplySkin(this);
    setWindowTitle(kLogWindowTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(400, 263);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QMenuBar;
    edit_ = bar->addMenu("&Edit");
    column->setMenuBar(bar);

    model_ = new LogModel;
    model_->setParent(this);
    list_ = new QListView;
    list_->setObjectName("c1");
    list_->setModel(model_);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setWordWrap(false);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    list_->setFont(font);
    QPalette pal = list_->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, Qt::white);
    list_->setPalette(pal);
    list_->setContextMenuPolicy(Qt::NoContextMenu); // the window's own menu serves the list
    column->addWidget(list_, 1);

    auto* status = new QHBoxLayout;
    status->setContentsMargins(4, 2, 4, 2);
    for (int i = 0; i < 2; ++i) {
        status_[i] = new QLabel;
        status_[i]->setObjectName(QString("status%1").arg(i));
        status_[i]->setFrameShape(QFrame::StyledPanel);
        status_[i]->setFrameShadow(QFrame::Sunken);
    }
    status_[0]->setFixedWidth(60);
    status_[0]->setText(kLogCaptureStatus);
    status->addWidget(status_[0]);
    status->addWidget(status_[1], 1);
    column->addLayout(status);

    QAction* copy = AddCommand(40011, "&Copy to Clipboard", QKeySequence("Ctrl+C"));
    copy->setShortcuts({QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Insert")});
    connect(copy, &QAction::triggered, this, [this] {
        std::vector<int> rows;
        for (const QModelIndex& i : list_->selectionModel()->selectedRows())
            rows.push_back(i.row());
        LogCopy(rows);
    });
    pause_ = AddCommand(40012, "&Pause", QKeySequence("Ctrl+P"));
    pause_->setCheckable(true);
    connect(pause_, &QAction::triggered, this, [this] { pause_->setChecked(LogPause() == 1); });
    connect(AddCommand(40013, "&Reset", QKeySequence("Ctrl+R")), &QAction::triggered, this, [this] {
        LogReset();
        list_->setFocus();
    });
    connect(AddCommand(40014, "Select &all", QKeySequence("Ctrl+A")), &QAction::triggered, list_,
            &QListView::selectAll);
    edit_->addSeparator();
    AddCategory(40052, "View &Posted data", kLogPostedData);
    QAction* debug = AddCommand(40039, "HTML &Debug info");
    debug->setCheckable(true);
    debug->setChecked(SettingsFlags & kSfHtmlDebug);
    connect(debug, &QAction::triggered, this,
            [debug] { debug->setChecked((SettingsFlags ^= kSfHtmlDebug) & kSfHtmlDebug); });
    AddCategory(40023, "&HTML filters", kLogHtmlFilters);
    AddCategory(40024, "H&TTP headers", kLogHttpHeaders);
    AddCategory(40062, "&Local file requests", kLogLocalFiles);
    AddCategory(40055, "&Misc. information", kLogMiscInfo);
    edit_->addSeparator();
    connect(AddCommand(40015, "&Stop Logging", QKeySequence("Ctrl+X")), &QAction::triggered, this,
            &QWidget::close);
    auto* help = new QAction(this);
    help->setObjectName("cmd40025");
    help->setShortcut(QKeySequence::HelpContents);
    connect(help, &QAction::triggered, this, [] { ShowHelp("Log"); });
    addAction(help);

    // Whole lines, at least three of them.
    int line = list_->fontMetrics().height() + 2;
    setSizeIncrement(0, line);
    setMinimumHeight(bar->sizeHint().height() + status_[1]->sizeHint().height() + 3 * line + 8);
    SlotRestore(this, kSlotLog, false);
}

LogWindow::~LogWindow() {
    Detach();
}

QAction* LogWindow::AddCommand(int id, const char* text, const QKeySequence& key) {
    QAction* a = edit_->addAction(text);
    a->setObjectName(QString("cmd%1").arg(id));
    a->setData(id);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    // Added to the window too, so the shortcut does not depend on the menu alone.
    addAction(a);
    return a;
}

void LogWindow::AddCategory(int id, const char* text, int category) {
    QAction* a = AddCommand(id, text);
    a->setCheckable(true);
    // A category is a bit position: category 3 would test 1 << 3, which is 8.
    a->setChecked(LogFlags() & (1u << category));
    connect(a, &QAction::triggered, this, [a, category] { a->setChecked(LogToggleCategory(category) == 1); });
}

// Returns 1 at once when already attached. Another sink is closed first and then fed through
// also_, which is set before the log gets this sink and so before a thread can use it.
int LogWindow::Attach() {
    if (attached_) return 1;
    LogSink* current = LogCurrentSink();
    if (current && current != sink_.get()) {
        // The terminal's log keeps running beside the window.
        previous_ = current;
        sink_->also_ = current;
        LogClose();
    }
    if (!LogOpen(sink_.get())) return 0;
    attached_ = true;
    // The flags may have changed since the constructor set the marks. Separators have no id and
    // the other commands map to 0, so both are skipped.
    for (QAction* a : edit_->actions()) {
        int id = a->data().toInt();
        int n = id == 40052   ? kLogPostedData
                : id == 40023 ? kLogHtmlFilters
                : id == 40024 ? kLogHttpHeaders
                : id == 40062 ? kLogLocalFiles
                : id == 40055 ? kLogMiscInfo
                              : 0;
        if (n) a->setChecked(LogFlags() & (1u << n));
    }
    SetConCount(0);
    return 1;
}

// Clearing attached_ makes a second call do nothing, as when the destructor follows closeEvent.
void LogWindow::Detach() {
    if (!attached_) return;
    attached_ = false;
    LogClose();
    if (previous_) (void)LogOpen(previous_); // infallible
    previous_ = nullptr;
}

QString LogWindow::StatusText(int part) const {
    return part == 0 || part == 1 ? status_[part]->text() : QString();
}

void LogWindow::Flush() {
    bool cleared = false;
    std::deque<std::string> added;
    QString status[2];
    sink_->Take(&cleared, &added, status);
    // A batch with status text alone does not scroll, so the reader keeps their place.
    bool follow = cleared || !added.empty();
    model_->Apply(cleared, added);
    for (int i = 0; i < 2; ++i)
        if (!status[i].isEmpty()) status_[i]->setText(status[i]);
    if (follow) list_->scrollToBottom();
}

void LogWindow::closeEvent(QCloseEvent* e) {
    SlotSave(this, kSlotLog);
    // The window is deleted on close, so the log must let go of its sink.
    Detach();
    e->accept();
}

void LogWindow::contextMenuEvent(QContextMenuEvent* e) {
    // A menu opened from the keyboard goes to the list's corner, since the pointer may be
    // elsewhere.
    QPoint at =
        e->reason() == QContextMenuEvent::Keyboard ? list_->mapToGlobal(QPoint(0, 0)) : e->globalPos();
    edit_->exec(at);
}

} // namespace sievo
