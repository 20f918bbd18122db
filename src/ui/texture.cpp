#include "ui/texture.h"

#include "core/settings_flags.h"
#include "log/log.h"
#include "platform/lock_table.h"
#include "platform/ui_headless.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPalette>
#include <QScreen>

#include <algorithm>
#include <array>
#include <string>

namespace sievo {
namespace {

constexpr int kDarkAverage = 128;

// Made on first use: a picture needs the application first.
std::array<Texture, kTextureCount>& Table() {
    static std::array<Texture, kTextureCount> textures;
    return textures;
}
bool gLoaded = false;
bool gInUse = true;

bool DisplayHasPalette() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s && s->depth() <= 8;
}

// The plain stand-in of a texture: button face, or button shadow for Inset.
QImage PlainTexture(int id) {
    const QPalette pal = QGuiApplication::palette();
    const bool button = id == kTexButton;
    QImage img(button ? kButtonTextureWidth : kPlainTextureSide,
               button ? kButtonTextureHeight : kPlainTextureSide, QImage::Format_RGB32);
    img.fill(pal.color(id == kTexInset ? QPalette::Dark : QPalette::Button));
    return img;
}

// The mean of the pixels along the diagonal: one step along the shorter side, longer/shorter
// steps along the longer one.
QColor DiagonalAverage(const QImage& picture) {
    const int w = picture.width(), h = picture.height();
    if (w <= 0 || h <= 0) return Qt::black;
    const int shorter = std::min(w, h), longer = std::max(w, h);
    const int step = longer / shorter;
    long r = 0, g = 0, b = 0, n = 0;
    for (int i = 0; i < shorter && i * step < longer; ++i) {
        const QRgb px = w >= h ? picture.pixel(i * step, i) : picture.pixel(i, i * step);
        r += qRed(px);
        g += qGreen(px);
        b += qBlue(px);
        ++n;
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

QColor TextOn(const QColor& average) {
    return (average.red() + average.green() + average.blue()) / 3 <= kDarkAverage ? Qt::white : Qt::black;
}

void Report(const std::string& path, const char* why) {
    const std::string line =
        "RFailed to load texture bitmap: " + path + " (" + why + "); the built-in one is used";
    if (!LogPost(line.c_str())) StderrLine(line.substr(1));
}

// The user's picture, or a null image after the failure was reported.
QImage LoadUserTexture(const std::string& path) {
    const QString name = QString::fromStdString(path);
    if (!QFileInfo(name).isFile()) {
        Report(path, "no such file");
        return {};
    }
    QImageReader reader(name);
    QImage img = reader.read();
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) {
        Report(path, reader.errorString().toStdString().c_str());
        return {};
    }
    return img.convertToFormat(QImage::Format_RGB32);
}

} // namespace

bool UseTextureBitmaps(bool palette_display, uint32_t settings) {
    if (!palette_display && !(settings & kSfNoTextures)) return true;
    return (settings & kSfForceTextures) != 0;
}

QColor TextureTextColour(const QImage& picture) {
    return TextOn(DiagonalAverage(picture));
}

void LoadTextureTable() {
    std::array<std::string, kTextureCount> paths;
    {
        LockHold gate(kLockConfig);
        paths = TexturePaths;
    }
    std::array<QImage, kTextureCount> pictures;
    for (int i = 0; i < kTextureCount; ++i) {
        const std::string& path = paths[size_t(i)];
        if (!path.empty()) pictures[size_t(i)] = LoadUserTexture(path);
        if (pictures[size_t(i)].isNull()) {
            if (!path.empty()) {
                // Forgotten, so that a save does not keep a name that loads nothing.
                LockHold gate(kLockConfig);
                if (TexturePaths[size_t(i)] == path) TexturePaths[size_t(i)].clear();
            }
            pictures[size_t(i)] = BuiltInTexture(i);
        }
    }
    const bool palette = DisplayHasPalette();
    if (palette)
        SettingsFlags |= kSfLowColour;
    else
        SettingsFlags &= ~kSfLowColour;
    gInUse = UseTextureBitmaps(palette, SettingsFlags);
    for (int i = 0; i < kTextureCount; ++i) {
        QImage& img = pictures[size_t(i)];
        if (!gInUse) img = PlainTexture(i);
        Texture& t = Table()[size_t(i)];
        t.picture = QPixmap::fromImage(img);
        t.average = DiagonalAverage(img);
        // The button faces carry their own caption colours.
        t.text = i == kTexButton ? QColor(Qt::black) : TextOn(t.average);
    }
    gLoaded = true;
}

const Texture& TextureOf(int id) {
    if (!gLoaded) LoadTextureTable();
    return Table()[size_t(std::clamp(id, 0, kTextureCount - 1))];
}

bool TexturesInUse() {
    if (!gLoaded) LoadTextureTable();
    return gInUse;
}

} // namespace sievo
