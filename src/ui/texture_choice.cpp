#include "ui/texture_choice.h"

#include "ui/skin.h"
#include "ui/texture.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

namespace sievo {
namespace {

constexpr int kSwatchWidth = 110;
constexpr int kSwatchHeight = 34;
constexpr int kDefaultChosen = 2; // the dialog's result for "Default"

} // namespace

TextureSwatch::TextureSwatch(int texture, int id, const QString& text, QWidget* parent)
    : QAbstractButton(parent), texture_(texture) {
    setObjectName(QString("c%1").arg(id));
    setText(text);
    setFocusPolicy(Qt::StrongFocus);
}

QSize TextureSwatch::sizeHint() const {
    return {std::max(kSwatchWidth, fontMetrics().horizontalAdvance(text()) + 16), kSwatchHeight};
}

void TextureSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Texture& t = TextureOf(texture_);
    TileAligned(&p, rect(), t.picture, this, this);
    qDrawShadePanel(&p, rect(), palette(), !isDown(), 2);
    p.setPen(t.text);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    if (hasFocus()) {
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = rect().adjusted(4, 4, -4, -4);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
}

TextureChoice ChooseTextureFile(QWidget* parent, const std::string& current, QString* file) {
    QFileDialog d(parent, kTextureDialogTitle);
    // The panel below needs Qt's own dialog.
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setFileMode(QFileDialog::ExistingFile);
    d.setNameFilters({"Bitmap Files (*.bmp)", "Pictures (*.bmp *.png *.jpg *.jpeg *.gif *.ppm *.xpm)"});
    d.setDefaultSuffix("bmp");
    d.selectFile(current.empty() ? QString("[none]") : QString::fromStdString(current));

    auto* panel = new QWidget;
    panel->setObjectName("c148");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel("Click here to reset bitmap to the default:"));
    auto* reset = new QPushButton("Default");
    reset->setObjectName("c1082");
    reset->setAutoDefault(false);
    row->addWidget(reset);
    row->addStretch(1);
    if (auto* grid = qobject_cast<QGridLayout*>(d.layout()))
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());
    else
        d.layout()->addWidget(panel);
    QObject::connect(reset, &QPushButton::clicked, &d,
                     [&d] { static_cast<QDialog&>(d).done(kDefaultChosen); });

    const int result = d.exec();
    if (result == kDefaultChosen) return TextureChoice::kDefault;
    if (result != QDialog::Accepted || d.selectedFiles().isEmpty()) return TextureChoice::kCancelled;
    *file = d.selectedFiles().first();
    return TextureChoice::kFile;
}

} // namespace sievo
