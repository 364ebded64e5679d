#include "emu/gpu.h"

namespace kestrin::emu {

int DisplaySettings::width() const {
    if (mode & 0x40)
        return 368;
    static constexpr int kWidths[4] = {256, 320, 512, 640};
    return kWidths[mode & 3];
}

std::uint32_t Gpu::ReadStatus(bool oddLine) const {
    std::uint32_t status = texturePage_ & 0x7FF;
    status |= (maskSetting_ & 3) << 11;
    if (display_.interlaced() && oddLine)
        status |= 1u << 13;
    status |= ((display_.mode >> 6) & 1) << 16; // 368 pixels
    status |= (display_.mode & 3) << 17;
    status |= ((display_.mode >> 2) & 1) << 19;
    status |= ((display_.mode >> 3) & 1) << 20; // PAL
    status |= ((display_.mode >> 4) & 1) << 21; // 24-bit colour
    status |= ((display_.mode >> 5) & 1) << 22; // interlace
    if (!display_.enabled)
        status |= 1u << 23;
    if (interruptRequest_)
        status |= 1u << 24;
    // Always ready: commands, VRAM reads and DMA blocks never wait here.
    status |= (1u << 26) | (1u << 27) | (1u << 28);
    status |= (dmaDirection_ & 3) << 29;
    if (dmaDirection_ != 0)
        status |= 1u << 25;
    if (oddLine)
        status |= 1u << 31;
    return status;
}

void Gpu::WriteGp0(std::uint32_t value) {
    // Only the rendering attributes that GPUSTAT and GPUREAD report are kept; drawing commands
    // and their parameters pass unseen.
    switch (value >> 24) {
    case 0x1F:
        interruptRequest_ = true;
        break;
    case 0xE1:
        texturePage_ = value & 0x3FFF;
        break;
    case 0xE2:
        textureWindow_ = value & 0xFFFFF;
        break;
    case 0xE3:
        drawAreaTopLeft_ = value & 0xFFFFF;
        break;
    case 0xE4:
        drawAreaBottomRight_ = value & 0xFFFFF;
        break;
    case 0xE5:
        drawOffset_ = value & 0x3FFFFF;
        break;
    case 0xE6:
        maskSetting_ = value & 3;
        break;
    default:
        break;
    }
}

void Gpu::Reset(std::uint32_t frame) {
    const DisplaySettings before = display_;
    display_ = DisplaySettings{};
    dmaDirection_ = 0;
    displayArea_ = 0;
    texturePage_ = 0;
    maskSetting_ = 0;
    interruptRequest_ = false;
    if (before.enabled != display_.enabled || before.mode != display_.mode ||
        before.verticalRange != display_.verticalRange ||
        before.horizontalRange != display_.horizontalRange)
        displayChangedInFrame_ = frame;
}

void Gpu::WriteGp1(std::uint32_t value, std::uint64_t instruction, std::uint32_t frame) {
    if (gp1Writes_.size() < kGp1LogLimit)
        gp1Writes_.push_back({instruction, frame, value});
    else
        ++gp1WritesDropped_;
    const std::uint32_t parameter = value & 0xFFFFFF;
    auto change = [&](auto& field, auto newValue) {
        if (field != newValue)
            displayChangedInFrame_ = frame;
        field = newValue;
    };
    switch ((value >> 24) & 0x3F) {
    case 0x00:
        Reset(frame);
        break;
    case 0x02:
        interruptRequest_ = false;
        break;
    case 0x03:
        change(display_.enabled, (parameter & 1) == 0);
        break;
    case 0x04:
        dmaDirection_ = parameter & 3;
        break;
    case 0x05:
        displayArea_ = parameter & 0x7FFFF;
        break;
    case 0x06:
        change(display_.horizontalRange, parameter);
        break;
    case 0x07:
        change(display_.verticalRange, parameter & 0xFFFFF);
        display_.verticalRangeSet = true;
        break;
    case 0x08:
        change(display_.mode, parameter & 0xFF);
        display_.modeSet = true;
        break;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
        switch (parameter & 7) {
        case 2:
            readLatch_ = textureWindow_;
            break;
        case 3:
            readLatch_ = drawAreaTopLeft_;
            break;
        case 4:
            readLatch_ = drawAreaBottomRight_;
            break;
        case 5:
            readLatch_ = drawOffset_;
            break;
        case 7:
            readLatch_ = 2; // the GPU version of the later consoles
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

} // namespace kestrin::emu
