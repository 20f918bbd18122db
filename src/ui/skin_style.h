#pragma once
// The desktop's style with the skin's faces: in a skinned window, while textures are in use,
// push buttons and tabs are drawn from the Button texture with their captions in the skin's
// colours. Everything else, and every window while textures are off, is the base style's.

#include <QProxyStyle>

namespace sievo {

// Offsets into the Button texture.
inline constexpr QPoint kFacePressed{0, 0};
inline constexpr QPoint kFaceNormal{10, 8};
inline constexpr QPoint kFaceNarrow{25, 8}; // buttons narrower than kNarrowButton
inline constexpr QPoint kFaceFocusShift{10, 5};
inline constexpr QPoint kTabSelected{25, 8};
inline constexpr QPoint kTabNormal{25, 4};
inline constexpr int kNarrowButton = 40;

class SkinStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;

    // Where a push button's face starts in the Button texture.
    static QPoint FaceOffset(QStyle::State state, int width);
};

} // namespace sievo
