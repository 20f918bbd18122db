#include "ui/prompt_dialog.h"

#include "core/version.h"
#include "ui/app_icon.h"
#include "ui/skin.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace sievo {
namespace {

// None gives a null icon, which the constructor takes as the sign to leave the picture out.
QIcon StandardIcon(MsgIcon icon) {
    QStyle* s = QApplication::style();
    switch (icon) {
    case MsgIcon::Info:
        return s->standardIcon(QStyle::SP_MessageBoxInformation);
    case MsgIcon::Warning:
        return s->standardIcon(QStyle::SP_MessageBoxWarning);
    case MsgIcon::Error:
        return s->standardIcon(QStyle::SP_MessageBoxCritical);
    case MsgIcon::Question:
        return s->standardIcon(QStyle::SP_MessageBoxQuestion);
    case MsgIcon::None:
        break;
    }
    return {};
}

} // namespace

PromptDialog::PromptDialog(const UiPrompt& prompt, QWidget* parent) : QDialog(parent) {
    setObjectName("prompt");
    ApplySkin(this);
    setWindowTitle(QString::fromStdString(prompt.title));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* top = new QHBoxLayout;
    QIcon icon = StandardIcon(prompt.icon);
    if (!icon.isNull()) {
        auto* picture = new QLabel;
        picture->setObjectName("c1076");
        picture->setPixmap(icon.pixmap(32, 32));
        picture->setAlignment(Qt::AlignTop);
        top->addWidget(picture);
    }
    auto* text = new QLabel(QString::fromStdString(prompt.text));
    text->setObjectName("c1081");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(prompt.text.size() > 80);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(text, 1);

    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    if (!prompt.detail.empty()) {
        auto* detail = new QPlainTextEdit(QString::fromStdString(prompt.detail).remove(QChar('\r')));
        detail->setObjectName("c1165");
        detail->setReadOnly(true);
        detail->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        detail->setMinimumSize(460, 180);
        column->addWidget(detail, 1);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    std::vector<std::string> buttons = prompt.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* b = new QPushButton(QString::fromStdString(buttons[i]));
        b->setObjectName(QString("button%1").arg(i));
        if (i == 0) b->setDefault(true);
        connect(b, &QPushButton::clicked, this, [this, i] {
            if (handler_)
                handler_(int(i));
            else
                done(int(i) + 1);
        });
        row->addWidget(b);
    }
    column->addLayout(row);
    // Wide enough for the whole title beside the frame's buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 140);
}

// With three buttons and cautious 1, result 3 gives index 2 and result 0 gives 1. With one button
// or none, any result gives 0, since there is no other answer.
int PromptDialog::IndexOf(int result, const UiPrompt& prompt) {
    int count = int(prompt.buttons.size());
    if (result >= 1 && result <= std::max(count, 1)) return result - 1;
    return count > 1 ? prompt.cautious : 0;
}

void ShowAboutBox(QWidget* parent) {
    QDialog box(parent);
    box.setObjectName("about");
    ApplySkin(&box);
    box.setWindowTitle("About Sievomat");
    auto* column = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(AppIcon(true).pixmap(64, 64));
    row->addWidget(picture);
    auto* words = new QVBoxLayout;
    auto* name = new QLabel("<b>Sievomat</b><br>a personal filtering web proxy");
    words->addWidget(name);
    auto* version = new QLabel(QString("Version: %1").arg(kVersion));
    version->setObjectName("c1169");
    words->addWidget(version);
    row->addLayout(words, 1);
    column->addLayout(row);
    auto* ok = new QPushButton("OK");
    ok->setObjectName("c1074");
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    box.exec();
}

// The labels follow the order of SaveAnswer, so a button's index equals its enum value; change
// both together.
int AskSaveChanges() {
    return UiAsk(kSavePromptTitle, kSavePromptText, MsgIcon::Question,
                 {"&Save Changes", "&Forget Changes", "&Don't Quit"}, kForgetChanges);
}

} // namespace sievo
