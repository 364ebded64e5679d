/*
 * Latches interrupt requests as status bits and recomputes the CPU's line whenever a request,
 * acknowledgement or register write may change it.
 */
#include "emu/interrupt_controller.h"

#include "emu/cpu.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kStatus = 0x0;
constexpr std::uint32_t kMask = 0x4;
constexpr std::uint32_t kSources = 0x7FF;

} // namespace

std::uint32_t InterruptController::Read(std::uint32_t offset) const {
    // Offset 5 shifts by 8, so a mask of 0x7FF reads as 0x07.
    const std::uint32_t shift = (offset & 3) * 8;
    return ((offset & ~3u) == kStatus ? status_ : mask_) >> shift;
}

void InterruptController::Write(std::uint32_t offset, std::uint32_t value) {
    // ANDing can only clear requests: status 0x5 written with 0x1 leaves 0x1.
    if ((offset & ~3u) == kStatus)
        status_ &= value;
    else if ((offset & ~3u) == kMask)
        mask_ = value & kSources;
    UpdateLine();
}

void InterruptController::Raise(Irq irq) {
    status_ |= 1u << static_cast<int>(irq);
    UpdateLine();
}

void InterruptController::Acknowledge(Irq irq) {
    status_ &= ~(1u << static_cast<int>(irq));
    UpdateLine();
}

void InterruptController::UpdateLine() {
    // A masked request stays latched, so unmasking it later raises the line at once.
    cpu_->SetInterruptLine((status_ & mask_ & kSources) != 0);
}

} // namespace kestrin::emu
