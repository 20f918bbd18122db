#include "ui/proxy_selector.h"

#include "platform/ui_seam.h"
#include "startup/run_command.h"
#include "ui/qt_ui.h"
#include "ui/skin.h"
#include "ui/window_slot.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace sievo {

namespace {

constexpr int kCountFieldMax = 5;

// Auto-default is off so that Enter goes to the button made default, not to whichever has the
// focus. The object name is how LockControls finds a button later.
QPushButton* Button(int id, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString("c%1").arg(id));
    b->setAutoDefault(false);
    return b;
}

// Red is in the low byte: 0x0000FF is red, 0xFF0000 blue.
QColor StatusColour(std::uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

void Help(QDialog* d) {
    auto* help = new QAction(d);
    help->setObjectName("cmdF1");
    help->setShortcut(QKeySequence::HelpContents);
    QObject::connect(help, &QAction::triggered, d, [] { ShowHelp("External Proxy Dialog"); });
    d->addAction(help);
}

} // namespace

// The test threads' messages, shown on the UI thread in the order they were given. The dialog
// outlives the threads (its destructor ends and joins them), so posting to it is safe.
class ProxySelector::TestStatus : public ProxyTestStatus {
public:
    explicit TestStatus(ProxySelector* d) : d_(d) {}
    void Show(const char* text, std::uint32_t colour) override {
        // Copied because the caller's buffer may be gone when the queued call runs; null becomes
        // an empty message.
        std::string t = text ? text : "";
        QMetaObject::invokeMethod(
            d_,
            [d = d_, t, colour] {
                d->Show({nullptr, t.c_str(), colour});
            },
            Qt::QueuedConnection);
    }

private:
    ProxySelector* d_;
};

ProxySelector::ProxySelector(QWidget* parent) : QDialog(parent), saved_(ProxySelectorOpen()) {
    setObjectName("c116");
    ApplySkin(this);
    setWindowTitle(kProxySelectorTitle);
    auto* column = new QVBoxLayout(this);
    entries_ = new QComboBox;
    entries_->setObjectName("c1504");
    entries_->setEditable(true);
    entries_->setInsertPolicy(QComboBox::NoInsert);
    entries_->lineEdit()->setMaxLength(int(ProxyEntryTextMax));
    entries_->setMinimumWidth(360);
    entries_->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(entries_->lineEdit(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        QAction* clear = menu.addAction("Clear &Proxy list", [this] { Clear(); });
        clear->setObjectName("c1004");
        QAction* remove = menu.addAction("&Remove proxy from list", [this] { Remove(); });
        remove->setObjectName("c1006");
        remove->setEnabled(Selected() != nullptr);
        QAction* options = menu.addAction("&Advanced Proxy settings", [this] { Options(); });
        options->setObjectName("c1005");
        menu.exec(entries_->lineEdit()->mapToGlobal(at));
    });
    column->addWidget(entries_);

    status_ = new QLabel;
    status_->setObjectName("c1505");
    status_->setAlignment(Qt::AlignCenter);
    status_->setMinimumHeight(22);
    status_->setFrameShape(QFrame::Panel);
    status_->setFrameShadow(QFrame::Sunken);
    Show({});
    column->addWidget(status_);

    auto* row = new QHBoxLayout;
    auto* add = Button(1503, "&New");
    connect(add, &QPushButton::clicked, this, [this] {
        NewProxyDialog d(this);
        if (d.exec() == QDialog::Accepted) AddLines(d.Text()->toPlainText());
    });
    auto* test = Button(1506, "Test");
    connect(test, &QPushButton::clicked, this, [this] { TestOrAbort(); });
    auto* apply = Button(1501, "&Apply");
    connect(apply, &QPushButton::clicked, this, [this] {
        Apply();
        if (!Testing()) accept();
    });
    auto* ok = Button(1, "&OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] {
        ProxyRef at = Selected();
        QString shown = at ? QString::fromStdString(FormatProxyEntry(*at)) : QString();
        if (entries_->currentText() != shown) {
            EditSelected(); // a pending edit is applied; the dialog stays
            return;
        }
        Apply();
        if (!Testing()) accept();
    });
    auto* cancel = Button(1502, "&Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QPushButton* b : {add, test, apply, ok, cancel})
        row->addWidget(b);
    column->addLayout(row);
    Help(this);

    Fill(CurrentProxy());
    SlotRestore(this, kSlotProxySelector, true);
}

ProxyRef ProxySelector::Selected() const {
    int i = entries_->currentIndex();
    if (i < 0 || i >= int(shown_.size())) return nullptr;
    // A text typed over the row does not unselect it; an emptied field does.
    return shown_[size_t(i)];
}

