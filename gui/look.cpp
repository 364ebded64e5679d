#include "gui/look.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStyle>
#include <QWidget>

namespace kestrin {

namespace {

/// A 300 x 300 plate: a gradient from `from` at the top left to `to` at `end`, crossed by
/// diagonal stripes `spacing` pixels apart.
void PaintStripedPlate(QPainter& painter, QPointF end, const QColor& from, const QColor& to,
                       const QPen& stripe, int spacing) {
    QLinearGradient gradient(QPointF(0, 0), end);
    gradient.setColorAt(0.0, from);
    gradient.setColorAt(1.0, to);
    painter.fillRect(QRect(0, 0, 300, 300), gradient);
    painter.setPen(stripe);
    for (int x = -300; x < 300; x += spacing)
        painter.drawLine(x, 300, x + 300, 0);
}

void DrawLegend(QPainter& painter, const QRect& box, Qt::Alignment align, const QString& text) {
    painter.setFont(MakeFont(SansSerifFaces(), 9, true));
    painter.setPen(QColor(0, 0, 0, 160));
    painter.drawText(box.translated(1, 1), align | Qt::AlignVCenter, text);
    painter.setPen(QColor(255, 255, 160));
    painter.drawText(box, align | Qt::AlignVCenter, text);
}

} // namespace

namespace {

/// Draws a 300 x 300 design at `size` for a screen of `pixelRatio` device pixels per pixel: the
/// painter is scaled, so lines and letters are drawn at the screen's own resolution, never
/// stretched from a small bitmap.
QPixmap Drawn(QSize size, qreal pixelRatio, const std::function<void(QPainter&)>& paint) {
    QPixmap picture(size * pixelRatio);
    picture.setDevicePixelRatio(pixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(size.width() / 300.0, size.height() / 300.0);
    paint(painter);
    return picture;
}

void PaintMainBackground(QPainter& painter);
void PaintLogo(QPainter& painter);

} // namespace

QPixmap MainBackgroundPicture(QSize size, qreal pixelRatio) {
    return Drawn(size, pixelRatio, PaintMainBackground);
}

QPixmap LogoPicture(QSize size, qreal pixelRatio) {
    return Drawn(size, pixelRatio, PaintLogo);
}

QPixmap MainBackgroundPicture() {
    QPixmap picture(300, 300);
    QPainter painter(&picture);
    PaintMainBackground(painter);
    return picture;
}

namespace {

void PaintMainBackground(QPainter& painter) {
    // A light metal plate, so that the red, black and teal texts on it read well.
    PaintStripedPlate(painter, QPointF(0, 300), QColor(222, 228, 238), QColor(176, 184, 200),
                      QPen(QColor(255, 255, 255, 50), 3), 12);
    // A navy band across the top carries the logo and the radio buttons' legends.
    QLinearGradient band(0, 0, 0, 60);
    band.setColorAt(0.0, QColor(12, 18, 70));
    band.setColorAt(1.0, QColor(30, 50, 130));
    painter.fillRect(QRect(0, 0, 300, 58), band);
    painter.fillRect(QRect(0, 58, 300, 2), QColor(250, 200, 20));
    // The legends: the stretched picture puts "NTSC to PAL" just left of the PAL button and
    // "PAL to NTSC" just right of the NTSC button.
    DrawLegend(painter, QRect(8, 24, 91, 14), Qt::AlignRight, QStringLiteral("NTSC to PAL"));
    DrawLegend(painter, QRect(210, 24, 88, 14), Qt::AlignLeft, QStringLiteral("PAL to NTSC"));
}

void PaintLogo(QPainter& painter) {
    // Four tilted bars in the console maker's colours, then the name across them.
    const QColor bars[] = {QColor(230, 40, 40), QColor(250, 200, 20), QColor(30, 170, 80),
                           QColor(40, 110, 230)};
    for (int i = 0; i < 4; ++i) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(40 + i * 55, 40, 44, 150), 10, 10);
        painter.fillPath(bar, bars[i]);
    }
    QFont font = MakeFont(DisplayFaces(), 88, true, true);
    painter.setFont(font);
    painter.setPen(QColor(20, 20, 20));
    painter.drawText(QRect(6, 96, 300, 120), Qt::AlignCenter, QStringLiteral("K2000"));
    painter.setPen(QColor(255, 255, 255));
    painter.drawText(QRect(0, 90, 300, 120), Qt::AlignCenter, QStringLiteral("K2000"));
    painter.setFont(MakeFont(SansSerifFaces(), 30, true));
    painter.setPen(QColor(0, 255, 255));
    painter.drawText(QRect(0, 215, 300, 50), Qt::AlignCenter, QStringLiteral("PAL <> NTSC"));
}

void PaintSearchPicture(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2.5));
    painter.setBrush(QColor(170, 220, 255));
    painter.drawEllipse(QRectF(3, 2, 12, 12));
    painter.setPen(QPen(QColor(120, 60, 20), 3.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(14, 13), QPointF(20, 19));
}

