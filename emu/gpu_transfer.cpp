// The GPU's VRAM transfers: fills, copies within VRAM, and the pixels the CPU sends (A0h) or
// reads (C0h). They run whether drawing is on or not.
#include <algorithm>
#include <array>
#include <cstring>

#include "emu/gpu.h"

namespace kestrin::emu {

namespace {

/// A transfer's size: 1 to 1024 wide and 1 to 512 high, 0 standing for the largest.
std::uint32_t TransferWidth(std::uint32_t word) {
    return ((word - 1) & 0x3FF) + 1;
}
std::uint32_t TransferHeight(std::uint32_t word) {
    return (((word >> 16) - 1) & 0x1FF) + 1;
}

} // namespace

void Gpu::WriteMasked(std::uint32_t x, std::uint32_t y, std::uint16_t pixel) {
    std::uint16_t& target = At(x, y);
    if ((maskSetting_ & 2) && (target & 0x8000))
        return;
    target = static_cast<std::uint16_t>(pixel | ((maskSetting_ & 1) << 15));
}

void Gpu::Fill() {
    // The colour drops to 15 bits; X steps by 16 pixels and the width rounds up to 16. The
    // drawing area and the mask settings do not apply, and the rectangle wraps around VRAM.
    const std::uint32_t rgb = words_[0];
    const auto colour = static_cast<std::uint16_t>(
        ((rgb >> 3) & 0x1F) | (((rgb >> 11) & 0x1F) << 5) | (((rgb >> 19) & 0x1F) << 10));
    const std::uint32_t x = words_[1] & 0x3F0;
    const std::uint32_t y = (words_[1] >> 16) & 0x1FF;
    const std::uint32_t width = ((words_[2] & 0x3FF) + 0xF) & ~0xFu;
    const std::uint32_t height = (words_[2] >> 16) & 0x1FF;
    if (!TakeFrameWork(static_cast<std::uint64_t>(width) * height))
        return;
    // Each line in at most two stretches, up to VRAM's right edge and on from its left, each a
    // whole number of 16 pixels: written 32 bytes at a time.
    std::array<std::uint16_t, 16> sixteen;
    sixteen.fill(colour);
    auto fill = [&](std::uint16_t* at, std::uint32_t count) {
        for (std::uint32_t done = 0; done < count; done += 16)
            std::memcpy(at + done, sixteen.data(), sizeof sixteen);
    };
    const std::uint32_t first = std::min<std::uint32_t>(width, kVramWidth - x);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::uint16_t* line = &At(0, y + row);
        fill(line + x, first);
        fill(line, width - first);
    }
}

void Gpu::CopyVramToVram() {
    const std::uint32_t sourceX = words_[1] & 0x3FF;
    const std::uint32_t sourceY = (words_[1] >> 16) & 0x1FF;
    const std::uint32_t targetX = words_[2] & 0x3FF;
    const std::uint32_t targetY = (words_[2] >> 16) & 0x1FF;
    const std::uint32_t width = TransferWidth(words_[3]);
    const std::uint32_t height = TransferHeight(words_[3]);
    if (!TakeFrameWork(static_cast<std::uint64_t>(width) * height))
        return;
    // Line by line from the top, each line read whole before it is written: a copy that
    // overlaps its source sideways keeps the line, one a line further down repeats it.
    std::array<std::uint16_t, kVramWidth> line;
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t column = 0; column < width; ++column)
            line[column] = At(sourceX + column, sourceY + row);
        for (std::uint32_t column = 0; column < width; ++column)
            WriteMasked(targetX + column, targetY + row, line[column]);
    }
}

void Gpu::StartTransfer(Transfer& transfer) {
    transfer.x = words_[1] & 0x3FF;
    transfer.y = (words_[1] >> 16) & 0x1FF;
    transfer.width = TransferWidth(words_[2]);
    transfer.height = TransferHeight(words_[2]);
    transfer.column = 0;
    transfer.row = 0;
    transfer.active = true;
}

namespace {

void Advance(auto& transfer) {
    if (++transfer.column < transfer.width)
        return;
    transfer.column = 0;
    if (++transfer.row == transfer.height)
        transfer.active = false;
}

} // namespace

void Gpu::WriteTransferPixel(std::uint16_t pixel) {
    WriteMasked(upload_.x + upload_.column, upload_.y + upload_.row, pixel);
    Advance(upload_);
}

std::uint16_t Gpu::ReadTransferPixel() {
    const std::uint16_t pixel = At(download_.x + download_.column, download_.y + download_.row);
    Advance(download_);
    return pixel;
}

} // namespace kestrin::emu
