#include "ui/add_url_dialog.h"

#include "filters/blocklist.h"
#include "filters/recent_urls.h"
#include "match/command_hooks.h"
#include "platform/ui_seam.h"
#include "ui/qt_ui.h"
#include "ui/skin.h"
#include "ui/window_slot.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace sievo {

namespace {
constexpr int kListLabelMax = 79;
constexpr size_t kSchemeWithin = 6;
} // namespace

std::string UrlWithoutScheme(const std::string& text) {
    size_t at = text.find("://");
    if (at == std::string::npos || at > kSchemeWithin) return {};
    return text.substr(at + 3);
}

AddUrlDialog::AddUrlDialog(int list, const char* url, const char* title) : list_(list) {
    setObjectName("c165");
    ApplySkin(this);
    setWindowTitle(title && *title ? title : kAddUrlDialogTitle);
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);

    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("URL to add including any wildcards \" * ? [...] \""));
    entry_ = new QComboBox;
    entry_->setObjectName("c1139");
    entry_->setEditable(true);
    entry_->setInsertPolicy(QComboBox::NoInsert);
    entry_->lineEdit()->setMaxLength(kAddUrlMaxLength);
    {
        UrlListLock lock;
        UrlEntry* cursor = nullptr;
        while (const char* u = NextUrl(&cursor))
            entry_->addItem(QString::fromStdString(UrlWithoutScheme(u)));
    }
    std::string text =
        url ? std::string(url) : UrlWithoutScheme(QGuiApplication::clipboard()->text().toStdString());
    entry_->setEditText(QString::fromStdString(text));
    entry_->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(entry_->lineEdit(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = entry_->lineEdit()->createStandardContextMenu();
        QAction* first = menu->actions().value(0);
        auto* show = new QAction("Show URL in &Browser", menu);
        show->setObjectName("c1008");
        connect(show, &QAction::triggered, this, [this] {
            (void)ShellOpen(entry_->currentText().toStdString()); // optional
        });
        auto* clear = new QAction("Clear &URL list", menu);
        clear->setObjectName("c1007");
        connect(clear, &QAction::triggered, this, [this] {
            entry_->clear();
            while (DropOldestUrl()) {
            }
        });
        menu->insertAction(first, show);
        menu->insertAction(first, clear);
        menu->insertSeparator(first);
        menu->exec(entry_->lineEdit()->mapToGlobal(at));
        delete menu;
    });
    column->addWidget(entry_);

    lists_ = new QComboBox;
    lists_->setObjectName("c1142");
    const BlockList* given = BlockListAt(list);
    bool leave_out = !(given && given->Has(kBlNoAddUrl));
    for (int i = 0; i < BlockListCount(); ++i) {
        const BlockList* l = BlockListAt(i);
        if (!l || !l->Has(kBlLoaded) || (leave_out && l->Has(kBlNoAddUrl))) continue;
        std::string label = (l->name + ": " + BlockListFileName(i)).substr(0, kListLabelMax);
        lists_->addItem(QString::fromStdString(label), i);
        if (i == list) lists_->setCurrentIndex(lists_->count() - 1);
    }
    column->addWidget(lists_);

    auto* row = new QHBoxLayout;
    auto* edit = new QPushButton("&Edit");
    edit->setObjectName("c1034");
    edit->setAutoDefault(false);
    connect(edit, &QPushButton::clicked, this, [this] {
        (void)OpenBlockListFile(Chosen()); // optional
    });
    auto* ok = new QPushButton("&OK");
    ok->setObjectName("c1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Add(); });
    auto* cancel = new QPushButton("&Cancel");
    cancel->setObjectName("c2");
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(edit);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    column->addLayout(row);

    resize(420, sizeHint().height());
    SlotRestore(this, kSlotAddUrl, false);
    // Only the width changes.
    setFixedHeight(sizeHint().height());
    setMinimumWidth(320);
}

int AddUrlDialog::Chosen() const {
    // With no list on offer, falls back to the one the caller asked for.
    return lists_->currentIndex() >= 0 ? lists_->currentData().toInt() : list_;
}

void AddUrlDialog::Add() {
    std::string text = entry_->currentText().toStdString();
    // Leading blanks and tabs are cut off, trailing ones are kept.
    size_t lead = text.find_first_not_of(" \t");
    if (lead == std::string::npos) return; // nothing to add: stays open
    // The blocklist code reports its own failures; the dialog stays open for a correction.
    int result = AppendBlockList(Chosen(), text.c_str() + lead, 1);
    if (!result) return;
    added_ = result;
    accept();
}

// OK, Cancel and the close button all end here, so the window's place is saved whichever way the
// dialog closes.
void AddUrlDialog::done(int r) {
    SlotSave(this, kSlotAddUrl);
    QDialog::done(r);
}

int RunAddUrlDialog(int list, const char* url, const char* title) {
    QtUi* ui = CurrentQtUi();
    if (!ui) return SeamAddUrlDialog(list, url, title);
    // The strings are copied because the dialog is made later from the lambda. has_url keeps null
    // apart from "": null means paste the clipboard, "" means an empty entry.
    std::string u = url ? url : "";
    bool has_url = url != nullptr;
    std::string t = title ? title : "";
    return ui->RunDialog(
        [list, u, has_url, t]() -> QDialog* {
            return new AddUrlDialog(list, has_url ? u.c_str() : nullptr, t.c_str());
        },
        [](QDialog* d) { return static_cast<AddUrlDialog*>(d)->Added(); });
}

} // namespace sievo
