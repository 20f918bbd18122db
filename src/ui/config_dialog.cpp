#include "ui/config_dialog.h"

#include "core/app_state.h"
#include "platform/lock_table.h"
#include "platform/program_folder.h"
#include "platform/ui_seam.h"
#include "startup/run_command.h"
#include "text/config_lines.h"
#include "transport/ssl_lib.h"
#include "ui/field_menu.h"
#include "ui/skin.h"
#include "ui/texture.h"
#include "ui/texture_choice.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>

namespace sievo {

namespace {

constexpr int kAutoRunMax = 1024;
constexpr int kBypassMax = 4096;
constexpr int kPortFieldMax = 5;
constexpr int kTimeoutFieldMax = 6;
constexpr int kNameColumnWidth = 60;
constexpr int kFileColumnWidth = 190;

// Range addresses take digits and dots only, the listen address IPv6 too (with or without
// brackets); list names every character above the blank.
const QRegularExpression kAddressChars("[0-9.]*");
const QRegularExpression kListenAddressChars("[0-9a-fA-F.:\\[\\]]*");
const QRegularExpression kListNameChars("[^\\x00-\\x20]*");

// Only the first character counts: "1" or "yes" means missing, while an unset or empty variable,
// "0" or "01" does not.
bool SslMissing() {
    const char* v = std::getenv(kSslMissingEnv);
    return v && *v && *v != '0';
}

QLabel* PageTitle(QVBoxLayout* column, const char* text) {
    auto* title = new QLabel(text);
    title->setObjectName("c1116");
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    return title;
}

// Text given to the constructor leaves isModified false, so Gather can tell the user's edits from
// loaded values. Text longer than max is cut when the limit is set.
QLineEdit* Field(int id, int max, const QString& text) {
    auto* e = new QLineEdit(text);
    e->setObjectName(QString("c%1").arg(id));
    e->setMaxLength(max);
    return e;
}

QPushButton* Button(int id, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString("c%1").arg(id));
    // Push buttons in a dialog are auto-default otherwise, and Enter could then press the focused
    // one instead of OK.
    b->setAutoDefault(false);
    return b;
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// The name editor of the blocklist table refuses blanks and control characters.
class ListNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o,
                          const QModelIndex& i) const override {
        QWidget* w = QStyledItemDelegate::createEditor(parent, o, i);
        // The cast guards against an editor that is not a line edit, which is then returned
        // unchanged. The validator belongs to the editor and goes with it.
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            e->setObjectName("cListName");
            e->setValidator(new QRegularExpressionValidator(kListNameChars, e));
        }
        return w;
    }
};

} // namespace

ConfigDialog::ConfigDialog(QWidget* parent) : QDialog(parent), start_(ConfigPagesFromSettings()) {
    setObjectName("c131");
    ApplySkin(this);
    setWindowTitle(kConfigDialogTitle);
    auto* column = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    tabs_->setObjectName("c1108");
    tabs_->addTab(VisualsPage(), "Visuals");
    tabs_->addTab(StartupPage(), "Startup");
    tabs_->addTab(AccessPage(), "Access");
    tabs_->addTab(BlockfilePage(), "Blockfile");
    tabs_->addTab(HttpPage(), "HTTP");
    column->addWidget(tabs_);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = Button(1, "OK");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ConfigDialog::accept);
    auto* cancel = Button(2, "Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(ok);
    row->addWidget(cancel);
    column->addLayout(row);

    auto* help = new QAction(this);
    help->setObjectName("cmdF1");
    help->setShortcut(QKeySequence::HelpContents);
    connect(help, &QAction::triggered, this, [] { ShowHelp("Configuration Dialog"); });
    addAction(help);
    Follow();
}

// Creates the box, sets it from start_ and registers it for Switch and Gather. The caller still
// has to put it in a layout.
QCheckBox* ConfigDialog::AddSwitch(QWidget* page, uint32_t bit, int id, const char* text) {
    auto* box = new QCheckBox(text, page);
    box->setObjectName(QString("c%1").arg(id));
    box->setChecked((start_.checked & bit) != 0);
    // clicked comes from the user and not from setChecked, so code that changes a box must call
    // Follow itself where other widgets depend on it.
    connect(box, &QCheckBox::clicked, this, [this] { Follow(); });
    switches_.emplace_back(bit, box);
    return box;
}

