/*
 * Turns an emulated GPU screen into the picture a TV would give of it, and encodes pictures as
 * PNG. TvPicture translates every image cell into a scan line, a field and a video clock, asks
 * DisplayArea for the colour there, dims what a TV hides and draws the frame last, over the
 * finished pixels. SideBySide copies two such pictures into one, and WritePng has libpng encode
 * into memory before the file gets a byte. DisplayArea only refers to the screen it is given, so
 * that screen must outlive it.
 */
#include "check/picture.h"

#include <algorithm>
#include <csetjmp>
#include <png.h>

#include "check/placement.h"

namespace kestrin {

namespace {

/// GPU video clocks a pixel lasts in each horizontal resolution.
int ClocksPerPixel(int width) {
    switch (width) {
    case 256:
        return 10;
    case 320:
        return 8;
    case 368:
        return 7;
    case 512:
        return 5;
    // Also the 640-pixel mode, where a pixel fills exactly one picture column. The result must
    // never be 0, since DisplayArea divides by it.
    default:
        return 4;
    }
}

// Takes 0..31 and repeats its top three bits at the bottom, so the full range is reached: 31 gives
// 248 | 7 = 255 and 0 stays 0. A shift alone would leave white at 248.
std::uint8_t Expand5(unsigned value) {
    return static_cast<std::uint8_t>((value << 3) | (value >> 2));
}

Rgb Dimmed(Rgb colour) {
    // The product is computed as an int, so 255 * 3 = 765 does not wrap before the division brings
    // it to 95.
    auto dim = [](std::uint8_t value) { return static_cast<std::uint8_t>(value * 3 / 8); };
    return {dim(colour.r), dim(colour.g), dim(colour.b)};
}

/// The display area as GP1(05h), (06h), (07h) and (08h) place it on the scan lines.
class DisplayArea {
public:
    explicit DisplayArea(const emu::Screen& screen)
        : screen_(screen), display_(screen.display),
          firstClock_(static_cast<int>(display_.horizontalRange & 0xFFF)),
          clocksPerPixel_(ClocksPerPixel(display_.width())),
          firstLine_(static_cast<int>(display_.firstLine())),
          lastLine_(static_cast<int>(display_.lastLine())),
          bothFields_(display_.interlaced() && (display_.mode & 0x04) != 0) {
        // The range register holds the first clock in bits 0-11 and the last in bits 12-23. Adding
        // 2 before clearing the low two bits rounds to the nearest four: 2560 clocks at 8 a pixel
        // give 320, while 317 pixels become 316 and 318 become 320. An empty or reversed range
        // gives 0 pixels, hence a black line.
        const int lastClock = static_cast<int>((display_.horizontalRange >> 12) & 0xFFF);
        // The GPU shows whole groups of four pixels.
        pixels_ =
            lastClock > firstClock_ ? ((lastClock - firstClock_) / clocksPerPixel_ + 2) & ~3 : 0;
    }

    /// The colour the display sends at this clock of this line, in this field; black outside
    /// the display range or with the display off.
    Rgb At(int line, int field, int clock) const {
        // Clocks left of the range must be turned away before the division below: it rounds toward
        // zero, so a clock 3 short of the start would pass as pixel 0.
        if (!display_.enabled || line < firstLine_ || line >= lastLine_ || clock < firstClock_)
            return {};
        const int pixel = (clock - firstClock_) / clocksPerPixel_;
        if (pixel >= pixels_)
            return {};
        // With both fields in VRAM, the sixth display line (5 below the first) reads row 10 for
        // field 0 and row 11 for field 1; otherwise both fields read row 5.
        const int row = bothFields_ ? 2 * (line - firstLine_) + field : line - firstLine_;
        // An area that runs past the bottom of VRAM goes on at its top.
        const std::size_t rowStart =
            static_cast<std::size_t>((static_cast<int>(screen_.areaY) + row) % emu::kVramHeight) *
            emu::kVramWidth;
        // The column wraps within its own row; without the remainder, an area over the right edge
        // would read on into the next row.
        auto halfword = [&](int x) { return screen_.vram[rowStart + (x % emu::kVramWidth)]; };
        const int areaX = static_cast<int>(screen_.areaX);
        if (!display_.colour24()) {
            // Red is in the lowest five bits, then green, then blue; bit 15 plays no part in the
            // colour.
            const unsigned value = halfword(areaX + pixel);
            return {Expand5(value & 0x1F), Expand5((value >> 5) & 0x1F),
                    Expand5((value >> 10) & 0x1F)};
        }
        // Three bytes a pixel, red first, from the area's first halfword on.
        const int byte = 2 * areaX + 3 * pixel;
        // Even bytes are the low half of a halfword, odd ones the high half. With areaX 0, pixel 1
        // starts at byte 3: red is the high half of halfword 1, green and blue are the two halves
        // of halfword 2.
        auto byteAt = [&](int at) {
            return static_cast<std::uint8_t>(halfword(at / 2) >> (8 * (at % 2)));
        };
        return {byteAt(byte), byteAt(byte + 1), byteAt(byte + 2)};
    }

private:
    const emu::Screen& screen_;
    const emu::DisplaySettings& display_;
    int firstClock_;
    int clocksPerPixel_;
    int firstLine_;
    int lastLine_;
    // Set only for an interlaced mode with bit 2 of the mode as well; interlace alone repeats the
    // same row in both fields.
    bool bothFields_;
    int pixels_ = 0;
};

// libpng requires that an error handler does not return; this one jumps to the setjmp in
// EncodePng.
void PngWriteFailed(png_structp png, png_const_charp) {
    longjmp(png_jmpbuf(png), 1);
}

// libpng hands over the file in pieces of varying length, so each is added at the end of the
// vector registered with png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Must be passed even though it does nothing: given a null flush function, libpng would use its
// default, which takes the vector for a FILE.
void FlushNothing(png_structp) {}

/// The PNG file's bytes into `out`; false when libpng fails. Only plain locals here: libpng
/// returns from a failure through longjmp.
bool EncodePng(const RgbImage& image, std::vector<std::uint8_t>* out) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteFailed, nullptr);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first and nonzero when PngWriteFailed jumps back, so one branch cleans
    // up after both kinds of failure. `png` and `info` are not changed after this point and so
    // keep their values across the jump. `out` may then hold part of a file.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendToVector, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding, which is also how libpng reads 8-bit RGB rows.
    const std::size_t stride = static_cast<std::size_t>(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.bytes().data() + static_cast<std::size_t>(y) * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// Neither size may be negative: the casts would turn it into an enormous byte count.
RgbImage::RgbImage(int width, int height, Rgb fill)
    : width_(width), height_(height),
      bytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    for (std::size_t at = 0; at < bytes_.size(); at += 3) {
        bytes_[at] = fill.r;
        bytes_[at + 1] = fill.g;
        bytes_[at + 2] = fill.b;
    }
}

// Does not check the bounds: an x past the width quietly lands in the next row. In a picture 704
// wide, (2, 1) is at byte (704 + 2) * 3 = 2118. Set counts the same way.
Rgb RgbImage::At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(x)) *
                           3;
    return {bytes_[at], bytes_[at + 1], bytes_[at + 2]};
}