// Rebuilds rows and shown_ in step, leaving deleted entries out of both: A, B (deleted), C become
// row 0 for A and row 1 for C.
void ProxySelector::Fill(const ProxyRef& select) {
    shown_.clear();
    entries_->clear();
    for (const ProxyRef& e : ProxyListSnapshot()->entries) {
        if (e->Has(ProxyMarks::Deleted)) continue;
        shown_.push_back(e);
        entries_->addItem(QString::fromStdString(FormatProxyEntry(*e)));
        if (e == select) entries_->setCurrentIndex(entries_->count() - 1);
    }
    // A combo box filled from empty selects its first row by itself, so having no selection must
    // be set explicitly.
    if (!select) {
        entries_->setCurrentIndex(-1);
        entries_->setEditText({});
    }
}

void ProxySelector::Show(const ProxyEditResult& r) {
    QColor text = r.status ? StatusColour(r.colour) : Qt::black;
    status_->setText(r.status ? QString(r.status).trimmed() : QString());
    status_->setStyleSheet(
        QString("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 blue, "
                "stop:1 red); color: %1; font-weight: bold; }")
            .arg(text.name()));
}

void ProxySelector::AddLines(const QString& text) {
    QStringList lines = text.split('\n');
    ProxyEditResult last;
    // Several lines are taken from the last to the first.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        QString one = line->trimmed();
        if (one.isEmpty()) continue;
        ProxyEditResult r = ProxySelectorAdd(one.left(int(ProxyEntryTextMax)).toStdString());
        if (!r.status) break; // a line that does not parse drops the rest
        last = r;
    }
    Fill(last.entry ? last.entry : Selected());
    if (last.status) Show(last);
}

void ProxySelector::EditSelected() {
    ProxyEditResult r = ProxySelectorChange(Selected(), entries_->currentText().toStdString());
    Fill(r.entry);
    Show(r);
}

void ProxySelector::Remove() {
    ProxyRef at = Selected();
    if (!at) return;
    Show(ProxySelectorRemove(at));
    // Selecting nothing also empties the field, so OK sees no pending edit afterwards.
    Fill(nullptr);
}

void ProxySelector::Clear() {
    Show(ProxySelectorClear());
    Fill(nullptr);
}

void ProxySelector::Options() {
    ProxyOptionsDialog d(this);
    (void)d.exec(); // optional
}

void ProxySelector::Apply() {
    ProxySelectorApply(Selected());
}

// Escape and the close box get here even while Cancel is greyed; the saved state is handed back in
// either case.
void ProxySelector::reject() {
    ProxySelectorCancel(saved_);
    if (!Testing()) QDialog::reject(); // a running test keeps the dialog open
}

// The thread uses this object and test_status_, so it must end before the members go. Stopping
// first keeps the join from waiting for a full test; a TestEnded still queued is dropped by Qt
// along with the object.
ProxySelector::~ProxySelector() {
    if (!tester_.joinable()) return;
    StopProxyTest(true);
    tester_.join();
}

void ProxySelector::LockControls(bool testing) {
    for (int id : {1501, 1502, 1503})
        findChild<QPushButton*>(QString("c%1").arg(id))->setEnabled(!testing);
    entries_->setEnabled(!testing);
    findChild<QPushButton*>("c1506")->setText(testing ? "Abort" : "Test");
}

// One button does both jobs. An abort only asks the test to stop; the controls are unlocked later,
// when TestEnded arrives.
void ProxySelector::TestOrAbort() {
    if (Testing()) {
        // Makes TestEnded treat the run as aborted even if its result is not negative.
        aborted_ = true;
        StopProxyTest(true);
        return;
    }
    aborted_ = false;
    ProxyRef entry = Selected();
    if (!entry) return;
    if (ProxyOptions() & ProxyOption::OpenLog)
        if (QtUi* ui = CurrentQtUi()) (void)ui->OpenLog(); // optional
    LockControls(true);
    if (!test_status_) test_status_ = std::make_unique<TestStatus>(this);
    // Entry and port are copied, so the worker does not read the dialog's selection. TestEnded is
    // posted after ProxyTest returns, behind the messages already queued.
    tester_ = std::thread([this, entry, port = test_port_] {
        int result = ProxyTest(test_status_.get(), entry, port);
        QMetaObject::invokeMethod(
            this, [this, result] { TestEnded(result); }, Qt::QueuedConnection);
    });
}

// With three rows and row 1 tested, next is 2 and row 2 can follow; after row 2, next is 3 and the
// chain ends without wrapping round. The controls stay locked between tests of a chain.
void ProxySelector::TestEnded(int result) {
    // Must come before TestOrAbort assigns a new thread to tester_, which may not be joinable
    // then.
    if (tester_.joinable()) tester_.join();
    bool aborted = aborted_ || result < 0;
    int next = entries_->currentIndex() + 1;
    if (ProxyTestChainsOn(result, aborted) && next < entries_->count()) {
        entries_->setCurrentIndex(next);
        TestOrAbort();
        return;
    }
    LockControls(false);
}