// Null for a bit that no page registered. Follow and SslClicked use the result unchecked, so the
// bits they name must keep their boxes.
QAbstractButton* ConfigDialog::Switch(uint32_t bit) const {
    for (auto [b, box] : switches_)
        if (b == bit) return box;
    return nullptr;
}

QWidget* ConfigDialog::VisualsPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    PageTitle(column, "Program Visuals");
    const struct {
        int texture, id;
        const char* text;
    } kSwatches[] = {{kTexBack, 1064, "Background"},
                     {kTexInset, 1073, "Inset"},
                     {kTexFace1, 1065, "Face One"},
                     {kTexFace2, 1066, "Face Two"}};
    auto* grid = new QGridLayout;
    int n = 0;
    for (const auto& s : kSwatches) {
        auto* swatch = new TextureSwatch(s.texture, s.id, s.text);
        connect(swatch, &QAbstractButton::clicked, this, [this, t = s.texture] { ChooseTexture(t); });
        grid->addWidget(swatch, n / 2, n % 2);
        ++n;
    }
    QPushButton* buttons = Button(1067, "Buttons");
    connect(buttons, &QPushButton::clicked, this, [this] { ChooseTexture(kTexButton); });
    grid->addWidget(buttons, 2, 0, 1, 2);
    column->addLayout(grid);
    QCheckBox* none = AddSwitch(page, kSfNoTextures, 1069, "Don't use textures");
    QCheckBox* force = AddSwitch(page, kSfForceTextures, 1070, "Always use textures");
    connect(none, &QCheckBox::toggled, force, [force](bool on) {
        if (on) force->setChecked(false);
    });
    connect(force, &QCheckBox::toggled, none, [none](bool on) {
        if (on) none->setChecked(false);
    });
    column->addWidget(none);
    column->addWidget(force);
    column->addStretch(1);
    return page;
}

QWidget* ConfigDialog::StartupPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    PageTitle(column, "Startup and Autorun Settings");
    auto* run = new QHBoxLayout;
    run->addWidget(AddSwitch(page, kSfEnableAutoRun, 1084, "Run entry below when Sievomat starts"));
    run->addStretch(1);
    auto* find = Button(1034, "Find");
    run->addWidget(find);
    column->addLayout(run);
    autorun_ = Field(1083, kAutoRunMax, Q(start_.autorun));
    connect(autorun_, &QLineEdit::textChanged, this, [this] { Follow(); });
    column->addWidget(autorun_);
    column->addWidget(new QLabel("(Enter either a program or URL to run)"));
    connect(find, &QPushButton::clicked, this, [this] {
        // The chooser starts at the present entry only if that is an existing file; a URL gives an
        // empty start path.
        QString start = QFileInfo(autorun_->text()).isFile() ? autorun_->text() : QString();
        QString chosen = QFileDialog::getOpenFileName(this, "Choose a program to run automatically", start,
                                                      "Program Files (*)");
        if (chosen.isEmpty()) return;
        autorun_->setText(chosen);
        // setText resets the modified mark, so it is set by hand; without it Gather would report a
        // file picked here as unedited.
        autorun_->setModified(true);
    });
    column->addWidget(AddSwitch(page, kSfSysTray, 1085, "Run Sievomat as a system tray icon"));
    column->addWidget(new QLabel("Bypass any URLs that match this expression"));
    bypass_ = Field(1143, kBypassMax, Q(start_.bypass));
    AttachFieldMenu(bypass_, kEntryBlocklists);
    column->addWidget(bypass_);
    column->addStretch(1);
    return page;
}

