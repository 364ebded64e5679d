#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/safe_file.h"
#include "emu/machine.h"

namespace kestrin {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

/// An RGB picture, row after row, three bytes a pixel.
class RgbImage {
public:
    RgbImage() = default;
    RgbImage(int width, int height, Rgb fill = {});
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb At(int x, int y) const;
    void Set(int x, int y, Rgb colour);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> bytes_;
};

/// How a TV picture is laid out. Each scan line is two rows (the two fields of a 480-line mode,
/// or the same line twice) and each column four GPU video clocks (a pixel of the 640-pixel
/// mode), so a 4:3 picture stays 4:3. The rows cover the whole field, its scan lines from 0 to
/// kNtscLines or kPalLines; the columns the visible width with kPictureMargin columns either
/// side. The visible width is GP1(06h)'s reset range, clocks 260h..C60h for both standards: the
/// range start-ups keep and TVs show, give or take their overscan.
inline constexpr int kRowsPerLine = 2;
inline constexpr int kClocksPerColumn = 4;
inline constexpr int kNtscLines = 263;
inline constexpr int kPalLines = 314;
inline constexpr int kVisibleFirstClock = 0x260;
inline constexpr int kVisibleLastClock = 0xC60; ///< exclusive
inline constexpr int kPictureMargin = 32;
/// The first clock of the picture's first column.
inline constexpr int kPictureFirstClock = kVisibleFirstClock - kPictureMargin * kClocksPerColumn;
inline constexpr int kPictureWidth =
    (kVisibleLastClock - kVisibleFirstClock) / kClocksPerColumn + 2 * kPictureMargin;

/// The line around the visible window, one pixel outside it.
inline constexpr Rgb kFrameColour{255, 196, 0};
/// Between and below the two pictures of SideBySide.
inline constexpr Rgb kGapColour{64, 64, 64};
inline constexpr int kGapWidth = 16;

/// What a TV of the display's standard shows of `screen`: the display area of VRAM (15- or
/// 24-bit colour, both fields of a 480-line mode) where GP1(06h) and (07h) place it, black where
/// there is no picture (or the display is off), the lines and clocks a TV does not show dimmed
/// to 3/8 beyond a frame line around the visible window.
RgbImage TvPicture(const emu::Screen& screen);

/// `left` and `right` beside each other, tops aligned, kGapWidth columns between them.
RgbImage SideBySide(const RgbImage& left, const RgbImage& right);

/// Writes `image` as a PNG into `file`; throws IoError naming the file.
void WritePng(ReplacementFile& file, const RgbImage& image);

} // namespace kestrin