void PaintApplyPicture(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawRect(3, 1, 10, 14);
    painter.setPen(QPen(QColor(0, 140, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4.5, 8.5), QPointF(7, 11.5));
    painter.drawLine(QPointF(7, 11.5), QPointF(12, 4));
}

/// A button's picture on a transparent ground, drawn for ordinary and for doubled screens.
QIcon ButtonIcon(QSize size, void (*paint)(QPainter&)) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap picture(size * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter painter(&picture); // drawn in the pixmap's own pixel ratio
        paint(painter);
        painter.end();
        icon.addPixmap(picture);
    }
    return icon;
}

} // namespace

QPixmap LogoPicture() {
    QPixmap picture(300, 300);
    picture.fill(QColor(255, 0, 255));
    QPainter painter(&picture);
    PaintLogo(painter);
    return picture;
}

QIcon SearchButtonIcon() {
    return ButtonIcon(QSize(24, 22), PaintSearchPicture);
}

QIcon ApplyButtonIcon() {
    return ButtonIcon(QSize(16, 16), PaintApplyPicture);
}

QPixmap CopyBackgroundPicture() {
    QPixmap picture(300, 300);
    QPainter painter(&picture);
    PaintStripedPlate(painter, QPointF(300, 0), QColor(10, 30, 10), QColor(20, 20, 70),
                      QPen(QColor(0, 255, 0, 28), 6), 24);
    return picture;
}

QPixmap MarbleTexture() {
    QImage image(300, 50, QImage::Format_RGB32);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 300; ++x) {
            // Veins from a sine of a turbulent sum: green and violet marble.
            const double turbulence = std::sin(x * 0.043 + y * 0.11) * 2.1 +
                                      std::sin(x * 0.017 - y * 0.23) * 1.7 +
                                      std::sin((x + y) * 0.091) * 0.8;
            const double vein = 0.5 + 0.5 * std::sin(x * 0.06 + turbulence * 2.2);
            const double t = std::pow(vein, 1.6);
            // Pale enough that the red heading and the blue lines stay readable on it.
            const int r = static_cast<int>(150 + 75 * t);
            const int g = static_cast<int>(215 - 60 * t);
            const int b = static_cast<int>(160 + 85 * t);
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return QPixmap::fromImage(image);
}

namespace {

/// The style's standard picture, or where the style has none, a 16 x 16 glyph drawn with a
/// round pen.
QIcon StandardOrDrawnIcon(const QStyle* style, QStyle::StandardPixmap standard,
                          const QColor& colour, const std::function<void(QPainter&)>& draw) {
    const QIcon icon = style->standardIcon(standard);
    if (!icon.isNull())
        return icon;
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(painter);
    return QIcon(picture);
}

} // namespace

QIcon CancelButtonIcon(const QStyle* style) {
    const auto cross = [](QPainter& painter) {
        painter.drawLine(QPointF(4, 4), QPointF(12, 12));
        painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    };
    return StandardOrDrawnIcon(style, QStyle::SP_DialogCancelButton, QColor(200, 0, 0), cross);
}

QIcon IgnoreButtonIcon(const QStyle* style) {
    // A green arrow that steps over a bar: go on regardless.
    const auto stepOver = [](QPainter& painter) {
        painter.drawLine(QPointF(8, 3), QPointF(8, 13));
        QPainterPath arc;
        arc.moveTo(2, 11);
        arc.cubicTo(2, 2, 14, 2, 14, 9);
        painter.drawPath(arc);
        painter.drawLine(QPointF(14, 9), QPointF(11.5, 7));
        painter.drawLine(QPointF(14, 9), QPointF(15, 6));
    };
    return StandardOrDrawnIcon(style, QStyle::SP_DialogIgnoreButton, QColor(0, 128, 0), stepOver);
}

QPixmap ApplicationIcon(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(size / 64.0, size / 64.0); // drawn on a 64 x 64 grid at any size
    QRadialGradient ball(24, 22, 44);
    ball.setColorAt(0.0, QColor(120, 170, 255));
    ball.setColorAt(1.0, QColor(10, 20, 90));
    painter.setBrush(ball);
    painter.setPen(QPen(QColor(255, 255, 255), 2));
    painter.drawEllipse(QRectF(3, 3, 58, 58));
    painter.setFont(MakeFont(SansSerifFaces(), 38, true, true));
    painter.setPen(QColor(255, 220, 40));
    painter.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, QStringLiteral("K"));
    return picture;
}

} // namespace kestrin
