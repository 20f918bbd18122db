#include "ui/skin.h"

#include "ui/skin_style.h"
#include "ui/texture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTreeWidget>

namespace sievo {
namespace {

constexpr const char* kSkinProperty = "sievoSkin";           // texture id of a window or panel
constexpr const char* kOwnAutoFill = "sievoSkinOwnFill";     // a panel's own autoFillBackground
constexpr const char* kEmptyListBack = "sievoSkinEmptyBack"; // a list viewport that shows Back while empty
constexpr const char* kFilterName = "sievoSkinFilter";

struct NamedTexture {
    const char* name;
    int texture;
};

// Windows by object name; any other gets Back.
constexpr NamedTexture kWindows[] = {
    {"prompt", kTexFace1}, {"about", kTexFace1}, {"c136", kTexFace1},
    {"c165", kTexFace1},   {"c158", kTexFace1},  {"c157", kTexFace1},
    {"c109", kTexFace2},   {"c114", kTexFace2},  {"c117", kTexFace2},
};

// Parts of windows with a texture of their own: the main window's panels, the list frame, the
// message panel.
constexpr NamedTexture kPanels[] = {
    {"c1000", kTexFace2}, {"c1006", kTexFace2}, {"c1057", kTexInset}, {"c1078", kTexInset}};

// The configuration pages' titles: embossed on Inset.
constexpr const char* kEmbossedTitle = "c1116";
constexpr int kTitlePadding = 10;
const QColor kEmbossDark(64, 64, 64);
const QColor kRaisedTextLight(255, 255, 255);

int WindowTexture(const QWidget* w) {
    for (const NamedTexture& n : kWindows)
        if (w->objectName() == QLatin1String(n.name)) return n.texture;
    return kTexBack;
}

// Text on a texture: WindowText, and ButtonText for a menu bar's items; Active and Inactive
// only, disabled text keeps the desktop's grey. Empty while textures are off.
QPalette TextPalette(bool textures, const QColor& text, QPalette::ColorRole role) {
    QPalette p;
    if (!textures) return p;
    p.setColor(QPalette::Active, role, text);
    p.setColor(QPalette::Inactive, role, text);
    return p;
}

void Dress(QWidget* w, int texture) {
    if (!w->isWindow() && !w->property(kOwnAutoFill).isValid())
        w->setProperty(kOwnAutoFill, w->autoFillBackground());
    w->setProperty(kSkinProperty, texture);
    const bool textures = TexturesInUse();
    const Texture& t = TextureOf(texture);
    const QPalette text_only = TextPalette(textures, t.text, QPalette::WindowText);
    QPalette p = text_only;
    if (textures) p.setBrush(QPalette::Window, QBrush(t.average, t.picture));
    w->setPalette(p);
    if (!w->isWindow()) w->setAutoFillBackground(textures || w->property(kOwnAutoFill).toBool());
    // Widgets under a style sheet inherit no palette: they are told the text colour.
    for (QWidget* c : w->findChildren<QWidget*>())
        if (!c->isWindow() && c->testAttribute(Qt::WA_StyleSheet) && !c->property(kSkinProperty).isValid())
            c->setPalette(text_only);
    for (QMenuBar* bar : w->findChildren<QMenuBar*>())
        bar->setPalette(TextPalette(textures, t.text, QPalette::ButtonText));
}

void PaintEmbossedTitle(QLabel* label) {
    QPainter p(label);
    if (TexturesInUse()) TileAligned(&p, label->rect(), TextureOf(kTexInset).picture, label, label->window());
    p.setFont(label->font());
    DrawRaisedText(&p, label->contentsRect(), label->text(), kEmbossDark,
                   Qt::AlignCenter | Qt::TextSingleLine);
}

// Skins its window again when it is polished or shown (children made after ApplySkin), and
// draws the titles and the empty lists.
class SkinFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override;
};

void Reskin(QWidget* window, SkinFilter* filter) {
    Dress(window, window->property(kSkinProperty).toInt());
    for (const NamedTexture& n : kPanels)
        for (QWidget* part : window->findChildren<QWidget*>(n.name))
            Dress(part, n.texture);
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            Dress(tabs->widget(i), kTexFace1);
    for (QLabel* title : window->findChildren<QLabel*>(kEmbossedTitle)) {
        title->installEventFilter(filter);
        title->setMinimumHeight(title->fontMetrics().height() + kTitlePadding);
    }
    for (QAbstractItemView* list : window->findChildren<QAbstractItemView*>(kFilterListName)) {
        list->viewport()->setProperty(kEmptyListBack, true);
        list->viewport()->installEventFilter(filter);
    }
    window->update();
}

bool SkinFilter::eventFilter(QObject* o, QEvent* e) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) return false;
    if (w == parent() && (e->type() == QEvent::Polish || e->type() == QEvent::Show)) {
        Reskin(w, this);
    } else if (e->type() == QEvent::Paint && w->objectName() == QLatin1String(kEmbossedTitle)) {
        if (auto* label = qobject_cast<QLabel*>(w)) {
            PaintEmbossedTitle(label);
            return true;
        }
    } else if (e->type() == QEvent::Paint && w->property(kEmptyListBack).toBool() && TexturesInUse()) {
        auto* list = qobject_cast<QAbstractItemView*>(w->parentWidget());
        if (list && list->model() && list->model()->rowCount() == 0) {
            QPainter p(w);
            TileAligned(&p, w->rect(), TextureOf(kTexBack).picture, w, w->window());
        }
    }
    return false;
}

