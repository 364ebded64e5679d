// The picture a TV shows of a run's end, built from VRAM and display settings made here, whose
// pixels are worked out by hand: where the display range puts the display area, what is cut and
// dimmed, colour decoding, interlace, wrapping, and the PNG as libpng reads it back.
#include <gtest/gtest.h>

#include "check/picture.h"
#include "tests/support/png_reader.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// GP1(08h) parameters.
constexpr std::uint32_t kWidth256 = 0;
constexpr std::uint32_t kWidth320 = 1;
constexpr std::uint32_t kWidth640 = 3;
constexpr std::uint32_t kLines480 = 0x04;
constexpr std::uint32_t kPal = 0x08;
constexpr std::uint32_t kColour24 = 0x10;
constexpr std::uint32_t kInterlace = 0x20;

constexpr std::uint32_t kResetHorizontalRange = 0xC60260; // clocks 608..3168

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
// 255 * 3 / 8, rounded down.
constexpr Rgb kDimmedWhite{95, 95, 95};

emu::Screen MakeScreen(std::uint32_t mode, std::uint32_t firstLine, std::uint32_t lastLine,
                       std::uint16_t fill = 0,
                       std::uint32_t horizontalRange = kResetHorizontalRange) {
    emu::Screen screen;
    screen.vram.assign(static_cast<std::size_t>(emu::kVramWidth) * emu::kVramHeight, fill);
    screen.display.enabled = true;
    screen.display.mode = mode;
    screen.display.modeSet = true;
    screen.display.verticalRange = firstLine | (lastLine << 10);
    screen.display.verticalRangeSet = true;
    screen.display.horizontalRange = horizontalRange;
    return screen;
}

void Put(emu::Screen& screen, int x, int y, std::uint16_t value) {
    screen.vram[static_cast<std::size_t>(y) * emu::kVramWidth + static_cast<std::size_t>(x)] =
        value;
}

std::string Show(Rgb colour) {
    return "(" + std::to_string(colour.r) + ", " + std::to_string(colour.g) + ", " +
           std::to_string(colour.b) + ")";
}

struct Probe {
    int x;
    int y;
    Rgb colour;
};

struct PictureCase {
    const char* what;
    emu::Screen screen;
    int width;
    int height;
    std::vector<Probe> probes;
};

void ExpectProbes(const PictureCase& c) {
    const RgbImage image = TvPicture(c.screen);
    EXPECT_EQ(image.width(), c.width) << c.what;
    EXPECT_EQ(image.height(), c.height) << c.what;
    for (const Probe& probe : c.probes)
        EXPECT_EQ(image.At(probe.x, probe.y), probe.colour)
            << c.what << " at " << probe.x << ", " << probe.y << ": "
            << Show(image.At(probe.x, probe.y));
}

} // namespace

// The NTSC display range the console starts with (lines 16..256, clocks 608..3168) is exactly
// what an NTSC TV shows: every pixel inside the frame is the game's, every one outside is black
// but the frame line.
TEST(TvPicture, TheResetRangeOfNtscFillsTheFrameExactly) {
    for (const std::uint32_t width : {kWidth256, kWidth320, kWidth640}) {
        const RgbImage image = TvPicture(MakeScreen(width, 16, 256, 0x7FFF));
        ASSERT_EQ(image.width(), 704);
        ASSERT_EQ(image.height(), 526); // 263 lines, two rows each
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const bool inside = x >= 32 && x < 672 && y >= 32 && y < 512;
                const bool frame = !inside && x >= 31 && x <= 672 && y >= 31 && y <= 512;
                const Rgb expected = inside ? kWhite : frame ? kFrameColour : kBlack;
                if (image.At(x, y) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "mode " << width << " at " << x << ", " << y << ": "
                                  << Show(image.At(x, y));
            }
        EXPECT_EQ(wrong, 0) << "mode " << width;
    }
}

