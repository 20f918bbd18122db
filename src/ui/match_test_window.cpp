#include "ui/match_test_window.h"

#include "filters/blocklist.h"
#include "platform/ui_seam.h"
#include "ui/help_key.h"
#include "ui/skin.h"
#include "ui/window_sizing.h"
#include "ui/window_slot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sievo {

namespace {

constexpr int kTitleSourceMax = 127;

// Becomes null by itself when the window is deleted. A window hidden until its run ends is still
// non-null, so callers also look at isHidden().
QPointer<MatchTestWindow> gOpen;
// The sample outlives the window: the next opening shows it again.
QString& Sample() {
    static QString sample = kMatchTestSampleHint;
    return sample;
}

// A null widget, such as a field whose editor has gone, and a widget of another class both read as
// an empty string.
std::string TextOf(const QWidget* w) {
    if (auto* line = qobject_cast<const QLineEdit*>(w)) return line->text().toStdString();
    if (auto* text = qobject_cast<const QPlainTextEdit*>(w)) return text->toPlainText().toStdString();
    return {};
}

} // namespace

// No owner: closing the editor must not destroy the window while a run waits for a prompt.
MatchTestWindow::MatchTestWindow(const MatchTestSources& sources, const QString& title)
    : expression_(sources.expression), replacement_(sources.replacement), bounds_(sources.bounds),
      limit_(sources.limit) {
    setObjectName("c157");
    ApplySkin(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(title.isEmpty() ? QString(kMatchTestUntitled)
                                   : QString("Testing: %1").arg(title.left(kTitleSourceMax)));
    auto* column = new QVBoxLayout(this);
    sample_ = new QPlainTextEdit(Sample());
    sample_->setObjectName("c1092");
    result_ = new QPlainTextEdit(kMatchTestResultHint);
    result_->setObjectName("c1093");
    result_->setReadOnly(true); // still selectable and copyable
    for (QPlainTextEdit* e : {sample_, result_})
        e->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    panes_ = new PaneSplitter(sample_, result_, false);
    column->addWidget(panes_, 1);

    auto* box = new QDialogButtonBox;
    test_ = box->addButton("&Test", QDialogButtonBox::ActionRole);
    test_->setObjectName("c1094");
    profile_ = box->addButton("&Profile", QDialogButtonBox::ActionRole);
    profile_->setObjectName("c1095");
    QPushButton* done = box->addButton("&Done", QDialogButtonBox::RejectRole);
    done->setObjectName("c2");
    connect(test_, &QPushButton::clicked, this, [this] { Run(false); });
    connect(profile_, &QPushButton::clicked, this, [this] { Run(true); });
    connect(done, &QPushButton::clicked, this, &QDialog::reject);
    column->addWidget(box);
    resize(420, 340);
    setMinimumWidth(kMatchTestMinWidth);
    SlotRestore(this, kSlotMatchTest, false);
    SlotRestorePanes(panes_, kSlotMatchPanes);
    AddHelpKey(this, "Matching Test Window");
}

MatchTestWindow::~MatchTestWindow() {
    // A run still waiting for a prompt is answered when the desktop shuts down.
    if (worker_.joinable()) worker_.join();
}

void MatchTestWindow::SaveSample() {
    Sample() = sample_->toPlainText();
}

void MatchTestWindow::Run(bool profile) {
    if (running_) return;
    SaveSample();
    MatchTestFields f;
    f.expression = TextOf(expression_);
    // Tells an absent field from an empty one; a field destroyed since the window opened counts as
    // absent too.
    f.has_replacement = replacement_ != nullptr;
    f.replacement = TextOf(replacement_);
    f.has_bounds = bounds_ != nullptr;
    f.bounds = TextOf(bounds_);
    // atoi reads leading digits: "12x" gives 12, an empty field 0.
    if (limit_) f.limit = std::atoi(TextOf(limit_).c_str());
    f.profile = profile;
    (void)ReloadBlockfilesIfIdle(); // best-effort
    running_ = true;
    test_->setEnabled(false);
    profile_->setEnabled(false);
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (worker_.joinable()) worker_.join();
    // The worker gets its own copy, because closing the window meanwhile rewrites Sample().
    const std::string sample = Sample().toStdString();
    const int run = ++runs_;
    QPointer<MatchTestWindow> self(this);
    worker_ = std::thread([self, f, sample, run] {
        MatchTestResult r = MatchTestRun(f, sample, run);
        // The window is read on the UI thread only.
        QMetaObject::invokeMethod(
            qApp,
            [self, r] {
                // Posted to qApp, not to the window: if the window was deleted before this call
                // runs, self is null and the result is dropped.
                if (self) self->Finished(r);
            },
            Qt::QueuedConnection);
    });
}

void MatchTestWindow::Finished(const MatchTestResult& r) {
    if (worker_.joinable()) worker_.join();
    running_ = false;
    test_->setEnabled(true);
    profile_->setEnabled(true);
    // Calls the base version directly: the override already saved the sample and place when it hid
    // the window.
    if (close_after_run_) return (void)QDialog::done(Rejected);
    switch (r.outcome) {
    case MatchTestOutcome::Shown:
        result_->setPlainText(QString::fromStdString(r.text));
        return;
    case MatchTestOutcome::NoSample:
        return;
    case MatchTestOutcome::NoExpression:
        break;
    case MatchTestOutcome::ExpressionError:
    case MatchTestOutcome::BoundsError: {
        QPointer<QWidget> faulty = r.outcome == MatchTestOutcome::BoundsError ? bounds_ : expression_;
        (void)UiAsk(kMatchTestErrorTitle, kMatchTestErrorText, MsgIcon::Warning, {}, 0); // reported
        if (faulty) faulty->setFocus();
        break;
    }
    }
    done(Rejected);
}

void MatchTestWindow::done(int r) {
    SaveSample();
    SlotSave(this, kSlotMatchTest);
    SlotSavePanes(panes_, kSlotMatchPanes);
    // A run in progress ends first; the window goes when it reports.
    if (running_) {
        close_after_run_ = true;
        hide();
        return;
    }
    QDialog::done(r);
}

MatchTestWindow* MatchTestOpen(const MatchTestSources& sources, const QString& title) {
    if (gOpen && !gOpen->isHidden()) {
        gOpen->raise();
        gOpen->activateWindow();
        return gOpen;
    }
    // Also reached while an older window is hidden and waiting for its run; that one deletes
    // itself later, and gOpen moves to the new one.
    gOpen = new MatchTestWindow(sources, title);
    gOpen->show();
    return gOpen;
}

MatchTestWindow* MatchTestCurrent() {
    return gOpen && !gOpen->isHidden() ? gOpen.data() : nullptr;
}

void MatchTestClose() {
    if (gOpen) gOpen->done(QDialog::Rejected);
}

} // namespace sievo
