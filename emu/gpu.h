#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emu/large_pages.h"

namespace kestrin::emu {

/// One write to the GPU's control port GP1, as the game made it.
struct Gp1Write {
    std::uint64_t instruction = 0; ///< instructions run before it
    std::uint32_t frame = 0;       ///< VBlanks before it
    std::uint32_t value = 0;       ///< command in bits 24..31, parameter below
};

/// The display the GPU has been told to show, as the control port left it.
struct DisplaySettings {
    bool enabled = false;                     ///< GP1(03h) with bit 0 clear
    std::uint32_t horizontalRange = 0xC60260; ///< GP1(06h) parameter: X1 bits 0..11, X2 12..23
    std::uint32_t verticalRange = 0x040010;   ///< GP1(07h) parameter: Y1 bits 0..9, Y2 10..19
    std::uint32_t mode = 0;                   ///< GP1(08h) parameter
    bool verticalRangeSet = false;            ///< GP1(07h) written since the last reset
    bool modeSet = false;                     ///< GP1(08h) written since the last reset

    bool pal() const { return (mode & 0x08) != 0; }
    /// 24-bit colour (GP1(08h) bit 4): the display area holds 3 bytes a pixel.
    bool colour24() const { return (mode & 0x10) != 0; }
    bool interlaced() const { return (mode & 0x20) != 0; }
    /// 256, 320, 368, 512 or 640 pixels.
    int width() const;
    std::uint32_t firstLine() const { return verticalRange & 0x3FF; }
    std::uint32_t lastLine() const { return (verticalRange >> 10) & 0x3FF; }
};

/// VRAM: 1024 x 512 pixels of 16 bits, row after row.
inline constexpr int kVramWidth = 1024;
inline constexpr int kVramHeight = 512;

/// What the GPU did with the GP0 words it was given.
struct GpuCounters {
    std::uint64_t words = 0;              ///< GP0 words taken, from the CPU and from DMA
    std::uint64_t primitivesDrawn = 0;    ///< polygons, lines and rectangles rasterised
    std::uint64_t primitivesTooLarge = 0; ///< skipped for the hardware's size limit
    /// Primitives, fills and copies left out because the frame's work was already spent.
    std::uint64_t overFrameWork = 0;
    std::uint64_t transfersCut = 0; ///< DMA transfers ended early (CutTransfer)
};

/// The GPU: the command port GP0 with its drawing commands and VRAM transfers, the control port
/// GP1, GPUSTAT and GPUREAD. Every command is taken whole; VRAM transfers (CPU to VRAM, VRAM to
/// CPU, VRAM to VRAM) and fills always change VRAM, while polygons, lines and rectangles are
/// only rasterised when drawing is on (SetDrawing), which only a picture needs.
class Gpu {
public:
    /// GPUSTAT. `oddLine` is the interlace field or, without interlace, the line's parity.
    std::uint32_t ReadStatus(bool oddLine) const;
    /// GPUREAD: the next two pixels of a VRAM-to-CPU transfer, or else the answer to the last
    /// GP1(10h) query.
    std::uint32_t ReadData();
    void WriteGp0(std::uint32_t value);
    void WriteGp1(std::uint32_t value, std::uint64_t instruction, std::uint32_t frame);

    /// Turns the rasterising of polygons, lines and rectangles on or off (off at first).
    void SetDrawing(bool on) { drawing_ = on; }
    bool drawing() const { return drawing_; }

    /// A VBlank: the GPU's work for the frame (GP0 words and pixels) starts again from zero.
    void StartFrame() { frameWork_ = 0; }
    /// Whether this frame's work is spent: more than a real GPU does in several frames.
    bool FrameWorkSpent() const { return frameWork_ >= kFrameWorkLimit; }
    static constexpr std::uint64_t kFrameWorkLimit = std::uint64_t{1} << 22;
    /// A DMA transfer to or from the GPU ended early; the first reason is kept.
    void CutTransfer(std::string reason);
    /// Why the first DMA transfer that ended early did, or empty.
    const std::string& transferCut() const { return transferCut_; }
    const GpuCounters& counters() const { return counters_; }

    const DisplaySettings& display() const { return display_; }
    /// VRAM, kVramWidth x kVramHeight halfwords, row after row.
    std::span<const std::uint16_t> vram() const { return vram_; }
    /// GP1(05h): the VRAM pixel shown at the display's top-left corner.
    std::uint32_t displayAreaX() const { return displayArea_ & 0x3FF; }
    std::uint32_t displayAreaY() const { return (displayArea_ >> 10) & 0x1FF; }
    /// The frame in which the display last changed: GP1(03h), (06h), (07h), (08h) or a reset.
    std::uint32_t displayChangedInFrame() const { return displayChangedInFrame_; }
    const std::vector<Gp1Write>& gp1Writes() const { return gp1Writes_; }
    /// GP1 writes beyond what the log keeps (it keeps the first kGp1LogLimit).
    std::uint64_t gp1WritesDropped() const { return gp1WritesDropped_; }
    static constexpr std::size_t kGp1LogLimit = 100000;

private:
    /// A corner of a primitive after the drawing offset, with its colour and texture coordinate.
    struct Vertex {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t colour = 0; ///< 24-bit, red in the low byte
        std::uint32_t u = 0;
        std::uint32_t v = 0;
    };
    /// How a primitive's pixels are coloured and written.
    struct Style {
        bool textured = false;
        bool raw = false; ///< texels as they are, not modulated by the colour
        bool gouraud = false;
        bool semiTransparent = false;
        bool dither = false;
        std::uint32_t texturePage = 0; ///< E1h bits 0..8: base, blending mode, colour depth
        std::uint32_t clut = 0;        ///< the palette's VRAM X/16 in bits 0..5, Y in 6..14
    };
    /// A VRAM rectangle of a transfer, with the pixel it is at.
    struct Transfer {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t column = 0;
        std::uint32_t row = 0;
        bool active = false;
    };

