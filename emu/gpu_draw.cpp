// The GPU's rasteriser: polygons (a quad as two triangles), lines and rectangles, with their
// textures, shading, dithering, semi-transparency and mask bit. Runs only with drawing on.
#include <algorithm>
#include <cstdlib>

#include "emu/gpu.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kGouraud = 0x10;
constexpr std::uint32_t kQuad = 0x08;
constexpr std::uint32_t kTextured = 0x04;
constexpr std::uint32_t kSemiTransparent = 0x02;
constexpr std::uint32_t kRawTexture = 0x01;

/// E1h bits: dithering on, and the texture flips that rectangles obey.
constexpr std::uint32_t kDitherBit = 1u << 9;
constexpr std::uint32_t kFlipX = 1u << 12;
constexpr std::uint32_t kFlipY = 1u << 13;

/// The largest primitive drawn: a corner 1024 or more pixels across from another, or 512 or
/// more down, makes the GPU skip the whole primitive.
constexpr std::int32_t kMaxWidth = 1023;
constexpr std::int32_t kMaxHeight = 511;

/// Added to each 8-bit colour component before it drops to 5 bits, by the pixel's place.
constexpr std::int32_t kDither[4][4] = {
    {-4, +0, -3, +1},
    {+2, -2, +3, -1},
    {-3, +1, -4, +0},
    {+3, -1, +2, -2},
};

std::int32_t SignExtend11(std::uint32_t value) {
    return static_cast<std::int32_t>((value & 0x7FF) ^ 0x400) - 0x400;
}

std::uint32_t Component(std::uint32_t colour, int shift) {
    return (colour >> shift) & 0xFF;
}

/// One 5-bit component of the pixel written over `back` in semi-transparency mode `mode`.
std::int32_t Blend(std::int32_t back, std::int32_t front, std::uint32_t mode) {
    switch (mode) {
    case 0:
        return (back + front) >> 1;
    case 1:
        return std::min(back + front, 31);
    case 2:
        return std::max(back - front, 0);
    default:
        return std::min(back + (front >> 2), 31);
    }
}

bool TooLarge(std::int32_t dx, std::int32_t dy) {
    return std::abs(dx) > kMaxWidth || std::abs(dy) > kMaxHeight;
}

/// a + (b - a) * step / steps, rounded to the nearest.
std::int32_t Lerp(std::int32_t a, std::int32_t b, std::int64_t step, std::int64_t steps) {
    const std::int64_t scaled = 2 * static_cast<std::int64_t>(b - a) * step + steps;
    const std::int64_t twice = 2 * steps;
    const std::int64_t floor = scaled >= 0 ? scaled / twice : -((-scaled + twice - 1) / twice);
    return a + static_cast<std::int32_t>(floor);
}

} // namespace

Gpu::Vertex Gpu::ReadVertex(std::uint32_t word) const {
    Vertex vertex;
    vertex.x = SignExtend11(word) + SignExtend11(drawOffset_);
    vertex.y = SignExtend11(word >> 16) + SignExtend11(drawOffset_ >> 11);
    return vertex;
}

bool Gpu::InDrawArea(std::int32_t x, std::int32_t y) const {
    return x >= drawLeft() && x <= drawRight() && y >= drawTop() && y <= drawBottom();
}

