// The window's pictures: the logo clean around its smoothed edges, the button pictures on a
// transparent ground, and everything drawn at the screen's pixel ratio, sharp at twice the scale.
#include <QImage>
#include <QLabel>

#include "gui/look.h"
#include "tests/support/form_fixture.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

/// How many 2 x 2 blocks of device pixels hold more than one colour: none in a picture that was
/// drawn at 1x and doubled.
int MixedBlocks(const QImage& image) {
    int mixed = 0;
    for (int y = 0; y + 1 < image.height(); y += 2)
        for (int x = 0; x + 1 < image.width(); x += 2) {
            const QRgb first = image.pixel(x, y);
            if (image.pixel(x + 1, y) != first || image.pixel(x, y + 1) != first ||
                image.pixel(x + 1, y + 1) != first)
                ++mixed;
        }
    return mixed;
}

class Pictures : public FormTest {};

} // namespace

TEST_F(Pictures, TheLogoHasNoTraceOfAKeyColourAroundItsLetters) {
    const QImage logo = form.findChild<QLabel*>("Image2")->pixmap().toImage().convertToFormat(
        QImage::Format_ARGB32);
    int transparent = 0;
    for (int y = 0; y < logo.height(); ++y)
        for (int x = 0; x < logo.width(); ++x) {
            const QColor pixel = QColor::fromRgba(logo.pixel(x, y));
            if (pixel.alpha() == 0) {
                ++transparent;
                continue;
            }
            // Magenta, or a smoothed edge blended with it: much red and blue, little green.
            const bool magentaTinged = pixel.red() > 140 && pixel.blue() > 140 &&
                                       pixel.green() < pixel.red() - 80 &&
                                       pixel.green() < pixel.blue() - 80;
            EXPECT_FALSE(magentaTinged)
                << "at " << x << ", " << y << ": " << pixel.name().toStdString();
            if (magentaTinged)
                return;
        }
    EXPECT_GT(transparent, logo.width() * logo.height() / 4) << "the ground is see-through";
}

TEST_F(Pictures, TheButtonPicturesStandOnATransparentGround) {
    const struct {
        const char* button;
        QIcon icon;
        QSize size;
    } cases[] = {{"SpeedButton1", form.findChild<QToolButton*>("SpeedButton1")->icon(), {24, 22}},
                 {"BitBtn3", form.findChild<QPushButton*>("BitBtn3")->icon(), {16, 16}}};
    for (const auto& c : cases) {
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.button) + " at " + std::to_string(ratio));
            const QImage image =
                c.icon.pixmap(c.size, ratio).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), c.size * ratio);
            for (const QPoint corner :
                 {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                  QPoint(image.width() - 1, image.height() - 1)})
                EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << ", " << corner.y();
        }
    }
}

TEST_F(Pictures, AtTwiceTheScaleThePicturesAreDrawnNotStretched) {
    const struct {
        const char* what;
        QPixmap picture;
        QSize size;
    } cases[] = {{"background", MainBackgroundPicture(QSize(409, 473), 2.0), {409, 473}},
                 {"logo", LogoPicture(QSize(115, 87), 2.0), {115, 87}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.picture.devicePixelRatio(), 2.0);
        EXPECT_EQ(c.picture.deviceIndependentSize().toSize(), c.size);
        const QImage image = c.picture.toImage();
        // Letters and edges drawn at the device's resolution leave detail inside 2 x 2 blocks.
        EXPECT_GT(MixedBlocks(image), 200) << "looks like a doubled 1x picture";
    }
}
