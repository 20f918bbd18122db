/*
 * Builds a fresh context menu for a text field at every request and runs it modally, so its
 * entries match the field's text and selection at that moment. The handler in AttachFieldMenu puts
 * the optional entries first, then borrows the actions of Qt's standard edit menu. Text that an
 * entry produces goes into the field through TypeAtCaret. Small helpers hide the difference
 * between the two supported field classes, and the field is the context of each connection, so no
 * handler outlives it.
 */
#include "ui/field_menu.h"

#include "filters/blocklist.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "upstream/base64.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

namespace sievo {

namespace {

constexpr int kAddListFirst = 2000;
constexpr int kEditListFirst = 2256;
constexpr int kListRefMax = 79;
constexpr int kMimeSelectionMax = 1024;

// The caller owns the returned menu. As in the other helpers, a field that is not a QLineEdit is
// cast unchecked, so it must be a QPlainTextEdit.
QMenu* StandardMenu(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->createStandardContextMenu();
    return static_cast<QPlainTextEdit*>(field)->createStandardContextMenu();
}

// Both insert calls replace a selection if there is one, which is how the MIME entries swap the
// selected text for their result.
void TypeAtCaret(QWidget* field, const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        line->insert(text);
    else
        static_cast<QPlainTextEdit*>(field)->insertPlainText(text);
}

QString Selection(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->selectedText();
    return static_cast<QPlainTextEdit*>(field)->textCursor().selectedText();
}

bool IsEmpty(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text().isEmpty();
    return static_cast<QPlainTextEdit*>(field)->toPlainText().isEmpty();
}

QString FileUrlOf(const QString& path) {
    TextBuf url;
    FileUrl(&url, path.toStdString().c_str());
    return QString::fromStdString(std::string(url.text ? url.text : "", size_t(url.length)));
}

void AddBlocklists(QMenu* menu, QWidget* field) {
    QMenu* add = menu->addMenu("&Add Blocklist");
    QMenu* edit = menu->addMenu("&Edit Blocklist");
    for (const BlockListMenuItem& item : BlockListMenu(kAddListFirst, 0)) {
        QString name = QString::fromStdString(item.label).remove(0, 1); // the leading "&"
        QObject::connect(
            add->addAction(QString::fromStdString(item.label)), &QAction::triggered, field,
            [field, name] { TypeAtCaret(field, QString("$LST(%1)").arg(name).left(kListRefMax)); });
    }
    for (const BlockListMenuItem& item : BlockListMenu(kEditListFirst, kMenuWithFile)) {
        // The index comes from the id, not from the loop position: id 2259 minus 2256 opens list
        // 3.
        int index = item.id - kEditListFirst;
        QObject::connect(edit->addAction(QString::fromStdString(item.label)), &QAction::triggered, field,
                         [index] { (void)OpenBlockListFile(index); }); // optional
    }
    add->setEnabled(!add->isEmpty());
    edit->setEnabled(!edit->isEmpty());
}

void AddMime(QMenu* menu, QWidget* field) {
    QMenu* mime = menu->addMenu("&MIME encode/decode");
    mime->setEnabled(!Selection(field).isEmpty());
    QObject::connect(mime->addAction("&Decode string"), &QAction::triggered, field, [field] {
        std::string out = Base64DecodeLeading(Selection(field).left(kMimeSelectionMax).toStdString());
        // An empty decode result leaves the selection as it was.
        if (!out.empty()) TypeAtCaret(field, QString::fromStdString(out));
    });
    QObject::connect(mime->addAction("&Encode string"), &QAction::triggered, field, [field] {
        std::string in = Selection(field).left(kMimeSelectionMax).toStdString();
        // With "user:pass" selected, the field then holds "dXNlcjpwYXNz" in its place.
        TypeAtCaret(field, QString::fromStdString(Base64Encode(in)));
    });
}

} // namespace

void AttachFieldMenu(QWidget* field, unsigned entries, MatchTestSources test,
                     std::function<QString()> title) {
    // Without this policy Qt shows its own menu and never emits the signal connected below.
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    // Captures by value, because the handler runs long after AttachFieldMenu has returned.
    QObject::connect(field, &QWidget::customContextMenuRequested, field, [=](const QPoint& at) {
        QMenu* standard = StandardMenu(field);
        QMenu menu;
        if (entries & kEntryFileUrl)
            QObject::connect(menu.addAction("Insert a &File URL"), &QAction::triggered, field, [field] {
                QString path =
                    QFileDialog::getOpenFileName(field, "Choose a File to Insert", {}, "All Files (*)");
                if (!path.isEmpty()) TypeAtCaret(field, FileUrlOf(path));
            });
        if (entries & kEntryTest) {
            QAction* a = menu.addAction("&Test matching");
            // Greyed while a match test is already open, or when there is no expression to test.
            a->setEnabled(!MatchTestCurrent() && !IsEmpty(field));
            QObject::connect(a, &QAction::triggered, field, [field, test, title] {
                MatchTestSources s = test;
                // Callers leave the expression slot empty; it is filled here with the field the
                // menu belongs to.
                s.expression = field;
                (void)MatchTestOpen(s, title ? title() : QString()); // shown
            });
        }
        if (entries & kEntryBlocklists) AddBlocklists(&menu, field);
        if (entries & kEntryMime) AddMime(&menu, field);
        menu.addSeparator();
        // These actions still belong to the standard menu, so it may be deleted only after exec()
        // has returned.
        for (QAction* a : standard->actions())
            menu.addAction(a);
        menu.exec(field->mapToGlobal(at));
        delete standard;
    });
}

} // namespace sievo