void ProxySelector::done(int r) {
    SlotSave(this, kSlotProxySelector);
    QDialog::done(r);
}

NewProxyDialog::NewProxyDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("c117");
    ApplySkin(this);
    setWindowTitle(kNewProxyTitle);
    auto* column = new QVBoxLayout(this);
    text_ = new QPlainTextEdit;
    text_->setObjectName("c1033");
    column->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = Button(1, "&OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = Button(2, "&Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    column->addLayout(row);
    Help(this);
    resize(360, 160);
}

ProxyOptionsDialog::ProxyOptionsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("c158");
    ApplySkin(this);
    setWindowTitle(kProxyOptionsTitle);
    const std::uint32_t options = ProxyOptions();
    auto* column = new QVBoxLayout(this);
    auto box = [&](int id, const char* text, std::uint32_t bit) {
        auto* b = new QCheckBox(text);
        b->setObjectName(QString("c%1").arg(id));
        b->setChecked((options & bit) != 0);
        return b;
    };
    QCheckBox* rotate = box(1085, "Rotate Proxy every", ProxyOption::Rotate);
    count_ = new QLineEdit(QString::number(RotateCount()));
    count_->setObjectName("c1096");
    count_->setMaxLength(kCountFieldMax);
    count_->setMaximumWidth(60);
    count_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), count_));
    auto* every = new QHBoxLayout;
    every->addWidget(rotate);
    every->addWidget(count_);
    every->addWidget(new QLabel("Connections"));
    every->addStretch(1);
    column->addLayout(every);
    QCheckBox* random = box(1097, "Randomize Rotation", ProxyOption::Random);
    column->addWidget(random);
    column->addWidget(box(1107, "Test next  proxy after successful test", ProxyOption::TestNextOnSuccess));
    column->addWidget(box(1108, "Test next proxy after failed test", ProxyOption::TestNextOnFailure));
    column->addWidget(box(1153, "Open Log window for proxy tests", ProxyOption::OpenLog));
    QCheckBox* auth = box(1150, "Send username and password to proxy", ProxyOption::ProxyAuth);
    column->addWidget(auth);
    std::string user, password;
    (void)ProxyLogin(&user, &password); // optional: empty fields without a credential
    user_ = new QLineEdit(QString::fromStdString(user));
    user_->setObjectName("c1151");
    password_ = new QLineEdit(QString::fromStdString(password));
    password_->setObjectName("c1152");
    password_->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {user_, password_})
        e->setMaxLength(int(ProxyLoginPartMax));
    auto* form = new QFormLayout;
    form->addRow("Username:", user_);
    form->addRow("Password:", password_);
    column->addLayout(form);
    auto follow = [=, this] {
        count_->setEnabled(rotate->isChecked());
        random->setEnabled(rotate->isChecked());
        user_->setEnabled(auth->isChecked());
        password_->setEnabled(auth->isChecked());
    };
    connect(rotate, &QCheckBox::toggled, this, follow);
    connect(auth, &QCheckBox::toggled, this, follow);
    follow();

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = Button(1, "&OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ProxyOptionsDialog::accept);
    auto* cancel = Button(2, "&Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    column->addLayout(row);
    Help(this);
}

// The login is stored before the options because its failure changes them; the other settings are
// still passed on and the dialog closes.
void ProxyOptionsDialog::accept() {
    const std::pair<const char*, std::uint32_t> bits[] = {{"c1085", ProxyOption::Rotate},
                                                          {"c1097", ProxyOption::Random},
                                                          {"c1107", ProxyOption::TestNextOnSuccess},
                                                          {"c1108", ProxyOption::TestNextOnFailure},
                                                          {"c1153", ProxyOption::OpenLog},
                                                          {"c1150", ProxyOption::ProxyAuth}};
    // Each of the six bits lands in exactly one mask: with only Rotate ticked, set is Rotate and
    // clear holds the other five. Options not in the table are in neither.
    std::uint32_t set = 0, clear = 0;
    for (auto [name, bit] : bits)
        (findChild<QCheckBox*>(name)->isChecked() ? set : clear) |= bit;
    // The credential goes to the protected store only; a failure is told without it.
    std::string why;
    if (!SetProxyLogin(user_->text().toStdString(), password_->text().toStdString(), &why)) {
        set &= ~ProxyOption::ProxyAuth;
        clear |= ProxyOption::ProxyAuth;
        AppErrorBox(why);
    }
    ChangeProxyOptions(set, clear);
    // Five digits at most, so toInt() cannot overflow; "0" is passed on as 0.
    if (!count_->text().isEmpty()) SetRotateCount(count_->text().toInt());
    QDialog::accept();
}

void RunProxySelector(QWidget* parent) {
    ProxySelector d(parent);
    (void)d.exec(); // optional
}

} // namespace sievo
