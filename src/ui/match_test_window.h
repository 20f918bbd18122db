#pragma once
// The match test window: one at a time, modeless, tied to an editor's fields. Its runs go to a
// worker thread, so a long profile or a prompting command ($ALERT) leaves the window alive.

#include "match/match_test.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <thread>

class QPlainTextEdit;
class QPushButton;
class QSplitter;

namespace sievo {

inline constexpr int kSlotMatchTest = 5;
inline constexpr int kSlotMatchPanes = 6; // the sample's, then the result's (7)
inline constexpr int kMatchTestMinWidth = 320;
inline constexpr const char* kMatchTestUntitled = "Testing Matching Expression";

// The editor fields a test reads: QLineEdit or QPlainTextEdit; a null replacement or bounds
// field is absent. limit is the web editor's byte limit field, used with bounds.
struct MatchTestSources {
    QWidget* expression = nullptr;
    QWidget* replacement = nullptr;
    QWidget* bounds = nullptr;
    QWidget* limit = nullptr;
};

class MatchTestWindow : public QDialog {
public:
    MatchTestWindow(const MatchTestSources& sources, const QString& title);
    ~MatchTestWindow() override;

    // Test (profile false) or Profile.
    void Run(bool profile);
    bool Running() const { return running_; }
    void done(int r) override;

private:
    void Finished(const MatchTestResult& r);
    void SaveSample();

    QPointer<QWidget> expression_, replacement_, bounds_, limit_;
    QPlainTextEdit *sample_, *result_;
    QSplitter* panes_;
    QPushButton *test_, *profile_;
    int runs_ = 0;
    bool running_ = false;
    bool close_after_run_ = false;
    std::thread worker_;
};

// Opens the window, or brings the open one forward (its fields stay as they are).
MatchTestWindow* MatchTestOpen(const MatchTestSources& sources, const QString& title);
MatchTestWindow* MatchTestCurrent();
void MatchTestClose();

} // namespace sievo
