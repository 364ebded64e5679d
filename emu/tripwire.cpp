/*
 * Marks watched bytes together with their pages, the quick filter TouchRam tests first, and
 * records the instruction count at the first touch; later touches change nothing.
 */
#include "emu/tripwire.h"

#include "emu/cpu.h"

namespace kestrin::emu {

void Tripwire::WatchRam(std::uint32_t address, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i) {
        // The mask folds mirrors together and wraps a range running past the end of RAM.
        const std::uint32_t at = (address + i) & (kRamSize - 1);
        bytes_[at] = true;
        pages_[at >> kPageBits] = true;
    }
}

void Tripwire::WatchSector(std::uint32_t lba) {
    sectors_.insert(lba);
}

void Tripwire::TouchBytes(std::uint32_t at, std::uint32_t size) {
    for (std::uint32_t i = 0; i < size; ++i)
        if (bytes_[(at + i) & (kRamSize - 1)]) {
            Trip();
            return;
        }
}

void Tripwire::TouchSector(std::uint32_t lba) {
    if (sectors_.contains(lba))
        Trip();
}

void Tripwire::Trip() {
    if (!tripped())
        trippedAt_ = cpu_ ? cpu_->instructions() : 0;
}

} // namespace kestrin::emu