std::uint16_t Gpu::Texel(const Style& style, std::uint32_t u, std::uint32_t v) const {
    // The texture window replaces the masked bits of each coordinate (in steps of 8 texels).
    const std::uint32_t maskX = (textureWindow_ & 0x1F) * 8;
    const std::uint32_t maskY = ((textureWindow_ >> 5) & 0x1F) * 8;
    const std::uint32_t offsetX = ((textureWindow_ >> 10) & 0x1F) * 8;
    const std::uint32_t offsetY = ((textureWindow_ >> 15) & 0x1F) * 8;
    u = ((u & ~maskX) | (offsetX & maskX)) & 0xFF;
    v = ((v & ~maskY) | (offsetY & maskY)) & 0xFF;
    const std::uint32_t baseX = (style.texturePage & 0xF) * 64;
    const std::uint32_t baseY = ((style.texturePage >> 4) & 1) * 256;
    const std::uint32_t clutX = (style.clut & 0x3F) * 16;
    const std::uint32_t clutY = (style.clut >> 6) & 0x1FF;
    switch ((style.texturePage >> 7) & 3) {
    case 0: { // 4 bits a texel, four to a halfword, lowest first
        const std::uint32_t index = (At(baseX + u / 4, baseY + v) >> ((u & 3) * 4)) & 0xF;
        return At(clutX + index, clutY);
    }
    case 1: { // 8 bits a texel
        const std::uint32_t index = (At(baseX + u / 2, baseY + v) >> ((u & 1) * 8)) & 0xFF;
        return At(clutX + index, clutY);
    }
    default: // 15 bits, the texel itself
        return At(baseX + u, baseY + v);
    }
}

