#include "ui/skin_style.h"

#include "ui/skin.h"
#include "ui/texture.h"

#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTabBar>
#include <qdrawutil.h>

namespace sievo {
namespace {

const QColor kCaption(0, 0, 0);
const QColor kCaptionFocus(128, 0, 0);
const QColor kCaptionDisabled(128, 128, 128);
// The list dialogs' Apply button, greyed, shows the frame's Inset rather than the dialog's.
constexpr const char* kApplyButton = "c3";
constexpr const char* kListFrame = "c1057";
constexpr int kTabDrop = 2; // an unselected tab sits lower

bool Skinned(const QWidget* w) {
    return w && TexturesInUse() && SkinTextureOf(w) >= 0;
}

bool SkinnedButton(const QWidget* w) {
    return Skinned(w) && qobject_cast<const QPushButton*>(w);
}

bool NorthTab(const QStyleOption* o) {
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(o);
    return tab && (tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::TriangularNorth);
}

void ButtonFace(const QStyleOption* o, QPainter* p, const QWidget* w) {
    const QRect r = o->rect;
    if (!(o->state & QStyle::State_Enabled)) {
        const QWidget* holder = nullptr;
        int texture = SkinTextureOf(w, &holder);
        if (w->objectName() == QLatin1String(kApplyButton))
            if (const auto* frame = w->window()->findChild<QWidget*>(kListFrame)) {
                texture = kTexInset;
                holder = frame;
            }
        TileAligned(p, r, TextureOf(texture).picture, w, holder);
        qDrawShadePanel(p, r, o->palette, false, 1);
        return;
    }
    p->drawTiledPixmap(r, TextureOf(kTexButton).picture, SkinStyle::FaceOffset(o->state, r.width()));
    qDrawWinButton(p, r, o->palette, (o->state & (QStyle::State_Sunken | QStyle::State_On)) != 0);
}

void TabFace(const QStyleOption* o, QPainter* p, const QWidget* w) {
    const bool selected = o->state & QStyle::State_Selected;
    QRect r = o->rect;
    if (!selected) r.adjust(0, kTabDrop, 0, 0);
    if (o->state & QStyle::State_Enabled)
        p->drawTiledPixmap(r, TextureOf(kTexButton).picture, selected ? kTabSelected : kTabNormal);
    else
        TileAligned(p, r, TextureOf(kTexBack).picture, w, w->window());
    qDrawShadePanel(p, r, o->palette, false, 1);
}

int MnemonicFlags(const QStyle* s, const QStyleOption* o, const QWidget* w) {
    int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    if (!s->styleHint(QStyle::SH_UnderlineShortcut, o, w)) flags |= Qt::TextHideMnemonic;
    return flags;
}

} // namespace

QPoint SkinStyle::FaceOffset(QStyle::State state, int width) {
    QPoint at = (state & (State_Sunken | State_On)) ? kFacePressed
                : width < kNarrowButton             ? kFaceNarrow
                                                    : kFaceNormal;
    if (state & State_HasFocus) at += kFaceFocusShift;
    return at;
}

void SkinStyle::drawControl(ControlElement element, const QStyleOption* o, QPainter* p,
                            const QWidget* w) const {
    switch (element) {
    case CE_PushButtonBevel:
        if (!SkinnedButton(w)) break;
        ButtonFace(o, p, w);
        return;
    case CE_PushButtonLabel:
        if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(o);
            b && b->icon.isNull() && SkinnedButton(w)) {
            const QColor c = !(o->state & State_Enabled)   ? kCaptionDisabled
                             : (o->state & State_HasFocus) ? kCaptionFocus
                                                           : kCaption;
            DrawRaisedText(p, o->rect, b->text, c, MnemonicFlags(this, o, w));
            return;
        }
        break;
    case CE_TabBarTabShape:
        if (!Skinned(w) || !NorthTab(o)) break;
        TabFace(o, p, w);
        return;
    case CE_TabBarTabLabel:
        if (Skinned(w) && NorthTab(o)) {
            const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(o);
            const bool selected = o->state & State_Selected;
            const QColor c = !(o->state & State_Enabled) ? kCaptionDisabled
                             : selected                  ? kCaptionFocus
                                                         : kCaption;
            DrawRaisedText(p, o->rect.translated(0, selected ? 0 : kTabDrop), tab->text, c,
                           MnemonicFlags(this, o, w));
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, o, p, w);
}

void SkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* o, QPainter* p,
                              const QWidget* w) const {
    // The caption's colour shows the focus on a textured button.
    if (element == PE_FrameFocusRect && SkinnedButton(w)) return;
    if (element == PE_PanelItemViewItem && Skinned(w) && w->objectName() == QLatin1String(kFilterListName))
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(o);
            item && (item->features & QStyleOptionViewItem::HasCheckIndicator) && item->text.isEmpty()) {
            p->drawTiledPixmap(o->rect, TextureOf(kTexButton).picture, kFaceNormal);
            return;
        }
    QProxyStyle::drawPrimitive(element, o, p, w);
}

} // namespace sievo
