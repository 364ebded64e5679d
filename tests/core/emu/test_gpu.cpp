// The GPU's command port on its own: small command lists and the VRAM pixels they must leave,
// each worked out by hand from the documented rules (fills, transfers, triangles and their
// edges, rectangles with textures, lines and polylines, semi-transparency, the mask bit,
// dithering, the size limits, the drawing area and offset).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/gpu.h"

using namespace kestrin;

namespace {

void Send(emu::Gpu& gpu, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t word : words)
        gpu.WriteGp0(word);
}

std::uint16_t Pixel(const emu::Gpu& gpu, int x, int y) {
    return gpu.vram()[static_cast<std::size_t>(y) * emu::kVramWidth + x];
}

/// A GPU that rasterises, drawing area the whole VRAM, no offset.
void StartDrawing(emu::Gpu& gpu) {
    gpu.SetDrawing(true);
    Send(gpu, {0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
}

/// 15-bit colour from 5-bit components.
constexpr std::uint16_t Rgb(int r, int g, int b) {
    return static_cast<std::uint16_t>(r | (g << 5) | (b << 10));
}

/// VRAM word of a vertex or a position: X in the low half, Y in the high.
constexpr std::uint32_t Xy(int x, int y) {
    return (static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF);
}

/// A texture coordinate: U in bits 0..7, V in 8..15.
constexpr std::uint32_t Uv(int u, int v) {
    return static_cast<std::uint32_t>(u | (v << 8));
}

/// The pixels of the top-left `width` x `height` corner as rows of '0'..'9': how many times
/// each was drawn, when each drawing adds 1 to red.
std::vector<std::string> Counts(const emu::Gpu& gpu, int width, int height) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += static_cast<char>('0' + (Pixel(gpu, x, y) & 0x1F));
        rows.push_back(row);
    }
    return rows;
}

/// E1h: additive semi-transparency (mode 1), so that each drawing of a pixel adds its colour.
constexpr std::uint32_t kAdditive = 0xE1000000 | (1u << 5);
/// Red 8 of 255: 1 in 5 bits.
constexpr std::uint32_t kRedOne = 0x000008;

} // namespace