QWidget* ConfigDialog::AccessPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    PageTitle(column, "Security and Access");
    only_here_ = new QRadioButton("Limit access to only this PC");
    only_here_->setObjectName("c1120");
    column->addWidget(only_here_);
    range_ = new QRadioButton("Allow access to the following IP address range");
    range_->setObjectName("c1121");
    range_->setChecked((start_.checked & kSfPromiscuous) != 0);
    // Needed because unchecking range_ does not pick the other button; without it neither would be
    // chosen when the bit is clear.
    only_here_->setChecked(!range_->isChecked());
    // One bit stands for the pair: range_ checked sets it, only_here_ checked leaves it clear, so
    // only_here_ is not registered.
    switches_.emplace_back(kSfPromiscuous, range_);
    connect(range_, &QRadioButton::toggled, this, [this] { Follow(); });
    column->addWidget(range_);
    auto* form = new QFormLayout;
    from_ = Field(1118, kAccessFieldMax, Q(start_.access_from));
    to_ = Field(1119, kAccessFieldMax, Q(start_.access_to));
    // Limits the characters, not the form: "999.1" can be typed here as well.
    for (QLineEdit* e : {from_, to_})
        e->setValidator(new QRegularExpressionValidator(kAddressChars, e));
    form->addRow("From:", from_);
    form->addRow("To:", to_);
    column->addLayout(form);
    column->addWidget(new QLabel("Prefix all URL commands with:"));
    prefix_ = Field(1159, kUCPrefixFieldMax, Q(start_.prefix));
    column->addWidget(prefix_);
    column->addWidget(AddSwitch(page, kSfNoCmdURL, 1152, "Disable URL based Sievomat commands"));
    column->addStretch(1);
    return page;
}

QWidget* ConfigDialog::BlockfilePage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    PageTitle(column, "Block List Configuration");
    lists_ = new QTreeWidget;
    lists_->setObjectName("c1148");
    lists_->setHeaderLabels({"List Name", "List Filename"});
    lists_->setRootIsDecorated(false);
    lists_->setSelectionMode(QAbstractItemView::SingleSelection);
    lists_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    lists_->setItemDelegateForColumn(0, new ListNameDelegate(lists_));
    lists_->header()->resizeSection(0, kNameColumnWidth);
    lists_->header()->resizeSection(1, kFileColumnWidth);
    for (const BlockListRow& row : start_.blocklists) {
        auto* item = new QTreeWidgetItem(lists_, {Q(row.name), Q(row.file)});
        // The flag holds for the whole row, so the filename can be edited in place too, without
        // the name column's validator.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    lists_->setSortingEnabled(true);
    lists_->sortByColumn(0, Qt::AscendingOrder);
    connect(lists_, &QTreeWidget::itemSelectionChanged, this, [this] { Follow(); });
    // Connected after the rows are filled in, since setFlags emits itemChanged and would mark the
    // lists as changed before the user did anything.
    connect(lists_, &QTreeWidget::itemChanged, this, [this] { lists_changed_ = true; });
    column->addWidget(lists_);

    auto* row = new QHBoxLayout;
    auto* add = Button(1034, "&Add");
    auto* del = Button(1145, "&Delete");
    auto* edit = Button(1146, "&Edit");
    auto* file = Button(1147, "&File");
    for (QPushButton* b : {add, del, edit, file})
        row->addWidget(b);
    connect(add, &QPushButton::clicked, this, [this] {
        QString chosen = ChooseBlockListPath();
        if (!chosen.isEmpty()) AddBlockList(chosen);
    });
    connect(del, &QPushButton::clicked, this, [this] { DeleteBlockList(); });
    connect(edit, &QPushButton::clicked, this, [this] {
        QTreeWidgetItem* item = lists_->currentItem();
        if (!item) return;
        (void)Ui().OpenDocument(ProgramPath(item->text(1).toStdString())); // optional
        // The rows stay the same, but the file's content may not, so Gather has to report a
        // change.
        lists_changed_ = true;
    });
    connect(file, &QPushButton::clicked, this, [this] {
        QString chosen = ChooseBlockListPath();
        if (!chosen.isEmpty()) ChooseBlockListFile(chosen);
    });
    column->addLayout(row);
    return page;
}

