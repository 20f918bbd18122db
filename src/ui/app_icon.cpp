/*
 * Paints the program's icon with vector calls, once per size, so that each pixmap is drawn sharp
 * and not scaled from another. Draw works in 64-unit coordinates and picks its colours by the
 * filtering flag; AppIcon gathers the results into one QIcon.
 */
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace sievo {
namespace {

// The same drawing as data/sievomat.svg, on a 64 x 64 grid.
QPixmap Draw(int size, bool filtering) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in 64ths of the icon: at size 16 a pen 4 wide covers one pixel.
    p.scale(size / 64.0, size / 64.0);
    const QColor rim = filtering ? QColor(20, 90, 160) : QColor(110, 110, 110);
    const QColor mesh = filtering ? QColor(60, 170, 80) : QColor(170, 170, 170);
    p.setPen(Qt::NoPen);
    p.setBrush(filtering ? QColor(225, 240, 255) : QColor(230, 230, 230));
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    // The bowl of the sieve.
    QPainterPath bowl;
    bowl.moveTo(8, 18);
    bowl.lineTo(56, 18);
    bowl.lineTo(38, 44);
    bowl.lineTo(26, 44);
    bowl.closeSubpath();
    p.setBrush(mesh);
    p.drawPath(bowl);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.6));
    for (int x = 14; x <= 50; x += 6)
        p.drawLine(QPointF(x, 19), QPointF(32 + (x - 32) * 0.35, 43));
    for (int y = 24; y <= 40; y += 6) {
        // Half the bowl's width at y. Each side moves in 18 over a height of 26, about 0.69 per
        // unit, so y = 24 gives 19.86 and the line ends near the side.
        double half = 24 - (y - 18) * 0.69;
        p.drawLine(QPointF(32 - half, y), QPointF(32 + half, y));
    }
    // The rim is drawn after the mesh so that it covers the line ends.
    p.setPen(QPen(rim, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(bowl);
    // The spout and the drops that pass.
    p.drawLine(QPointF(32, 44), QPointF(32, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(rim);
    p.drawEllipse(QPointF(32, 57), 2.5, 2.5);
    if (!filtering) {
        p.setPen(QPen(QColor(210, 30, 30), 6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 54), QPointF(54, 10));
    }
    return pm;
}

} // namespace

QIcon AppIcon(bool filtering) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(Draw(size, filtering));
    return icon;
}

} // namespace sievo