void Gpu::Plot(std::int32_t x, std::int32_t y, std::uint32_t colour, std::uint32_t u,
               std::uint32_t v, const Style& style) {
    std::uint16_t& target = At(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    if ((maskSetting_ & 2) && (target & 0x8000))
        return;
    std::int32_t rgb[3];
    bool semiTransparent = style.semiTransparent;
    std::uint16_t maskBit = 0;
    if (style.textured) {
        const std::uint16_t texel = Texel(style, u, v);
        if (texel == 0)
            return; // fully transparent
        semiTransparent = semiTransparent && (texel & 0x8000);
        maskBit = texel & 0x8000;
        for (int i = 0; i < 3; ++i) {
            const std::int32_t texel5 = (texel >> (5 * i)) & 0x1F;
            // A colour of 80h leaves the texel as it is; the result holds 8 bits and more.
            rgb[i] = style.raw ? texel5 << 3
                               : texel5 * static_cast<std::int32_t>(Component(colour, 8 * i)) >> 4;
        }
    } else {
        for (int i = 0; i < 3; ++i)
            rgb[i] = static_cast<std::int32_t>(Component(colour, 8 * i));
    }
    const std::int32_t dither = style.dither ? kDither[y & 3][x & 3] : 0;
    for (auto& component : rgb)
        component = std::clamp(component + dither, 0, 255) >> 3;
    if (semiTransparent) {
        const std::uint32_t mode = (style.texturePage >> 5) & 3;
        for (int i = 0; i < 3; ++i)
            rgb[i] = Blend((target >> (5 * i)) & 0x1F, rgb[i], mode);
    }
    target = static_cast<std::uint16_t>(rgb[0] | (rgb[1] << 5) | (rgb[2] << 10) | maskBit |
                                        ((maskSetting_ & 1) << 15));
}

void Gpu::DrawPolygon() {
    const std::uint32_t command = words_[0] >> 24;
    const bool gouraud = (command & kGouraud) != 0;
    const bool textured = (command & kTextured) != 0;
    const int corners = (command & kQuad) ? 4 : 3;
    Vertex vertices[4];
    Style style;
    std::size_t next = 1;
    for (int i = 0; i < corners; ++i) {
        const std::uint32_t colour = (gouraud && i > 0) ? words_[next++] : words_[0];
        vertices[i] = ReadVertex(words_[next++]);
        vertices[i].colour = colour & 0xFFFFFF;
        if (textured) {
            const std::uint32_t word = words_[next++];
            vertices[i].u = word & 0xFF;
            vertices[i].v = (word >> 8) & 0xFF;
            if (i == 0)
                style.clut = word >> 16;
            else if (i == 1)
                texturePage_ = (texturePage_ & ~0x1FFu) | ((word >> 16) & 0x1FF);
        }
    }
    if (!drawing_)
        return;
    style.textured = textured;
    style.raw = (command & kRawTexture) != 0;
    style.gouraud = gouraud;
    style.semiTransparent = (command & kSemiTransparent) != 0;
    style.texturePage = texturePage_;
    style.dither = (texturePage_ & kDitherBit) && (gouraud || (textured && !style.raw));
    DrawTriangle(vertices[0], vertices[1], vertices[2], style);
    if (corners == 4)
        DrawTriangle(vertices[1], vertices[2], vertices[3], style);
}

void Gpu::DrawTriangle(const Vertex& a, const Vertex& first, const Vertex& second,
                       const Style& style) {
    if (TooLarge(first.x - a.x, first.y - a.y) || TooLarge(second.x - a.x, second.y - a.y) ||
        TooLarge(second.x - first.x, second.y - first.y)) {
        ++counters_.primitivesTooLarge;
        return;
    }
    auto cross = [](const Vertex& from, const Vertex& to, std::int32_t x, std::int32_t y) {
        return static_cast<std::int64_t>(to.x - from.x) * (y - from.y) -
               static_cast<std::int64_t>(to.y - from.y) * (x - from.x);
    };
    std::int64_t area = cross(a, first, second.x, second.y);
    if (area == 0)
        return;
    // Corners in the order that makes the area positive: then a pixel is inside when it is on
    // the inner side of all three edges.
    const Vertex& b = area > 0 ? first : second;
    const Vertex& c = area > 0 ? second : first;
    area = std::abs(area);
    // A pixel on an edge is drawn when the edge is a left one, or a horizontal top one: two
    // triangles that share an edge draw each pixel on it once, and the right and bottom ends
    // stay out.
    auto bias = [](const Vertex& from, const Vertex& to) -> std::int64_t {
        const std::int32_t dy = to.y - from.y;
        return (dy < 0 || (dy == 0 && to.x > from.x)) ? 0 : 1;
    };
    const std::int64_t biasA = bias(b, c), biasB = bias(c, a), biasC = bias(a, b);
    const std::int32_t left = std::max({std::min({a.x, b.x, c.x}), drawLeft()});
    const std::int32_t right = std::min({std::max({a.x, b.x, c.x}) - 1, drawRight()});
    const std::int32_t top = std::max({std::min({a.y, b.y, c.y}), drawTop()});
    const std::int32_t bottom = std::min({std::max({a.y, b.y, c.y}) - 1, drawBottom()});
    if (left > right || top > bottom)
        return;
    if (!TakeFrameWork(static_cast<std::uint64_t>(right - left + 1) * (bottom - top + 1) / 2))
        return;
    ++counters_.primitivesDrawn;
    // Affine interpolation by the weights of the corners, each the area opposite it.
    auto mix = [&](std::int64_t wa, std::int64_t wb, std::int64_t wc, std::uint32_t va,
                   std::uint32_t vb, std::uint32_t vc) {
        return static_cast<std::uint32_t>((wa * va + wb * vb + wc * vc) / area);
    };
    for (std::int32_t y = top; y <= bottom; ++y) {
        std::int64_t wa = cross(b, c, left, y);
        std::int64_t wb = cross(c, a, left, y);
        std::int64_t wc = cross(a, b, left, y);
        const std::int64_t stepA = -(c.y - b.y), stepB = -(a.y - c.y), stepC = -(b.y - a.y);
        for (std::int32_t x = left; x <= right; ++x, wa += stepA, wb += stepB, wc += stepC) {
            if (wa < biasA || wb < biasB || wc < biasC)
                continue;
            std::uint32_t colour = a.colour;
            if (style.gouraud) {
                colour = 0;
                for (int shift = 0; shift < 24; shift += 8)
                    colour |= mix(wa, wb, wc, Component(a.colour, shift),
                                  Component(b.colour, shift), Component(c.colour, shift))
                              << shift;
            }
            std::uint32_t u = 0, v = 0;
            if (style.textured) {
                u = mix(wa, wb, wc, a.u, b.u, c.u);
                v = mix(wa, wb, wc, a.v, b.v, c.v);
            }
            Plot(x, y, colour, u, v, style);
        }
    }
}

void Gpu::DrawRectangle() {
    const std::uint32_t command = words_[0] >> 24;
    if (!drawing_)
        return;
    const Vertex corner = ReadVertex(words_[1]);
    std::size_t next = 2;
    Style style;
    style.textured = (command & kTextured) != 0;
    style.raw = (command & kRawTexture) != 0;
    style.semiTransparent = (command & kSemiTransparent) != 0;
    style.texturePage = texturePage_;
    std::uint32_t u0 = 0, v0 = 0;
    if (style.textured) {
        const std::uint32_t word = words_[next++];
        u0 = word & 0xFF;
        v0 = (word >> 8) & 0xFF;
        style.clut = word >> 16;
    }
    std::int32_t width = 0, height = 0;
    switch ((command >> 3) & 3) {
    case 0:
        width = static_cast<std::int32_t>(words_[next] & 0x3FF);
        height = static_cast<std::int32_t>((words_[next] >> 16) & 0x1FF);
        break;
    case 1:
        width = height = 1;
        break;
    case 2:
        width = height = 8;
        break;
    default:
        width = height = 16;
        break;
    }
    const std::int32_t left = std::max(corner.x, drawLeft());
    const std::int32_t right = std::min(corner.x + width - 1, drawRight());
    const std::int32_t top = std::max(corner.y, drawTop());
    const std::int32_t bottom = std::min(corner.y + height - 1, drawBottom());
    if (left > right || top > bottom)
        return;
    if (!TakeFrameWork(static_cast<std::uint64_t>(right - left + 1) * (bottom - top + 1)))
        return;
    ++counters_.primitivesDrawn;
    // Rectangles step their texture coordinates one a pixel, backwards where E1h flips them.
    const std::int32_t stepU = (texturePage_ & kFlipX) ? -1 : 1;
    const std::int32_t stepV = (texturePage_ & kFlipY) ? -1 : 1;
    const std::uint32_t colour = words_[0] & 0xFFFFFF;
    for (std::int32_t y = top; y <= bottom; ++y) {
        const auto v =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(v0) + stepV * (y - corner.y)) &
            0xFF;
        for (std::int32_t x = left; x <= right; ++x) {
            const auto u =
                static_cast<std::uint32_t>(static_cast<std::int32_t>(u0) + stepU * (x - corner.x)) &
                0xFF;
            Plot(x, y, colour, u, v, style);
        }
    }
}