QWidget* ConfigDialog::HttpPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    PageTitle(column, "Proxy Protocol Settings");
    auto* form = new QFormLayout;
    port_ = Field(1068, kPortFieldMax, Q(start_.port));
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), port_));
    port_->setMaximumWidth(80);
    form->addRow("Sievomat's proxy port number:", port_);
    listen_ = Field(1170, kListenAddressFieldMax, Q(start_.listen_address));
    listen_->setValidator(new QRegularExpressionValidator(kListenAddressChars, listen_));
    form->addRow("Listen address:", listen_);
    auto* persist = new QHBoxLayout;
    QCheckBox* keep = AddSwitch(page, kSfCloseLocal, 1162, "Local connections persist for:");
    timeout_ = Field(1163, kTimeoutFieldMax, Q(start_.timeout));
    timeout_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), timeout_));
    timeout_->setMaximumWidth(80);
    persist->addWidget(keep);
    persist->addWidget(timeout_);
    persist->addWidget(new QLabel("Seconds"));
    persist->addStretch(1);
    column->addLayout(form);
    column->addLayout(persist);
    column->addWidget(AddSwitch(page, kSfLowHTTP, 1086, "Send only HTTP/1.0 requests"));
    QCheckBox* ssl = AddSwitch(page, kSfUseSSLeay, 1085, "Use SSLeay/OpenSSL to filter secure pages");
    if (SslMissing()) {
        ssl->setChecked(false);
        ssl->setEnabled(false);
    }
    connect(ssl, &QCheckBox::clicked, this, [this](bool on) { SslClicked(on); });
    column->addWidget(ssl);
    column->addStretch(1);
    return page;
}

// Tries the libraries at the click and not at OK. After a failure the box stays unchecked and
// disabled for as long as this dialog is open. setChecked does not emit clicked, so this handler
// is not entered again.
void ConfigDialog::SslClicked(bool on) {
    if (!on) return;
    // The libraries load now; when they cannot, the SSL layer has said why.
    if (SslMissing() || !SslInit()) {
        QAbstractButton* ssl = Switch(kSfUseSSLeay);
        ssl->setChecked(false);
        ssl->setEnabled(false);
    }
}

// Brings the enabled states in line with the entries. Disabling does not change a value: Gather
// still reads a disabled box or field, so an access range typed earlier is handed over even when
// access is limited to this PC.
void ConfigDialog::Follow() {
    Switch(kSfEnableAutoRun)->setEnabled(!autorun_->text().isEmpty());
    bool range = range_->isChecked();
    from_->setEnabled(range);
    to_->setEnabled(range);
    timeout_->setEnabled(Switch(kSfCloseLocal)->isChecked());
    // Both tests are needed, because Qt can have a current item that is not selected. The button
    // handlers work on the current item.
    bool selected = lists_->currentItem() && lists_->currentItem()->isSelected();
    // Looked up by object name, which works because these three ids are used once each in the
    // dialog. Others are not: c1034 names both Find and Add.
    for (int id : {1145, 1146, 1147})
        findChild<QPushButton*>(QString("c%1").arg(id))->setEnabled(selected);
}

// Opens at the current row's file if there is one. Returns an empty string when the user cancels,
// which the callers take as nothing to do.
QString ConfigDialog::ChooseBlockListPath() const {
    QTreeWidgetItem* item = lists_->currentItem();
    QString start = item ? Q(ProgramPath(item->text(1).toStdString())) : QString();
    return QFileDialog::getOpenFileName(const_cast<ConfigDialog*>(this), "Choose a Blocklist file", start,
                                        "Block Lists (*.txt);;Anything (*)");
}

void ConfigDialog::AddBlockList(const QString& file) {
    std::string shown = file.toStdString();
    ShortenProgramPath(shown, ProgramFolder());
    // Sorting is off while the row goes in and on again before the editor opens, so the row has
    // reached its sorted place by then. The item pointer stays valid when rows move.
    lists_->setSortingEnabled(false);
    auto* item = new QTreeWidgetItem(lists_, {kNewBlockListName, Q(shown)});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    lists_->setSortingEnabled(true);
    lists_->setCurrentItem(item);
    lists_->editItem(item, 0);
    lists_changed_ = true;
    Follow();
}