TEST(TvPicture, TheDisplayRangePlacesThePictureAndWhatATvCutsIsDimmed) {
    const PictureCase cases[] = {
        {"PAL 72..312: 29 lines low, 5 cut at the bottom",
         MakeScreen(kPal | kWidth320, 72, 312, 0x7FFF),
         704,
         628, // 314 lines
         {
             {100, 37, kFrameColour},  // above line 19, the first a PAL TV shows
             {100, 38, kBlack},        // line 19: shown, no picture yet
             {100, 143, kBlack},       // line 71
             {100, 144, kWhite},       // line 72, the picture's first
             {100, 613, kWhite},       // line 306, the last shown
             {100, 614, kFrameColour}, // below it
             {100, 615, kDimmedWhite}, // line 307: cut, dimmed
             {100, 623, kDimmedWhite}, // line 311: the picture's last, cut
             {100, 624, kBlack},       // line 312: no picture
             {31, 300, kFrameColour},
             {32, 300, kWhite},
             {671, 300, kWhite},
             {672, 300, kFrameColour},
             {32, 620, kDimmedWhite},
             {20, 620, kBlack},
         }},
        {"range moved right by 160 clocks: the right edge is cut",
         MakeScreen(kPal | kWidth320, 72, 312, 0x7FFF, 0xD00300), // clocks 768..3328
         704,
         628,
         {
             {71, 300, kBlack},        // clock 766
             {72, 300, kWhite},        // clock 770
             {671, 300, kWhite},       // clock 3166
             {672, 300, kFrameColour}, // beyond the visible width
             {673, 300, kDimmedWhite}, // clock 3174
             {703, 300, kDimmedWhite}, // clock 3294
         }},
        {"the GPU shows whole groups of four pixels: 101 pixels' worth shows 100",
         MakeScreen(kWidth256, 16, 256, 0x7FFF, ((608 + 1010) << 12) | 608), // 10 clocks a pixel
         704,
         526,
         {
             {281, 100, kWhite}, // clock 1606, pixel 99
             {282, 100, kBlack}, // clock 1610, pixel 100
         }},
        {"a display range above the visible lines is dimmed above the frame",
         MakeScreen(kWidth320, 4, 244, 0x7FFF),
         704,
         526,
         {
             {100, 7, kBlack},         // line 3
             {100, 8, kDimmedWhite},   // line 4, cut at the top
             {100, 30, kDimmedWhite},  // line 15
             {100, 31, kFrameColour},  // above line 16
             {100, 32, kWhite},        // line 16
             {100, 487, kWhite},       // line 243
             {100, 488, kBlack},       // line 244: no picture, inside the frame
             {100, 511, kBlack},       // line 255
             {100, 512, kFrameColour}, // below it
         }},
    };
    for (const PictureCase& c : cases)
        ExpectProbes(c);
}

TEST(TvPicture, ADisplayTurnedOffShowsBlack) {
    emu::Screen screen = MakeScreen(kWidth320, 16, 256, 0x7FFF);
    screen.display.enabled = false;
    const RgbImage image = TvPicture(screen);
    EXPECT_EQ(image.At(100, 100), kBlack);
    EXPECT_EQ(image.At(100, 31), kFrameColour);
    // A run that never started has no VRAM at all, and shows the same.
    const RgbImage nothing = TvPicture(emu::Screen{});
    EXPECT_EQ(nothing.At(100, 100), kBlack);
}

TEST(TvPicture, FifteenBitColoursAreWidenedToEightBits) {
    const struct {
        std::uint16_t halfword;
        Rgb colour;
    } cases[] = {
        {0x0000, {0, 0, 0}},            //
        {0x7FFF, {255, 255, 255}},      //
        {0x001F, {255, 0, 0}},          // red: bits 0..4
        {0x03E0, {0, 255, 0}},          // green: bits 5..9
        {0x7C00, {0, 0, 255}},          // blue: bits 10..14
        {0x0001, {8, 0, 0}},            // 1 -> 00001 000 | 000 = 8
        {0x0210, {132, 132, 0}},        // 16 -> 10000 000 | 100 = 132
        {0x8000 | 0x001F, {255, 0, 0}}, // the mask bit shows nothing
    };
    for (const auto& c : cases) {
        emu::Screen screen = MakeScreen(kWidth640, 16, 256);
        Put(screen, 0, 0, c.halfword);
        EXPECT_EQ(TvPicture(screen).At(32, 32), c.colour) << std::hex << c.halfword;
    }
}

// 24-bit colour: three bytes a pixel, red, green, blue, from the area's first halfword on, across
// halfwords and around the right edge of VRAM. 320 pixels: pixel p at column 32 + 2p.
TEST(TvPicture, TwentyFourBitColoursAreReadThreeBytesAPixel) {
    const struct {
        const char* what;
        std::uint32_t areaX;
        Rgb pixel0;
        Rgb pixel1;
    } cases[] = {
        {"area at x 0", 0, {0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}},
        {"area at x 1", 1, {0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}},
        {"area at x 1023, wrapping", 1023, {0x11, 0x22, 0x33}, {0x44, 0x55, 0x66}},
    };
    for (const auto& c : cases) {
        emu::Screen screen = MakeScreen(kColour24 | kWidth320, 16, 256);
        screen.areaX = c.areaX;
        screen.areaY = 3;
        // Bytes 11 22 33 44 55 66 77 88 from the area's first halfword, little endian.
        const std::uint16_t halfwords[] = {0x2211, 0x4433, 0x6655, 0x8877};
        for (int i = 0; i < 4; ++i)
            Put(screen, (static_cast<int>(c.areaX) + i) % 1024, 3, halfwords[i]);
        if (c.areaX == 1)
            Put(screen, 0, 3, 0xEEEE); // before the area: never shown
        const RgbImage image = TvPicture(screen);
        EXPECT_EQ(image.At(32, 32), c.pixel0) << c.what << ": " << Show(image.At(32, 32));
        EXPECT_EQ(image.At(34, 32), c.pixel1) << c.what << ": " << Show(image.At(34, 32));
        EXPECT_EQ(image.At(32, 34), kBlack) << c.what; // the next VRAM row holds nothing
    }
}