void Gpu::DrawLine(const Vertex& from, const Vertex& to, bool gouraud, bool semiTransparent) {
    if (!drawing_)
        return;
    const std::int32_t dx = to.x - from.x;
    const std::int32_t dy = to.y - from.y;
    if (TooLarge(dx, dy)) {
        ++counters_.primitivesTooLarge;
        return;
    }
    // Both ends are drawn; the longer axis steps one pixel at a time.
    const std::int32_t steps = std::max(std::abs(dx), std::abs(dy));
    if (!TakeFrameWork(static_cast<std::uint64_t>(steps) + 1))
        return;
    ++counters_.primitivesDrawn;
    Style style;
    style.gouraud = gouraud;
    style.semiTransparent = semiTransparent;
    style.texturePage = texturePage_;
    style.dither = gouraud && (texturePage_ & kDitherBit);
    for (std::int32_t step = 0; step <= steps; ++step) {
        const std::int32_t x = steps == 0 ? from.x : Lerp(from.x, to.x, step, steps);
        const std::int32_t y = steps == 0 ? from.y : Lerp(from.y, to.y, step, steps);
        if (!InDrawArea(x, y))
            continue;
        std::uint32_t colour = from.colour;
        if (gouraud && steps > 0) {
            colour = 0;
            for (int shift = 0; shift < 24; shift += 8)
                colour |= static_cast<std::uint32_t>(Lerp(
                              static_cast<std::int32_t>(Component(from.colour, shift)),
                              static_cast<std::int32_t>(Component(to.colour, shift)), step, steps))
                          << shift;
        }
        Plot(x, y, colour, 0, 0, style);
    }
}

} // namespace kestrin::emu
