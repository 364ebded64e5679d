#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

/// The GPU as far as start-up code sees it: status and version answers, the display control
/// port, and DMA requests; it draws nothing.
class Gpu {
public:
    /// GPUSTAT. `oddLine` is the interlace field or, without interlace, the line's parity.
    std::uint32_t ReadStatus(bool oddLine) const;
    /// GPUREAD: the answer to the last GP1(10h) query, or 0 (VRAM reads).
    std::uint32_t ReadData() const { return readLatch_; }
    void WriteGp0(std::uint32_t value);
    void WriteGp1(std::uint32_t value, std::uint64_t instruction, std::uint32_t frame);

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
    void Reset(std::uint32_t frame);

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
    std::vector<std::uint16_t> vram_ =
        std::vector<std::uint16_t>(static_cast<std::size_t>(kVramWidth) * kVramHeight);
    std::vector<Gp1Write> gp1Writes_;
    std::uint64_t gp1WritesDropped_ = 0;
};

} // namespace kestrin::emu
