#pragma once
// The message log window: the log's lines in their colours on black, newest at the bottom,
// with the "&Edit" menu of copy, pause, reset, select all and the log categories.
//
// The log calls its sink under its own lock, possibly from many threads at once: the sink only
// queues the change and posts one refresh for the whole batch (never a wait for this thread).

#include "log/log.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <mutex>
#include <string>

class QAction;
class QLabel;
class QListView;
class QMenu;

namespace sievo {

inline constexpr const char* kLogWindowTitle = "HTTP Message Log";

// The colour of a line's letter (R W w G Y C V B; anything else white).
QColor LogLineColor(char letter);

class LogModel : public QAbstractListModel {
public:
    struct Row {
        QString text;
        char letter;
    };
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The raw line (letter first) of a row, for tests.
    std::string RawLine(int row) const;
    void Apply(bool cleared, std::deque<std::string>& added);

private:
    std::deque<Row> rows_;
};

class LogWindow : public QWidget {
public:
    LogWindow();
    ~LogWindow() override;

    // Attaches to the log (LogOpen). 0 when that failed.
    int Attach();
    QListView* List() const { return list_; }
    LogModel* Model() const { return model_; }
    QMenu* EditMenu() const { return edit_; }
    QString StatusText(int part) const;
    // UI thread: takes what the sink queued; tests call it to wait for nothing.
    void Flush();

protected:
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    class Sink;
    QAction* AddCommand(int id, const char* text, const QKeySequence& key = {});
    void AddCategory(int id, const char* text, int category);
    void Detach();

    std::unique_ptr<Sink> sink_;
    LogModel* model_;
    QListView* list_;
    QMenu* edit_;
    QLabel* status_[2];
    QAction* pause_ = nullptr;
    LogSink* previous_ = nullptr; // a sink that was attached before (--log), put back on close
    bool attached_ = false;
};

} // namespace sievo
