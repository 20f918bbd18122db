#pragma once
// The skin of the desktop's windows: textures tiled behind them, button and tab faces from the
// Button texture, embossed page titles. Every window calls ApplySkin in its constructor; while
// textures are off the windows keep the plain desktop style.

class QPainter;
class QPixmap;
class QPoint;
class QRect;
class QColor;
class QString;
class QWidget;

namespace sievo {

// The filter lists: Back while they hold no row, Button faces in their check columns.
inline constexpr const char* kFilterListName = "c1009";

// Skins window w with the texture its object name asks for (Back for a name not listed), now
// and after every texture load; its panels, pages and titles follow when it is first shown.
void ApplySkin(QWidget* w);

// Loads the five textures (LoadTextureTable) and skins every window again. UI thread.
void TextureLoad();

// The texture behind w: that of w or of its nearest skinned ancestor in the same window, -1 when
// there is none. holder, when given, receives the widget whose origin the pattern starts at.
int SkinTextureOf(const QWidget* w, const QWidget** holder = nullptr);

// Text on one line, raised: first white one pixel right and down, then in colour.
void DrawRaisedText(QPainter* p, const QRect& r, const QString& text, const QColor& colour, int flags);

// Fills rect (in w's coordinates) with the picture repeated, the pattern starting at the
// origin of holder so that neighbouring controls show one continuous pattern.
void TileAligned(QPainter* p, const QRect& rect, const QPixmap& picture, const QWidget* w,
                 const QWidget* holder);

} // namespace sievo