void ConfigDialog::DeleteBlockList() {
    // Deleting an item takes it out of the tree, and deleting null does nothing. The blocklist
    // file itself is not touched here.
    delete lists_->currentItem();
    lists_changed_ = true;
    Follow();
}

void ConfigDialog::ChooseBlockListFile(const QString& file) {
    QTreeWidgetItem* item = lists_->currentItem();
    if (!item) return;
    std::string shown = file.toStdString();
    ShortenProgramPath(shown, ProgramFolder());
    item->setText(1, Q(shown));
    // Set by hand because setText emits no itemChanged when the same filename is chosen again.
    lists_changed_ = true;
}

ConfigPages ConfigDialog::Gather() const {
    ConfigPages p;
    p.blocklists_changed = lists_changed_;
    for (int i = 0; i < lists_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lists_->topLevelItem(i);
        p.blocklists.push_back({item->text(0).toStdString(), item->text(1).toStdString()});
    }
    for (auto [bit, box] : switches_)
        if (box->isChecked()) p.checked |= bit;
    p.port = port_->text().toStdString();
    p.listen_address = listen_->text().toStdString();
    p.timeout = timeout_->text().toStdString();
    p.autorun_modified = autorun_->isModified();
    p.autorun = autorun_->text().toStdString();
    p.bypass_modified = bypass_->isModified();
    p.bypass = bypass_->text().toStdString();
    p.prefix_modified = prefix_->isModified();
    p.prefix = prefix_->text().toStdString();
    p.access_from = from_->text().toStdString();
    p.access_to = to_->text().toStdString();
    return p;
}

void ConfigDialog::accept() {
    ConfigField fault = ConfigField::kNone;
    if (!ConfigApply(Gather(), &fault)) { // the step that failed told the user; the dialog stays
        ShowFault(fault);
        return;
    }
    Ui().SettingsChanged();
    QDialog::accept();
}

void ConfigDialog::ShowFault(ConfigField fault) {
    QLineEdit* field = fault == ConfigField::kListenAddress ? listen_
                       : fault == ConfigField::kBypass      ? bypass_
                                                            : nullptr;
    if (!field) return;
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->widget(i)->isAncestorOf(field)) tabs_->setCurrentIndex(i);
    field->setFocus();
    field->selectAll();
}

void ConfigDialog::ChooseTexture(int texture) {
    std::string current;
    {
        LockHold gate(kLockConfig);
        current = TexturePaths[size_t(texture)];
    }
    QString file;
    switch (ChooseTextureFile(this, current, &file)) {
    case TextureChoice::kCancelled:
        return;
    case TextureChoice::kDefault:
        SetTexture(texture, {});
        return;
    case TextureChoice::kFile:
        SetTexture(texture, file);
        return;
    }
}

void ConfigDialog::SetTexture(int texture, const QString& file) {
    {
        LockHold gate(kLockConfig);
        if (!(textures_changed_ & (1u << texture)))
            textures_before_[size_t(texture)] = TexturePaths[size_t(texture)];
        textures_changed_ |= 1u << texture;
        TexturePaths[size_t(texture)] = file.toStdString();
    }
    TextureLoad();
}

void ConfigDialog::reject() {
    if (textures_changed_) {
        {
            LockHold gate(kLockConfig);
            for (int i = 0; i < kTextureCount; ++i)
                if (textures_changed_ & (1u << i)) TexturePaths[size_t(i)] = textures_before_[size_t(i)];
        }
        textures_changed_ = 0;
        TextureLoad();
    }
    QDialog::reject();
}

bool RunConfigDialog(QWidget* parent) {
    ConfigDialog d(parent);
    // Cancel and closing the window both give false; exec returns Accepted only by way of accept,
    // after a successful apply.
    return d.exec() == QDialog::Accepted;
}

} // namespace sievo
