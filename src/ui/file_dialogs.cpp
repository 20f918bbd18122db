/*
 * Supplies the file choosers that the main window's commands call through the hooks in gCommandUi.
 * Each chooser runs modally over the main window, starts in the folder of the current config file,
 * and only reports the choice: loading, saving and merging are left to the caller. An empty path
 * or a false result means the user backed out.
 */
#include "ui/file_dialogs.h"

#include "config/config_file.h"
#include "core/app_state.h"
#include "startup/run_command.h"
#include "ui/main_window.h"
#include "ui/qt_ui.h"
#include "ui/skin.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace sievo {
namespace {

constexpr const char* kConfigFilter = "Config Files (*.cfg *.svmat);;All Files (*)";

// Null when there is no current Qt UI; the dialogs then open without a parent.
QWidget* Owner() {
    QtUi* ui = CurrentQtUi();
    return ui ? static_cast<QWidget*>(ui->Main()) : nullptr;
}

// For "/home/me/a.cfg" this gives "/home/me"; a path without a slash gives an empty string.
QString Folder() {
    std::string current = CurrentConfigPath();
    size_t slash = current.find_last_of('/');
    return slash == std::string::npos ? QString() : QString::fromStdString(current.substr(0, slash));
}

std::string ChooseFile(CommandUi::FileDialog kind) {
    QFileDialog d(Owner());
    d.setDirectory(Folder());
    switch (kind) {
    case CommandUi::kLoad:
        d.setWindowTitle(kLoadDialogTitle);
        d.setNameFilter(kConfigFilter);
        d.setFileMode(QFileDialog::ExistingFile);
        break;
    case CommandUi::kSaveAs:
        d.setWindowTitle(kSaveDialogTitle);
        d.setNameFilter(kConfigFilter);
        d.setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets one: "site" is returned as "site.cfg".
        d.setDefaultSuffix("cfg");
        break;
    case CommandUi::kView:
        d.setWindowTitle(kViewDialogTitle);
        d.setNameFilter("HTML Files (*.htm *.html);;All Files (*)");
        d.setFileMode(QFileDialog::ExistingFile);
        break;
    }
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().first().toStdString();
}

// The merge options first, then the file (or the clipboard instead).
bool ChooseMerge(std::string* path, uint32_t* sections) {
    QDialog d(Owner());
    d.setObjectName("c136");
    ApplySkin(&d);
    d.setWindowTitle(kMergeDialogTitle);
    auto* column = new QVBoxLayout(&d);
    column->addWidget(new QLabel("Choose the sections you wish to merge into the current config file"));
    const struct {
        int id;
        const char* text;
        uint32_t bit;
        bool on;
    } kBoxes[] = {{1085, "Global Settings", kMergeGlobal, false},
                  {1091, "Header Filters", kMergeHeaders, true},
                  {1090, "Web Filters", kMergePatterns, true},
                  {1089, "External Proxy List", kMergeProxies, true},
                  {1149, "Block Lists", kMergeBlocklists, true}};
    // Pairs each box with its section bit, so that the ticks can be read back once the dialog has
    // closed.
    std::vector<std::pair<QCheckBox*, uint32_t>> boxes;
    for (const auto& b : kBoxes) {
        auto* box = new QCheckBox(b.text);
        box->setObjectName(QString("c%1").arg(b.id));
        box->setChecked(b.on);
        column->addWidget(box);
        boxes.emplace_back(box, b.bit);
    }
    auto* row = new QHBoxLayout;
    auto* clip = new QPushButton("Merge data from Clipboard");
    clip->setObjectName("c1082");
    auto* file = new QPushButton("Choose &File...");
    file->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    row->addWidget(clip);
    row->addStretch(1);
    row->addWidget(file);
    row->addWidget(cancel);
    column->addLayout(row);
    // kCancel must stay 0, the value of QDialog::Rejected: the Cancel button, Escape and closing
    // the window all end in reject().
    enum { kCancel = 0, kFile = 1, kClipboard = 2 };
    QObject::connect(file, &QPushButton::clicked, &d, [&d] { d.done(kFile); });
    QObject::connect(clip, &QPushButton::clicked, &d, [&d] { d.done(kClipboard); });
    QObject::connect(cancel, &QPushButton::clicked, &d, &QDialog::reject);
    int how = d.exec();
    if (how == kCancel) return false;
    *sections = 0;
    // The boxes are still alive here, since they belong to the local dialog d. With the default
    // ticks the mask holds every section except the global settings; with no ticks it is 0.
    for (auto& [box, bit] : boxes)
        if (box->isChecked()) *sections |= bit;
    // The clipboard travels as one more bit in the mask, and *path is left untouched.
    if (how == kClipboard) {
        *sections |= kMergeClipboard;
        return true;
    }
    // Cancelling here gives up the whole merge, although *sections has been written by then;
    // callers must go by the return value.
    QString chosen = QFileDialog::getOpenFileName(Owner(), kMergeDialogTitle, Folder(), kConfigFilter);
    if (chosen.isEmpty()) return false;
    *path = chosen.toStdString();
    return true;
}

} // namespace

// Until this has run, the two hooks do not lead to these dialogs.
void InstallFileDialogs() {
    gCommandUi.choose_file = ChooseFile;
    gCommandUi.choose_merge = ChooseMerge;
}

} // namespace sievo