    void Reset(std::uint32_t frame);
    void ResetCommands();
    void StartCommand(std::uint32_t value);
    void RunCommand();
    void TakePolylineWord(std::uint32_t value);

    // VRAM transfers and fills (gpu_transfer.cpp).
    void Fill();
    void CopyVramToVram();
    void StartTransfer(Transfer& transfer);
    void WriteTransferPixel(std::uint16_t pixel);
    std::uint16_t ReadTransferPixel();
    void WriteMasked(std::uint32_t x, std::uint32_t y, std::uint16_t pixel);

    // Rasterising (gpu_draw.cpp).
    void DrawPolygon();
    void DrawRectangle();
    void DrawLine(const Vertex& from, const Vertex& to, bool gouraud, bool semiTransparent);
    void DrawTriangle(const Vertex& a, const Vertex& b, const Vertex& c, const Style& style);
    Vertex ReadVertex(std::uint32_t word) const;
    std::uint16_t Texel(const Style& style, std::uint32_t u, std::uint32_t v) const;
    void Plot(std::int32_t x, std::int32_t y, std::uint32_t colour, std::uint32_t u,
              std::uint32_t v, const Style& style);
    bool InDrawArea(std::int32_t x, std::int32_t y) const;
    std::int32_t drawLeft() const { return static_cast<std::int32_t>(drawAreaTopLeft_ & 0x3FF); }
    std::int32_t drawTop() const {
        return static_cast<std::int32_t>((drawAreaTopLeft_ >> 10) & 0x1FF);
    }
    std::int32_t drawRight() const {
        return static_cast<std::int32_t>(drawAreaBottomRight_ & 0x3FF);
    }
    std::int32_t drawBottom() const {
        return static_cast<std::int32_t>((drawAreaBottomRight_ >> 10) & 0x1FF);
    }
    /// Counts a primitive's or a transfer's pixels against the frame; false once it is spent.
    bool TakeFrameWork(std::uint64_t pixels);

    std::uint16_t& At(std::uint32_t x, std::uint32_t y) {
        return vram_[(y & (kVramHeight - 1)) * kVramWidth + (x & (kVramWidth - 1))];
    }
    std::uint16_t At(std::uint32_t x, std::uint32_t y) const {
        return vram_[(y & (kVramHeight - 1)) * kVramWidth + (x & (kVramWidth - 1))];
    }

    DisplaySettings display_;
    std::uint32_t displayChangedInFrame_ = 0;
    std::uint32_t dmaDirection_ = 0;
    std::uint32_t displayArea_ = 0;
    std::uint32_t texturePage_ = 0;
    std::uint32_t maskSetting_ = 0;
    std::uint32_t textureWindow_ = 0;
    std::uint32_t drawAreaTopLeft_ = 0;
    std::uint32_t drawAreaBottomRight_ = 0;
    std::uint32_t drawOffset_ = 0;
    std::uint32_t readLatch_ = 0;
    bool interruptRequest_ = false;
    bool drawing_ = false;

    /// The command being collected: its words so far and how many it takes.
    enum class Gp0State : std::uint8_t { Command, Polyline, CpuToVram };
    Gp0State state_ = Gp0State::Command;
    std::array<std::uint32_t, 12> words_{};
    std::size_t wordCount_ = 0;
    std::size_t wordsNeeded_ = 0;
    /// A polyline's last corner, and for a shaded one the colour waiting for its vertex.
    Vertex polylineLast_;
    std::uint32_t polylineColour_ = 0;
    bool polylineHasColour_ = false;
    std::uint32_t polylineVertices_ = 0;

    Transfer upload_;   ///< CPU to VRAM (A0h)
    Transfer download_; ///< VRAM to CPU (C0h)

    std::uint64_t frameWork_ = 0;
    GpuCounters counters_;
    std::string transferCut_;

    LargeArray<std::uint16_t> vram_ =
        LargeArray<std::uint16_t>(static_cast<std::size_t>(kVramWidth) * kVramHeight);
    std::vector<Gp1Write> gp1Writes_;
    std::uint64_t gp1WritesDropped_ = 0;
};

} // namespace kestrin::emu