TEST(TvPicture, TheDisplayAreaWrapsAtTheRightAndBottomOfVram) {
    emu::Screen screen = MakeScreen(kWidth320, 16, 256);
    screen.areaX = 1020;
    screen.areaY = 511;
    Put(screen, 1023, 511, 0x001F); // pixel 3 of the first row: red
    Put(screen, 0, 511, 0x03E0);    // pixel 4: green, from the left edge
    Put(screen, 1023, 0, 0x7C00);   // pixel 3 of the second row: blue, from the top
    const RgbImage image = TvPicture(screen);
    EXPECT_EQ(image.At(38, 32), (Rgb{255, 0, 0}));
    EXPECT_EQ(image.At(40, 32), (Rgb{0, 255, 0}));
    EXPECT_EQ(image.At(38, 34), (Rgb{0, 0, 255}));
}

// A 480-line interlaced mode shows both fields: a scan line's first row is an even VRAM row,
// its second the odd one after it. Without 480 lines, both rows show the same VRAM row.
TEST(TvPicture, InterlacedFieldsAreBothShown) {
    const struct {
        const char* what;
        std::uint32_t mode;
        std::uint32_t areaY;
        int firstRowOfLine20;  // VRAM row in image row 40
        int secondRowOfLine20; // VRAM row in image row 41
    } cases[] = {
        {"480 lines, interlaced", kWidth640 | kInterlace | kLines480, 0, 8, 9},
        {"240 lines, interlaced", kWidth640 | kInterlace, 0, 4, 4},
        {"240 lines", kWidth640, 0, 4, 4},
        {"480 lines, area at y 500", kWidth640 | kInterlace | kLines480, 500, 508, 509},
        {"480 lines, area at y 506, wrapping", kWidth640 | kInterlace | kLines480, 506, 2, 3},
    };
    // Each VRAM row's red is its number, up to 31.
    auto redOfRow = [](int row) {
        const unsigned red = static_cast<unsigned>(row) & 31;
        return Rgb{static_cast<std::uint8_t>((red << 3) | (red >> 2)), 0, 0};
    };
    for (const auto& c : cases) {
        emu::Screen screen = MakeScreen(c.mode, 16, 256);
        screen.areaY = c.areaY;
        for (int row = 0; row < emu::kVramHeight; ++row)
            Put(screen, 10, row, static_cast<std::uint16_t>(row & 31));
        const RgbImage image = TvPicture(screen);
        EXPECT_EQ(image.At(42, 40), redOfRow(c.firstRowOfLine20))
            << c.what << ": " << Show(image.At(42, 40));
        EXPECT_EQ(image.At(42, 41), redOfRow(c.secondRowOfLine20))
            << c.what << ": " << Show(image.At(42, 41));
    }
}

// The two pictures side by side in a PNG, read back with libpng: the original (NTSC, 526 rows)
// left, the converted (PAL, 628 rows) right, the gap and the space under the shorter grey.
TEST(TvPicture, ThePngHoldsBothPicturesSideBySide) {
    TempDir dir;
    const RgbImage image = SideBySide(TvPicture(MakeScreen(kWidth320, 16, 256, 0x7FFF)),
                                      TvPicture(MakeScreen(kPal | kWidth320, 72, 312, 0x03E0)));
    {
        ReplacementFile file(dir / "picture.png", {});
        WritePng(file, image);
        file.Commit();
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"picture.png"});
    const std::optional<PngPicture> png = ReadPng(dir / "picture.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 704 + 16 + 704);
    EXPECT_EQ(png->height, 628);
    const struct {
        int x;
        int y;
        std::vector<int> rgb;
    } probes[] = {
        {100, 100, {255, 255, 255}},     // the original
        {100, 600, {64, 64, 64}},        // under it
        {710, 100, {64, 64, 64}},        // the gap
        {720 + 100, 144, {0, 255, 0}},   // the converted's first line, 72
        {720 + 100, 143, {0, 0, 0}},     // line 71
        {720 + 100, 614, {255, 196, 0}}, // the frame below line 306
        {720 + 100, 615, {0, 95, 0}},    // line 307, cut and dimmed
        {720 + 100, 624, {0, 0, 0}},     // line 312
    };
    for (const auto& probe : probes)
        EXPECT_EQ(png->At(probe.x, probe.y), probe.rgb) << probe.x << ", " << probe.y;
    EXPECT_TRUE(png->rgb == image.bytes());
}
