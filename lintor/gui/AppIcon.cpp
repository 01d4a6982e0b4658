// The program's icon, drawn with QPainter.
#include "lintor/gui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace AppIcon {

namespace {

// One size of the icon: the shapes of the 64 x 64 picture, scaled.
QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    const QColor body(0x34, 0x49, 0x5e);
    auto page = [&](qreal y, qreal height) {
        p.setPen(QPen(body, 2));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(16, y, 32, height), 2, 2);
    };
    auto line = [&](const QColor& colour, qreal y, qreal x2) {
        p.setPen(QPen(colour, 2));
        p.drawLine(QPointF(21, y), QPointF(x2, y));
    };
    page(4, 22);
    line(QColor(0x29, 0x80, 0xb9), 11, 43);
    line(QColor(0x29, 0x80, 0xb9), 17, 37);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(6, 24, 52, 24), 4, 4);
    p.setBrush(QColor(0x2e, 0xcc, 0x71));
    p.drawEllipse(QPointF(50, 31), 2.5, 2.5);
    page(40, 20);
    line(QColor(0x7f, 0x8c, 0x8d), 47, 43);
    line(QColor(0x7f, 0x8c, 0x8d), 53, 39);
    return pixmap;
}

} // namespace

QIcon Icon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(Draw(size));
    return icon;
}

} // namespace AppIcon
