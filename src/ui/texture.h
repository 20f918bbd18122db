#pragma once
// The five window textures: a picture each (the user's file, the built-in one, or a plain
// colour when textures are off) and the colour that text on it takes.

#include "config/global_section.h"

#include <QColor>
#include <QImage>
#include <QPixmap>

namespace sievo {

// In the order of kTextureKeys.
enum TextureId : int { kTexBack = 0, kTexInset, kTexFace1, kTexFace2, kTexButton };
static_assert(kTexButton + 1 == kTextureCount);

// The button bitmap holds the faces at these offsets; the plain one has this size.
inline constexpr int kButtonTextureWidth = 163;
inline constexpr int kButtonTextureHeight = 35;
inline constexpr int kPlainTextureSide = 16;

struct Texture {
    QPixmap picture;
    QColor text = Qt::black; // white on a dark picture
    QColor average;          // what the brush reports as its colour
};

// The texture now in use (built-in pictures until the first load).
const Texture& TextureOf(int id);
// False when the textures are plain colours.
bool TexturesInUse();

// Whether the bitmaps are drawn: on a display with a palette, or with NoTextures, only when
// ForceTextures asks for them.
bool UseTextureBitmaps(bool palette_display, uint32_t settings);

// White when the average of the pixels along the picture's diagonal is 128 or less.
QColor TextureTextColour(const QImage& picture);

// Loads the five textures from TexturePaths: a file that cannot be read is reported in one log
// line (stderr while the log is closed), its name is forgotten and the built-in picture is used.
// Then the colour-depth rule and the text colours. UI thread.
void LoadTextureTable();

// The built-in picture of a texture (drawn once, on first use).
const QImage& BuiltInTexture(int id);

} // namespace sievo