// The filter of a skinned window (the class has no meta object of its own to cast by).
SkinFilter* FilterOf(QWidget* w) {
    return dynamic_cast<SkinFilter*>(w->findChild<QObject*>(kFilterName, Qt::FindDirectChildrenOnly));
}

// The style draws the faces for every skinned window; unskinned ones see the desktop's own.
void InstallSkinStyle() {
    if (dynamic_cast<SkinStyle*>(QApplication::style())) return;
    QApplication::setStyle(new SkinStyle(QStyleFactory::create(QApplication::style()->name())));
}

} // namespace

void ApplySkin(QWidget* w) {
    InstallSkinStyle();
    w->setProperty(kSkinProperty, WindowTexture(w));
    SkinFilter* filter = FilterOf(w);
    if (!filter) {
        filter = new SkinFilter(w);
        filter->setObjectName(kFilterName);
        w->installEventFilter(filter);
    }
    Reskin(w, filter);
}

void TextureLoad() {
    LoadTextureTable();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (SkinFilter* filter = FilterOf(w)) Reskin(w, filter);
}

int SkinTextureOf(const QWidget* w, const QWidget** holder) {
    for (const QWidget* at = w; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
        QVariant t = at->property(kSkinProperty);
        if (!t.isValid()) continue;
        if (holder) *holder = at;
        return t.toInt();
    }
    return -1;
}

void DrawRaisedText(QPainter* p, const QRect& r, const QString& text, const QColor& colour, int flags) {
    p->save();
    p->setPen(kRaisedTextLight);
    p->drawText(r.translated(1, 1), flags, text);
    p->setPen(colour);
    p->drawText(r, flags, text);
    p->restore();
}

void TileAligned(QPainter* p, const QRect& rect, const QPixmap& picture, const QWidget* w,
                 const QWidget* holder) {
    if (picture.isNull()) return;
    const QPoint at = w->mapToGlobal(rect.topLeft()) - holder->mapToGlobal(QPoint(0, 0));
    const int pw = picture.width(), ph = picture.height();
    p->drawTiledPixmap(rect, picture, QPoint(((at.x() % pw) + pw) % pw, ((at.y() % ph) + ph) % ph));
}

} // namespace sievo
