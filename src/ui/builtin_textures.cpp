// The built-in textures, drawn in code: soft value noise that repeats at the picture's edges,
// so that tiles join without a seam.
#include "ui/texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace sievo {
namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

double Lattice(int x, int y, int cells_x, int cells_y, uint32_t seed) {
    x = ((x % cells_x) + cells_x) % cells_x;
    y = ((y % cells_y) + cells_y) % cells_y;
    return double(Hash(uint32_t(x), uint32_t(y), seed) & 0xffff) / 65535.0;
}

double Smooth(double t) {
    return t * t * (3 - 2 * t);
}

// 0..1 at pixel (px, py) of a w x h picture, cells_x by cells_y lattice cells across it.
double Noise(int px, int py, int w, int h, int cells_x, int cells_y, uint32_t seed) {
    const double x = double(px) * cells_x / w, y = double(py) * cells_y / h;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = Smooth(x - x0), fy = Smooth(y - y0);
    auto at = [&](int dx, int dy) { return Lattice(x0 + dx, y0 + dy, cells_x, cells_y, seed); };
    const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx;
    const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
    return top + (bottom - top) * fy;
}

// Per-pixel grain, -1..1.
double Grain(int px, int py, uint32_t seed) {
    return double(Hash(uint32_t(px), uint32_t(py), seed) & 0xff) / 127.5 - 1;
}

QRgb Shade(QColor base, double delta) {
    auto c = [delta](int v) { return std::clamp(int(std::lround(v + delta)), 0, 255); };
    return qRgb(c(base.red()), c(base.green()), c(base.blue()));
}

// A square picture: each pixel the base colour lightened or darkened by delta(x, y, side).
QImage Draw(int side, QColor base, double (*delta)(int x, int y, int side)) {
    QImage img(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            img.setPixel(x, y, Shade(base, delta(x, y, side)));
    return img;
}

// Warm stone behind the main window, the lists and the configuration dialog.
QImage DrawBack() {
    return Draw(64, QColor(204, 199, 188), [](int x, int y, int s) {
        return 34 * (0.6 * Noise(x, y, s, s, 4, 4, 1) + 0.4 * Noise(x, y, s, s, 16, 16, 2) - 0.5) +
               3 * Grain(x, y, 3);
    });
}

// Slate with a fine diagonal hatch: frames and the embossed page titles.
QImage DrawInset() {
    return Draw(32, QColor(150, 158, 172), [](int x, int y, int s) {
        return 22 * (Noise(x, y, s, s, 4, 4, 4) - 0.5) + ((x + y) % 4 == 0 ? -10 : 0) + 2 * Grain(x, y, 5);
    });
}

// Pale blue-grey clouds: message boxes, the configuration pages, the small dialogs.
QImage DrawFace1() {
    return Draw(64, QColor(216, 222, 232), [](int x, int y, int s) {
        return 26 * (0.7 * Noise(x, y, s, s, 4, 4, 6) + 0.3 * Noise(x, y, s, s, 8, 8, 7) - 0.5) +
               2 * Grain(x, y, 8);
    });
}

// Brushed sand: the main window's panels and the filter editors.
QImage DrawFace2() {
    return Draw(64, QColor(224, 214, 190), [](int x, int y, int s) {
        return 28 * (0.7 * Noise(x, y, s, s, 2, 32, 9) + 0.3 * Noise(x, y, s, s, 8, 8, 10) - 0.5) +
               3 * Grain(x, y, 11);
    });
}

// Brushed steel in rows: a dark band on top (the pressed face starts at row 0), the bright face
// from row 8 fading downwards; focused faces start 5 rows lower and so look a little darker.
QImage DrawButton() {
    const int w = kButtonTextureWidth, h = kButtonTextureHeight;
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        double level;
        if (y < 8)
            level = 150 + 3.0 * y;
        else if (y < 21)
            level = 244 - 2.0 * (y - 8);
        else
            level = 218 - 2.3 * (y - 21);
        for (int x = 0; x < w; ++x) {
            double v = level + 10 * (Noise(x, y, w, h, 24, 1, 12) - 0.5) + 2 * Grain(x, y, 13);
            img.setPixel(x, y, Shade(QColor(226, 232, 240), v - 230));
        }
    }
    return img;
}

} // namespace

const QImage& BuiltInTexture(int id) {
    static const std::array<QImage, kTextureCount> pictures = {DrawBack(), DrawInset(), DrawFace1(),
                                                               DrawFace2(), DrawButton()};
    return pictures[size_t(std::clamp(id, 0, kTextureCount - 1))];
}

} // namespace sievo