void RgbImage::Set(int x, int y, Rgb colour) {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(x)) *
                           3;
    bytes_[at] = colour.r;
    bytes_[at + 1] = colour.g;
    bytes_[at + 2] = colour.b;
}

RgbImage TvPicture(const emu::Screen& screen) {
    const bool pal = screen.display.pal();
    const int lines = pal ? kPalLines : kNtscLines;
    const VisibleLines visible = VisibleLinesOf(pal);
    const DisplayArea area(screen);
    RgbImage image(kPictureWidth, lines * kRowsPerLine);
    const int visibleTop = visible.first * kRowsPerLine;
    const int visibleBottom = visible.last * kRowsPerLine; // exclusive
    const int visibleLeft = kPictureMargin;
    const int visibleRight = kPictureWidth - kPictureMargin; // exclusive
    for (int y = 0; y < image.height(); ++y) {
        const int line = y / kRowsPerLine;
        const int field = y % kRowsPerLine;
        for (int x = 0; x < image.width(); ++x) {
            // A column shows the clock at its middle.
            const int clock = kPictureFirstClock + x * kClocksPerColumn + kClocksPerColumn / 2;
            // The first visible column, 32, samples clock 480 + 128 + 2 = 610, two clocks into the
            // visible range.
            const Rgb colour = area.At(line, field, clock);
            const bool shown =
                y >= visibleTop && y < visibleBottom && x >= visibleLeft && x < visibleRight;
            image.Set(x, y, shown ? colour : Dimmed(colour));
        }
    }
    // The frame: one pixel outside the visible window, all round.
    for (int x = visibleLeft - 1; x <= visibleRight; ++x) {
        image.Set(x, visibleTop - 1, kFrameColour);
        // Set has no bounds check, so the bottom edge is drawn only if a row is left below the
        // window; the limit on the side edges below serves the same end.
        if (visibleBottom < image.height())
            image.Set(x, visibleBottom, kFrameColour);
    }
    for (int y = visibleTop - 1; y <= std::min(visibleBottom, image.height() - 1); ++y) {
        image.Set(visibleLeft - 1, y, kFrameColour);
        image.Set(visibleRight, y, kFrameColour);
    }
    return image;
}

// The heights differ when one picture is NTSC and the other PAL: 526 and 628 rows give 628, and
// the gap colour stays in the 102 rows below the shorter one.
RgbImage SideBySide(const RgbImage& left, const RgbImage& right) {
    RgbImage image(left.width() + kGapWidth + right.width(),
                   std::max(left.height(), right.height()), kGapColour);
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x)
            image.Set(x, y, left.At(x, y));
    const int rightStart = left.width() + kGapWidth;
    for (int y = 0; y < right.height(); ++y)
        for (int x = 0; x < right.width(); ++x)
            image.Set(rightStart + x, y, right.At(x, y));
    return image;
}

// A failed encoding throws before `file` is written to. Committing the file is left to the caller.
void WritePng(ReplacementFile& file, const RgbImage& image) {
    std::vector<std::uint8_t> bytes;
    if (!EncodePng(image, &bytes))
        throw IoError(file.path(), "Cannot write", "the PNG encoder failed");
    file.Write(bytes.data(), bytes.size());
}

} // namespace kestrin