TEST(Gpu, FillRoundsItsRectangleToSixteenPixelsAndWrapsAroundVram) {
    struct Case {
        const char* name;
        std::uint32_t position;
        std::uint32_t size;
        int left, top, width, height; // the pixels filled, before wrapping
    };
    const Case cases[] = {
        {"x rounds down to 16", Xy(0x13, 2), Xy(1, 1), 16, 2, 16, 1},
        {"width rounds up to 16", Xy(32, 0), Xy(17, 2), 32, 0, 32, 2},
        {"zero width fills nothing", Xy(0, 0), Xy(0, 5), 0, 0, 0, 5},
        {"wraps right and down", Xy(1008, 510), Xy(32, 4), 1008, 510, 32, 4},
        {"3FFh wide fills all 1024", Xy(0, 7), Xy(0x3FF, 1), 0, 7, 1024, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Gpu gpu;
        Send(gpu, {0xE6000003}); // set and check the mask bit: a fill ignores both
        Send(gpu, {0x02FF08F8, c.position, c.size}); // blue F8h, green 08h, red F8h
        const std::uint16_t colour = Rgb(31, 1, 31);
        int filled = 0;
        for (int y = 0; y < emu::kVramHeight; ++y)
            for (int x = 0; x < emu::kVramWidth; ++x) {
                const bool inside =
                    ((x - c.left) & 1023) < c.width && ((y - c.top) & 511) < c.height;
                if (inside != (Pixel(gpu, x, y) == colour))
                    ADD_FAILURE() << "pixel " << x << "," << y;
                filled += inside;
            }
        EXPECT_EQ(filled, c.width * c.height);
    }
}

TEST(Gpu, TrianglesDrawPixelsOnTheirTopAndLeftEdgesOnly) {
    // A 4x4 square cut along either diagonal: each half has its own pixels, and the two
    // together draw each of the 16 exactly once, the right column and bottom row none.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> corners; // one triangle, or two
        std::vector<std::string> counts;
    };
    const Case cases[] = {
        {"upper left half",
         {Xy(0, 0), Xy(4, 0), Xy(0, 4)},
         {"11110", "11100", "11000", "10000", "00000"}},
        {"the same, turning the other way",
         {Xy(0, 0), Xy(0, 4), Xy(4, 0)},
         {"11110", "11100", "11000", "10000", "00000"}},
        {"lower right half",
         {Xy(4, 0), Xy(0, 4), Xy(4, 4)},
         {"00000", "00010", "00110", "01110", "00000"}},
        {"upper right half",
         {Xy(0, 0), Xy(4, 0), Xy(4, 4)},
         {"11110", "01110", "00110", "00010", "00000"}},
        {"lower left half",
         {Xy(0, 0), Xy(4, 4), Xy(0, 4)},
         {"00000", "10000", "11000", "11100", "00000"}},
        {"both halves of one diagonal",
         {Xy(0, 0), Xy(4, 0), Xy(0, 4), Xy(4, 0), Xy(0, 4), Xy(4, 4)},
         {"11110", "11110", "11110", "11110", "00000"}},
        {"both halves of the other",
         {Xy(0, 0), Xy(4, 0), Xy(4, 4), Xy(0, 0), Xy(4, 4), Xy(0, 4)},
         {"11110", "11110", "11110", "11110", "00000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Gpu gpu;
        StartDrawing(gpu);
        Send(gpu, {kAdditive});
        for (std::size_t i = 0; i < c.corners.size(); i += 3)
            Send(gpu, {0x22000000 | kRedOne, c.corners[i], c.corners[i + 1], c.corners[i + 2]});
        EXPECT_EQ(Counts(gpu, 5, 5), c.counts);
    }
}

TEST(Gpu, QuadIsDrawnAsTwoTrianglesSharingTheirDiagonalOnce) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    Send(gpu, {kAdditive, 0x2A000000 | kRedOne, Xy(0, 0), Xy(4, 0), Xy(0, 4), Xy(4, 4)});
    const std::vector<std::string> once = {"11110", "11110", "11110", "11110", "00000"};
    EXPECT_EQ(Counts(gpu, 5, 5), once);
}

TEST(Gpu, PolygonsAtTheSizeLimitAreDrawnAndLargerOnesSkipped) {
    // Each triangle covers pixel (0,0) when it is drawn.
    struct Case {
        const char* name;
        std::uint32_t a, b, c;
        bool drawn;
    };
    const Case cases[] = {
        {"1023 wide", Xy(0, 0), Xy(1023, 0), Xy(0, 8), true},
        {"1024 wide", Xy(-1, 0), Xy(1023, 0), Xy(-1, 8), false},
        {"511 high", Xy(0, 0), Xy(8, 0), Xy(0, 511), true},
        {"512 high", Xy(0, -1), Xy(8, -1), Xy(0, 511), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Gpu gpu;
        StartDrawing(gpu);
        Send(gpu, {0x20000000 | kRedOne, c.a, c.b, c.c});
        EXPECT_EQ(Pixel(gpu, 0, 0) == 1, c.drawn);
        EXPECT_EQ(gpu.counters().primitivesTooLarge, c.drawn ? 0u : 1u);
    }
}

TEST(Gpu, DrawingOffsetMovesAndDrawingAreaClipsPrimitives) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    Send(gpu, {0xE5000000 | (20u << 11) | 10u}); // offset (10, 20)
    Send(gpu, {0xE3000000 | (21u << 10) | 11u}); // area from (11, 21)
    Send(gpu, {0xE4000000 | (22u << 10) | 12u}); // to (12, 22)
    Send(gpu, {0x600000F8, Xy(0, 0), Xy(4, 4)}); // red rectangle at (10,20), 4x4
    for (int y = 18; y < 26; ++y)
        for (int x = 8; x < 16; ++x) {
            const bool inside = x >= 11 && x <= 12 && y >= 21 && y <= 22;
            EXPECT_EQ(Pixel(gpu, x, y), inside ? Rgb(31, 0, 0) : 0) << x << "," << y;
        }
    // A negative offset takes the 11-bit two's complement.
    Send(gpu, {0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
    Send(gpu, {0xE5000000 | (0x7FFu << 11) | 0x7FEu}); // (-2, -1)
    Send(gpu, {0x680000F8, Xy(102, 101)});
    EXPECT_EQ(Pixel(gpu, 100, 100), Rgb(31, 0, 0));
}

TEST(Gpu, RectanglesOfEverySizeCoverTheirPixels) {
    struct Case {
        std::uint32_t command;
        std::vector<std::uint32_t> words;
        int width, height;
    };
    const Case cases[] = {
        {0x60, {Xy(3, 2), Xy(5, 3)}, 5, 3}, {0x60, {Xy(3, 2), Xy(0, 3)}, 0, 0},
        {0x68, {Xy(3, 2)}, 1, 1},           {0x70, {Xy(3, 2)}, 8, 8},
        {0x78, {Xy(3, 2)}, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        emu::Gpu gpu;
        StartDrawing(gpu);
        gpu.WriteGp0((c.command << 24) | 0x00F800);
        for (std::uint32_t word : c.words)
            gpu.WriteGp0(word);
        int drawn = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool inside = x >= 3 && x < 3 + c.width && y >= 2 && y < 2 + c.height;
                EXPECT_EQ(Pixel(gpu, x, y), inside ? Rgb(0, 31, 0) : 0) << x << "," << y;
                drawn += inside;
            }
        EXPECT_EQ(drawn, c.width * c.height);
    }
}

namespace {

/// Uploads a palette at (0, 480) and a texture at (64, 0), the first texture page, for each
/// colour depth; its top-left texels pick palette entries 1, 2, 3, 0 on the first row and 2 on
/// the second (the texel values themselves for 15 bits).
constexpr std::uint16_t kRed = Rgb(31, 0, 0);
constexpr std::uint16_t kGreen = Rgb(0, 31, 0);
constexpr std::uint16_t kBlueSemi = Rgb(0, 0, 31) | 0x8000;
constexpr std::uint32_t kClut = 480u << 6; // X 0, Y 480

void UploadTexture(emu::Gpu& gpu, int depth) {
    Send(gpu,
         {0xA0000000, Xy(0, 480), Xy(4, 1), kRed << 16, (std::uint32_t{kBlueSemi} << 16) | kGreen});
    switch (depth) {
    case 0: // four texels a halfword
        Send(gpu, {0xA0000000, Xy(64, 0), Xy(1, 2), 0x2222'0321});
        break;
    case 1: // two a halfword
        Send(gpu, {0xA0000000, Xy(64, 0), Xy(2, 2), 0x0003'0201, 0x0202'0202});
        break;
    default: // the colours themselves
        Send(gpu, {0xA0000000, Xy(64, 0), Xy(4, 2), (std::uint32_t{kGreen} << 16) | kRed,
                   std::uint32_t{kBlueSemi}, (std::uint32_t{kGreen} << 16) | kGreen,
                   (std::uint32_t{kGreen} << 16) | kGreen});
        break;
    }
}

} // namespace

TEST(Gpu, TexturedRectangleReadsItsTexelsThroughThePalette) {
    for (int depth = 0; depth < 3; ++depth) {
        SCOPED_TRACE(depth);
        emu::Gpu gpu;
        StartDrawing(gpu);
        UploadTexture(gpu, depth);
        Send(gpu, {0x02000000 | 0x101010, Xy(96, 96), Xy(16, 16)}); // background 2,2,2
        // Texture page 1 (X 64), the depth in bits 7..8, dithering on: rectangles ignore it.
        Send(gpu, {0xE1000000 | (1u << 9) | (static_cast<std::uint32_t>(depth) << 7) | 1u});
        // Raw: the texels as they are; texel 0 is not drawn.
        Send(gpu, {0x65000000, Xy(100, 100), kClut << 16, Xy(4, 2)});
        const std::uint16_t background = Rgb(2, 2, 2);
        EXPECT_EQ(Pixel(gpu, 100, 100), kRed);
        EXPECT_EQ(Pixel(gpu, 101, 100), kGreen);
        EXPECT_EQ(Pixel(gpu, 102, 100), kBlueSemi) << "the texel's mask bit is written";
        EXPECT_EQ(Pixel(gpu, 103, 100), background) << "texel 0 is transparent";
        for (int x = 100; x < 104; ++x)
            EXPECT_EQ(Pixel(gpu, x, 101), kGreen);
        EXPECT_EQ(Pixel(gpu, 104, 100), background);
        // Blended with 40h (one half): 31 * 40h / 80h = 15.
        Send(gpu, {0x64404040, Xy(100, 104), kClut << 16, Xy(4, 1)});
        EXPECT_EQ(Pixel(gpu, 100, 104), Rgb(15, 0, 0));
        EXPECT_EQ(Pixel(gpu, 101, 104), Rgb(0, 15, 0));
        EXPECT_EQ(Pixel(gpu, 102, 104), Rgb(0, 0, 15) | 0x8000);
        // E1h's X flip: the texture coordinate steps backwards from 3.
        Send(gpu, {0xE1000000 | (1u << 12) | (static_cast<std::uint32_t>(depth) << 7) | 1u});
        Send(gpu, {0x65000000, Xy(100, 106), (kClut << 16) | 3u, Xy(4, 1)});
        EXPECT_EQ(Pixel(gpu, 100, 106), background);
        EXPECT_EQ(Pixel(gpu, 101, 106), kBlueSemi);
        EXPECT_EQ(Pixel(gpu, 102, 106), kGreen);
        EXPECT_EQ(Pixel(gpu, 103, 106), kRed);
    }
}

TEST(Gpu, ModulationAboveEightyHexBrightensEachComponentUpToItsLimit) {
    // A colour of 80h leaves a texel as it is; above it brightens, each 5-bit component
    // texel * colour / 80h, rounded down and held at 31. Start-ups fade their title pictures up
    // to FFh (nearly twice as bright) this way.
    struct Case {
        std::uint32_t colour;
        std::uint16_t expected[4];
    };
    const Case cases[] = {
        {0x808080, {Rgb(6, 11, 7), Rgb(2, 29, 13), Rgb(16, 1, 31), Rgb(31, 31, 31)}},
        // 6*FFh/80h = 11.95, 11*FFh/80h = 21.9, 7*FFh/80h = 13.9; 29*FFh/80h held at 31.
        {0xFFFFFF, {Rgb(11, 21, 13), Rgb(3, 31, 25), Rgb(31, 1, 31), Rgb(31, 31, 31)}},
        // Red C0h (x1.5), green 40h (x0.5), blue 80h: each component by its own factor.
        {0x8040C0, {Rgb(9, 5, 7), Rgb(3, 14, 13), Rgb(24, 0, 31), Rgb(31, 15, 31)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        emu::Gpu gpu;
        StartDrawing(gpu);
        // Four 15-bit texels at (64, 0).
        Send(gpu, {0xA0000000, Xy(64, 0), Xy(4, 1),
                   (std::uint32_t{Rgb(2, 29, 13)} << 16) | Rgb(6, 11, 7),
                   (std::uint32_t{Rgb(31, 31, 31)} << 16) | Rgb(16, 1, 31)});
        // Texture page 1, 15 bits a texel, dithering on (rectangles ignore it).
        Send(gpu, {0xE1000000 | (1u << 9) | (2u << 7) | 1u});
        Send(gpu, {0x64000000 | c.colour, Xy(10, 20), Uv(0, 0), Xy(4, 1)});
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(gpu, 10 + x, 20), c.expected[x]) << "texel " << x;
    }
}

TEST(Gpu, TexturedPolygonTakesItsPageAndPaletteFromItsCorners) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    UploadTexture(gpu, 0);
    // A raw-textured quad over texels (0..3, 0..1), 4x2 pixels; its page is 1, 4-bit.
    Send(gpu, {0x2D000000, Xy(10, 10), (kClut << 16) | Uv(0, 0), Xy(14, 10), (1u << 16) | Uv(4, 0),
               Xy(10, 12), Uv(0, 2), Xy(14, 12), Uv(4, 2)});
    EXPECT_EQ(Pixel(gpu, 10, 10), kRed);
    EXPECT_EQ(Pixel(gpu, 11, 10), kGreen);
    EXPECT_EQ(Pixel(gpu, 12, 10), kBlueSemi);
    EXPECT_EQ(Pixel(gpu, 13, 10), 0);
    EXPECT_EQ(Pixel(gpu, 12, 11), kGreen);
    EXPECT_EQ(Pixel(gpu, 14, 10), 0) << "the right edge is not drawn";
}

TEST(Gpu, SemiTransparencyModesBlendWithWhatIsThere) {
    // Background 16,8,4 (a fill of 128,64,32); the front 8,16,1 (64,128,8).
    struct Case {
        std::uint32_t mode;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {0, Rgb(12, 12, 2)}, // (B + F) / 2
        {1, Rgb(24, 24, 5)}, // B + F
        {2, Rgb(8, 0, 3)},   // B - F, not below 0
        {3, Rgb(18, 12, 4)}, // B + F / 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        emu::Gpu gpu;
        StartDrawing(gpu);
        Send(gpu, {0x02204080, Xy(0, 0), Xy(16, 4)});
        Send(gpu, {0xE1000000 | (c.mode << 5)});
        Send(gpu, {0x6A088040, Xy(1, 1)}); // semi-transparent 1x1
        Send(gpu, {0x68088040, Xy(2, 1)}); // opaque 1x1
        Send(gpu, {0x32088040, Xy(4, 0), 0x088040, Xy(8, 0), 0x088040, Xy(4, 4)}); // shaded
        EXPECT_EQ(Pixel(gpu, 1, 1), c.expected);
        EXPECT_EQ(Pixel(gpu, 2, 1), Rgb(8, 16, 1));
        EXPECT_EQ(Pixel(gpu, 5, 1), c.expected);
        EXPECT_EQ(Pixel(gpu, 0, 1), Rgb(16, 8, 4));
    }
}

TEST(Gpu, SemiTransparentTextureBlendsOnlyTexelsWithTheirTopBitSet) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    UploadTexture(gpu, 0);
    Send(gpu, {0x02000000 | 0x080808, Xy(96, 96), Xy(16, 8)});    // background 1,1,1
    Send(gpu, {0xE1000000 | (1u << 5) | 1u});                     // additive, page 1
    Send(gpu, {0x67000000, Xy(100, 100), kClut << 16, Xy(4, 1)}); // raw, semi-transparent
    EXPECT_EQ(Pixel(gpu, 100, 100), kRed) << "opaque texel";
    EXPECT_EQ(Pixel(gpu, 101, 100), kGreen) << "opaque texel";
    EXPECT_EQ(Pixel(gpu, 102, 100), Rgb(1, 1, 31) | 0x8000) << "added to the background";
}

TEST(Gpu, MaskBitIsSetAndCheckedByDrawingAndTransfers) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    Send(gpu, {0xE6000001});                     // set the mask bit
    Send(gpu, {0x600000F8, Xy(0, 0), Xy(2, 1)}); // red at 0..1
    EXPECT_EQ(Pixel(gpu, 0, 0), kRed | 0x8000);
    Send(gpu, {0xE6000002});                     // check it
    Send(gpu, {0x6000F800, Xy(0, 0), Xy(4, 1)}); // green at 0..3
    EXPECT_EQ(Pixel(gpu, 1, 0), kRed | 0x8000) << "masked pixels stay";
    EXPECT_EQ(Pixel(gpu, 2, 0), kGreen);
    EXPECT_EQ(Pixel(gpu, 3, 0), kGreen);
    Send(gpu, {0xE6000003});
    Send(gpu, {0xA0000000, Xy(0, 0), Xy(4, 1), 0x1111'1111, 0x1111'1111});
    EXPECT_EQ(Pixel(gpu, 0, 0), kRed | 0x8000);
    EXPECT_EQ(Pixel(gpu, 2, 0), 0x9111);
    Send(gpu, {0x80000000, Xy(2, 0), Xy(0, 0), Xy(2, 1)}); // a copy obeys them too
    EXPECT_EQ(Pixel(gpu, 0, 0), kRed | 0x8000);
    Send(gpu, {0xE6000000, 0x80000000, Xy(2, 0), Xy(0, 0), Xy(2, 1)});
    EXPECT_EQ(Pixel(gpu, 0, 0), 0x9111);
}

TEST(Gpu, DitheringAppliesToShadedPolygonsByThePixelsPlace) {
    // 128 in every component, which is 16 in five bits; the dither adds -4, 0, -3, +1 along
    // the first row and +2, -2, +3, -1 along the second: 124 and 125 drop to 15.
    const std::vector<std::uint16_t> dithered = {Rgb(15, 15, 15), Rgb(16, 16, 16), Rgb(15, 15, 15),
                                                 Rgb(16, 16, 16)};
    const std::vector<std::uint16_t> secondRow = {Rgb(16, 16, 16), Rgb(15, 15, 15), Rgb(16, 16, 16),
                                                  Rgb(15, 15, 15)};
    const std::vector<std::uint16_t> flat(4, Rgb(16, 16, 16));
    struct Case {
        const char* name;
        bool dither;
        bool shaded;
        bool dithered;
    };
    const Case cases[] = {
        {"shaded, dithering on", true, true, true},
        {"shaded, dithering off", false, true, false},
        {"flat, dithering on", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Gpu gpu;
        StartDrawing(gpu);
        Send(gpu, {0xE1000000 | (c.dither ? 1u << 9 : 0u)});
        if (c.shaded)
            Send(gpu, {0x38808080, Xy(0, 0), 0x808080, Xy(8, 0), 0x808080, Xy(0, 8), 0x808080,
                       Xy(8, 8)});
        else
            Send(gpu, {0x28808080, Xy(0, 0), Xy(8, 0), Xy(0, 8), Xy(8, 8)});
        std::vector<std::uint16_t> first, second;
        for (int x = 0; x < 4; ++x) {
            first.push_back(Pixel(gpu, x, 0));
            second.push_back(Pixel(gpu, x, 1));
        }
        EXPECT_EQ(first, c.dithered ? dithered : flat);
        EXPECT_EQ(second, c.dithered ? secondRow : flat);
    }
}

TEST(Gpu, ShadedTriangleInterpolatesItsCornersColours) {
    // Red 0 at the left corners and 128 at the right: each pixel across adds 32, 4 in 5 bits.
    emu::Gpu gpu;
    StartDrawing(gpu);
    Send(gpu, {0x38000000, Xy(0, 0), 0x000080, Xy(4, 0), 0x000000, Xy(0, 4), 0x000080, Xy(4, 4)});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(gpu, x, y), Rgb(4 * x, 0, 0)) << x << "," << y;
}

TEST(Gpu, LinesDrawBothEnds) {
    struct Case {
        const char* name;
        std::uint32_t from, to;
        std::vector<std::string> counts;
    };
    const Case cases[] = {
        {"across", Xy(1, 1), Xy(4, 1), {"00000", "01111", "00000", "00000", "00000"}},
        {"backwards down", Xy(3, 4), Xy(3, 1), {"00000", "00010", "00010", "00010", "00010"}},
        {"diagonal", Xy(0, 0), Xy(3, 3), {"10000", "01000", "00100", "00010", "00000"}},
        {"a point", Xy(2, 2), Xy(2, 2), {"00000", "00000", "00100", "00000", "00000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Gpu gpu;
        StartDrawing(gpu);
        Send(gpu, {0x40000000 | kRedOne, c.from, c.to});
        EXPECT_EQ(Counts(gpu, 5, 5), c.counts);
    }
    emu::Gpu gpu;
    StartDrawing(gpu);
    Send(gpu, {0x50000000, Xy(0, 0), 0x000080, Xy(4, 0)}); // shaded: 0, 32, .. 128 red
    for (int x = 0; x <= 4; ++x)
        EXPECT_EQ(Pixel(gpu, x, 0), Rgb(4 * x, 0, 0));
    Send(gpu, {0x40000000 | kRedOne, Xy(-1, 10), Xy(1023, 10)});
    EXPECT_EQ(Pixel(gpu, 0, 10), 0) << "1024 wide is too large";
    EXPECT_EQ(gpu.counters().primitivesTooLarge, 1u);
}

TEST(Gpu, PolylineRunsToItsTerminatorAndTheNextWordIsACommand) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
    };
    const Case cases[] = {
        {"flat, 55555555h", {0x4A000000 | kRedOne, Xy(0, 0), Xy(3, 0), Xy(3, 2), 0x55555555}},
        {"flat, 50005000h", {0x4A000000 | kRedOne, Xy(0, 0), Xy(3, 0), Xy(3, 2), 0x50005000}},
        {"shaded, in a colour's place",
         {0x5A000000 | kRedOne, Xy(0, 0), kRedOne, Xy(3, 0), kRedOne, Xy(3, 2), 0x55555555}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Gpu gpu;
        StartDrawing(gpu);
        Send(gpu, {kAdditive});
        for (std::uint32_t word : c.words)
            gpu.WriteGp0(word);
        Send(gpu, {0x68000000 | kRedOne, Xy(0, 4)}); // a 1x1 rectangle after the end
        // The corner (3,0) ends one segment and starts the next: drawn twice.
        const std::vector<std::string> expected = {"11120", "00010", "00010", "00000", "10000"};
        EXPECT_EQ(Counts(gpu, 5, 5), expected);
    }
}

TEST(Gpu, EndlessPolylineKeepsDrawingWithoutHoldingItsWords) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    Send(gpu, {0x48000000 | kRedOne, Xy(0, 0)});
    for (int i = 0; i < 100000; ++i)
        gpu.WriteGp0(Xy(i & 1 ? 7 : 0, 0));
    EXPECT_EQ(Pixel(gpu, 7, 0), Rgb(1, 0, 0));
    Send(gpu, {0x55555555, 0x02000000 | 0x0000F8, Xy(0, 8), Xy(16, 1)});
    EXPECT_EQ(Pixel(gpu, 0, 8), Rgb(31, 0, 0)) << "the fill after the end ran";
}

TEST(Gpu, CpuToVramAndBackRoundTripsAcrossTheVramEdges) {
    emu::Gpu gpu;
    // 3 x 3 pixels at (1022, 511): they wrap to X 0 and Y 0 and 1; nine pixels take five
    // words, the last one's upper half unused.
    const std::uint32_t data[5] = {0x1001'1000, 0x1003'1002, 0x1005'1004, 0x1007'1006, 0xDEAD'1008};
    gpu.WriteGp0(0xA0000000);
    gpu.WriteGp0(Xy(1022, 511));
    gpu.WriteGp0(Xy(3, 3));
    for (std::uint32_t word : data)
        gpu.WriteGp0(word);
    EXPECT_EQ(Pixel(gpu, 1022, 511), 0x1000);
    EXPECT_EQ(Pixel(gpu, 0, 511), 0x1002);
    EXPECT_EQ(Pixel(gpu, 1022, 0), 0x1003);
    EXPECT_EQ(Pixel(gpu, 0, 1), 0x1008);
    EXPECT_EQ(Pixel(gpu, 1, 1), 0) << "the unused half goes nowhere";
    Send(gpu, {0x02000000 | 0x0000F8, Xy(0, 100), Xy(16, 1)}); // the GPU takes commands again
    EXPECT_EQ(Pixel(gpu, 0, 100), Rgb(31, 0, 0));

    EXPECT_EQ(gpu.ReadStatus(false) & (1u << 27), 0u) << "nothing to read";
    Send(gpu, {0xC0000000, Xy(1022, 511), Xy(3, 3)});
    EXPECT_NE(gpu.ReadStatus(false) & (1u << 27), 0u) << "VRAM ready to read";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(gpu.ReadData(), data[i]) << i;
    EXPECT_EQ(gpu.ReadData() & 0xFFFF, 0x1008u);
    EXPECT_EQ(gpu.ReadStatus(false) & (1u << 27), 0u) << "all read";
    gpu.WriteGp1(0x10000007, 0, 0);
    EXPECT_EQ(gpu.ReadData(), 2u) << "GPUREAD answers GP1(10h) again";
}

TEST(Gpu, VramToVramCopyReadsEachLineBeforeWritingIt) {
    emu::Gpu gpu;
    Send(gpu, {0xA0000000, Xy(0, 0), Xy(8, 1), 0x0002'0001, 0x0004'0003, 0x0006'0005, 0x0008'0007});
    Send(gpu, {0x80000000, Xy(0, 0), Xy(2, 0), Xy(6, 1)}); // 6 pixels, 2 to the right
    std::vector<std::uint16_t> row;
    for (int x = 0; x < 8; ++x)
        row.push_back(Pixel(gpu, x, 0));
    EXPECT_EQ(row, (std::vector<std::uint16_t>{1, 2, 1, 2, 3, 4, 5, 6}));
    // Across the right edge to the left edge, one line down.
    Send(gpu, {0x80000000, Xy(1022, 0), Xy(1022, 5), Xy(4, 1)});
    EXPECT_EQ(Pixel(gpu, 0, 5), 1);
    EXPECT_EQ(Pixel(gpu, 1, 5), 2);
}

TEST(Gpu, DrawingOffLeavesPrimitivesUndrawnButTransfersAndPagesTakeEffect) {
    emu::Gpu gpu;
    EXPECT_FALSE(gpu.drawing());
    Send(gpu, {0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
    Send(gpu, {0x2800FFFF, Xy(0, 0), Xy(8, 0), Xy(0, 8), Xy(8, 8)});
    Send(gpu, {0x6000FFFF, Xy(0, 0), Xy(8, 8)});
    Send(gpu, {0x4000FFFF, Xy(0, 0), Xy(8, 8)});
    // A textured triangle's page reaches GPUSTAT even undrawn.
    Send(gpu, {0x24000000, Xy(0, 0), 0, Xy(8, 0), (0x25u << 16), Xy(0, 8), 0});
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(Pixel(gpu, x, y), 0);
    EXPECT_EQ(gpu.ReadStatus(false) & 0x1FF, 0x25u);
    Send(gpu, {0x020000F8, Xy(0, 0), Xy(16, 1), 0xA0000000, Xy(0, 1), Xy(2, 1), 0x7FFF'7FFF});
    EXPECT_EQ(Pixel(gpu, 0, 0), Rgb(31, 0, 0));
    EXPECT_EQ(Pixel(gpu, 1, 1), 0x7FFF);
    EXPECT_EQ(gpu.counters().primitivesDrawn, 0u);
}

TEST(Gpu, ControlPortResetsAbandonAHalfSentCommand) {
    emu::Gpu gpu;
    Send(gpu, {0xA0000000, Xy(0, 0), Xy(16, 16), 0x1234'1234});
    gpu.WriteGp1(0x01000000, 0, 0); // reset the command buffer
    Send(gpu, {0x020000F8, Xy(0, 2), Xy(16, 1)});
    EXPECT_EQ(Pixel(gpu, 0, 2), Rgb(31, 0, 0)) << "a command, not upload data";
    EXPECT_EQ(Pixel(gpu, 2, 0), 0);
    Send(gpu, {0x28000000, Xy(0, 0)});
    gpu.WriteGp1(0x00000000, 0, 0); // reset the GPU
    Send(gpu, {0x020000F8, Xy(0, 3), Xy(16, 1)});
    EXPECT_EQ(Pixel(gpu, 0, 3), Rgb(31, 0, 0));
}

TEST(Gpu, StatusRequestsDmaByDirection) {
    emu::Gpu gpu;
    struct Case {
        std::uint32_t direction;
        bool reading;
        bool request;
    };
    const Case cases[] = {
        {0, false, false}, {1, false, true}, {2, false, true}, {3, false, false}, {3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        if (c.reading)
            Send(gpu, {0xC0000000, Xy(0, 0), Xy(2, 1)});
        gpu.WriteGp1(0x04000000 | c.direction, 0, 0);
        const std::uint32_t status = gpu.ReadStatus(false);
        EXPECT_EQ((status >> 29) & 3, c.direction);
        EXPECT_EQ((status >> 25) & 1, c.request ? 1u : 0u);
        EXPECT_NE(status & (1u << 26), 0u);
        EXPECT_NE(status & (1u << 28), 0u);
    }
}

TEST(Gpu, WorkBeyondTheFramesLimitIsLeftOutUntilTheNextFrame) {
    emu::Gpu gpu;
    StartDrawing(gpu);
    // Fills of all VRAM but a line, 511K pixels each: nine spend the frame.
    for (int i = 0; i < 9; ++i)
        Send(gpu, {0x02000000 | 0x0000F8, Xy(0, 0), Xy(0x3FF, 511)});
    EXPECT_TRUE(gpu.FrameWorkSpent());
    Send(gpu, {0x6800F800, Xy(0, 0)});
    EXPECT_EQ(Pixel(gpu, 0, 0), Rgb(31, 0, 0)) << "left out";
    EXPECT_GE(gpu.counters().overFrameWork, 1u);
    gpu.StartFrame();
    Send(gpu, {0x6800F800, Xy(0, 0)});
    EXPECT_EQ(Pixel(gpu, 0, 0), Rgb(0, 31, 0));
}
