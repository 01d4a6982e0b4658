// The program's icon, drawn with QPainter.
#include "lintor/gui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace AppIcon {

namespace {

// One size of the icon: the shapes of the 64 x 64 picture, scaled.
QPixmap Draw(int size) {
    // Each size is painted fresh, not scaled from another pixmap. The transparent fill leaves the
    // area around the rounded shapes see-through. After scale(), every coordinate below is in 64 x
    // 64 units, so at size 16 the factor is 0.25 and the 52-unit body comes out 13 pixels wide.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    const QColor body(0x34, 0x49, 0x5e);
    // Both pages are 32 units wide at x 16 with a 2-unit outline in the body colour; only their
    // top and height differ.
    auto page = [&](qreal y, qreal height) {
        p.setPen(QPen(body, 2));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(16, y, 32, height), 2, 2);
    };
    // Every text line starts at x 21; x2 alone sets its length.
    auto line = [&](const QColor& colour, qreal y, qreal x2) {
        p.setPen(QPen(colour, 2));
        p.drawLine(QPointF(21, y), QPointF(x2, y));
    };
    // The order of drawing decides what covers what. The upper page (y 4 to 26) goes first, so the
    // body (y 24 to 48) hides its lower edge. The lower page (y 40 to 60) goes last and lies over
    // the body.
    page(4, 22);
    line(QColor(0x29, 0x80, 0xb9), 11, 43);
    line(QColor(0x29, 0x80, 0xb9), 17, 37);
    // The page and line lambdas leave a pen set, so it is cleared before the outline-free body and
    // dot.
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

// The badge over a drawn icon of the given size, in the 64 x 64 picture's coordinates.
void DrawBadge(QPixmap& pixmap, int size, DeskPicture picture) {
    // The badge uses the same scale as Draw, so its 64-unit coordinates line up with the icon's.
    // The circle at (47, 47) with radius 16 reaches x and y 63, and half of its 3-unit outline
    // runs past the pixmap's edge.
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    const QPointF centre(47, 47);
    const qreal radius = 16;
    QColor fill;
    switch (picture) {
    case DeskPicture::Stopped:
        fill = QColor(0x7f, 0x8c, 0x8d);
        break;
    case DeskPicture::Idle:
        fill = QColor(0x27, 0xae, 0x60);
        break;
    case DeskPicture::Polling:
    // Polling and Printing share a fill; only the mark drawn below tells them apart.
    case DeskPicture::Printing:
        fill = QColor(0x29, 0x80, 0xb9);
        break;
    case DeskPicture::Attention:
        fill = QColor(0xc0, 0x39, 0x2b);
        break;
    }
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    // The round cap also makes the single point drawn for Attention come out as a round dot 4
    // units across.
    const QPen mark(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    p.setBrush(Qt::NoBrush);
    switch (picture) {
    case DeskPicture::Stopped:
        // Two upright bars 10 units apart, centred on x 47.
        p.drawLine(QPointF(42, 40), QPointF(42, 54));
        p.drawLine(QPointF(52, 40), QPointF(52, 54));
        break;
    case DeskPicture::Idle:
        // The pen is cleared so the dot has no outline.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(centre, 5, 5);
        break;
    case DeskPicture::Polling: {
        // Three quarters of a circle and its arrow head.
        p.drawArc(QRectF(39, 39, 16, 16), 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // Qt counts arc angles in sixteenths of a degree. The arc above starts at the top (y 39)
        // and runs 270 degrees anticlockwise, leaving the upper right quarter open. The head's
        // base is centred on that top point, at x 47, with its tip at (54, 39).
        const QPointF head[] = {QPointF(47, 34), QPointF(54, 39), QPointF(47, 44)};
        p.drawPolygon(head, 3);
        break;
    }
    case DeskPicture::Printing:
        // A downward arrow: a shaft from y 37 to 55 and two strokes meeting at its tip.
        p.drawLine(QPointF(47, 37), QPointF(47, 55));
        p.drawLine(QPointF(40, 48), QPointF(47, 55));
        p.drawLine(QPointF(54, 48), QPointF(47, 55));
        break;
    case DeskPicture::Attention:
        // A bar from y 37 to 49, then a gap, then the dot at 56.
        p.drawLine(QPointF(47, 37), QPointF(47, 49));
        p.drawPoint(QPointF(47, 56));
        break;
    }
}

} // namespace

// Six sizes; QIcon picks the pixmap nearest to the size asked for.
QIcon Icon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(Draw(size));
    return icon;
}

QIcon WithBadge(DeskPicture picture) {
    QIcon icon;
    // This set adds size 22, which Icon() lacks. The badge is drawn at each size rather than
    // scaled.
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap = Draw(size);
        DrawBadge(pixmap, size, picture);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace AppIcon
