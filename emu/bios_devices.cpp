// The devices through the kernel: the GPU's calls, the root counters, the pads, and the memory
// cards and other devices a game sets up but the check does not need. No memory card is
// inserted, and the pads report a digital pad with nothing pressed.
#include <algorithm>

#include "emu/bios.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"

namespace kestrin::emu {

using namespace kernel;

namespace {

constexpr std::uint32_t kGp0 = 0x1F801810;
constexpr std::uint32_t kGp1 = 0x1F801814;
constexpr std::uint32_t kInterruptMask = 0x1F801074;

/// The interrupt-mask bit of counter 0..2, or VBlank's for 3.
std::uint32_t TimerIrqBit(std::uint32_t t) {
    return t <= 2 ? (0x10u << t) : t == 3 ? 1u : 0u;
}

} // namespace

// ---- the GPU ----------------------------------------------------------------------------
// The drawing calls are left undone: the check looks at the display, not at the picture.

void Bios::GpuDw() {
    Return(0);
}

void Bios::GpuSendDma() {
    Return(0);
}

// SendGP1Command(command): v0 is left as it was.
void Bios::SendGp1Command() {
    bus_->Write(kGp1, 4, Arg(0));
    cpu_->JumpTo(cpu_->Reg(reg::ra));
}

void Bios::GpuCw() {
    bus_->Write(kGp0, 4, Arg(0));
    Return(1);
}

// GPU_cwp(words, count)
void Bios::GpuCwp() {
    for (std::uint32_t i = 0; i < std::min(Arg(1), 0x10000u); ++i)
        bus_->Write(kGp0, 4, bus_->Peek32(Arg(0) + 4 * i));
    Return(0);
}

void Bios::SendGpuLinkedList() {
    Return(0);
}

void Bios::GpuAbortDma() {
    Return(0);
}

void Bios::GetGpuStatus() {
    std::uint32_t status = 0;
    bus_->Read(kGp1, 4, status);
    Return(status);
}

void Bios::GpuSync() {
    Return(0);
}

// ---- the root counters ------------------------------------------------------------------

// init_timer(counter, reload, flags)
void Bios::InitTimer() {
    const std::uint32_t t = Arg(0);
    if (t > 2) {
        Return(0);
        return;
    }
    const std::uint32_t flags = Arg(2);
    std::uint32_t mode = (flags & 0x10) ? 0x49 : 0x48;
    if (!(flags & 1))
        mode |= 0x100;
    if (flags & 0x1000)
        mode |= 0x10;
    bus_->WriteCounter(static_cast<int>(t), 1, 0);
    bus_->WriteCounter(static_cast<int>(t), 2, Arg(1));
    bus_->WriteCounter(static_cast<int>(t), 1, mode);
    Return(1);
}

void Bios::GetTimer() {
    Return(Arg(0) <= 2 ? bus_->ReadCounter(static_cast<int>(Arg(0)), 0) : 0);
}

void Bios::EnableTimerIrq() {
    const std::uint32_t t = Arg(0);
    bus_->Write(kInterruptMask, 4, bus_->interruptMask() | TimerIrqBit(t));
    Return(t <= 2 ? 1 : 0);
}

void Bios::DisableTimerIrq() {
    bus_->Write(kInterruptMask, 4, bus_->interruptMask() & ~TimerIrqBit(Arg(0)));
    Return(1);
}

void Bios::RestartTimer() {
    if (Arg(0) <= 2) {
        bus_->WriteCounter(static_cast<int>(Arg(0)), 0, 0);
        Return(1);
    } else {
        Return(0);
    }
}

// ---- the pads ---------------------------------------------------------------------------

void Bios::AddPadsToChain() {
    if (std::none_of(chains_[2].begin(), chains_[2].end(),
                     [](const ChainEntry& e) { return e.native == NativeHandler::Pads; }))
        chains_[2].push_back({0, NativeHandler::Pads});
}

// InitPad(buffer1, size1, buffer2, size2)
void Bios::InitPad() {
    padBuffer1_ = Arg(0);
    padSize1_ = std::min(Arg(1), 0x22u);
    padBuffer2_ = Arg(2);
    padSize2_ = std::min(Arg(3), 0x22u);
    for (std::uint32_t i = 0; i < padSize1_; ++i)
        bus_->Poke8(padBuffer1_ + i, 0);
    for (std::uint32_t i = 0; i < padSize2_; ++i)
        bus_->Poke8(padBuffer2_ + i, 0);
    Return(1);
}

void Bios::StartPad() {
    AddPadsToChain();
    bus_->Write(kInterruptMask, 4, bus_->interruptMask() | 1);
    Return(1);
}

void Bios::StopPad() {
    std::erase_if(chains_[2], [](const ChainEntry& e) { return e.native == NativeHandler::Pads; });
    Return(1);
}

// PAD_init2: the kernel's own buffers, at the top of its heap.
void Bios::PadInit2() {
    padBuffer1_ = kKernelHeapEnd - 0x50;
    padSize1_ = 0x22;
    padBuffer2_ = kKernelHeapEnd - 0x28;
    padSize2_ = 0x22;
    AddPadsToChain();
    Return(2);
}

void Bios::PadDr() {
    Return(0xFFFFFFFF);
}

void Bios::ChangeClearPad() {
    clearPad_ = Arg(0) != 0;
    Return(0);
}

// ---- memory cards and the other devices -------------------------------------------------

void Bios::BuInit() {
    Return(0);
}

// The table entries that do nothing in the kernel either.
void Bios::Dummy() {
    Return(0);
}

void Bios::Init96() {
    Return(1);
}

void Bios::Remove96() {
    Return(0);
}

void Bios::CdInitSubFunc() {
    Return(0);
}

void Bios::AddCdromDevice() {
    Return(0);
}

void Bios::AddMemCardDevice() {
    Return(0);
}

void Bios::AddDuartTtyDevice() {
    Return(0);
}

void Bios::AddDummyTtyDevice() {
    Return(0);
}

void Bios::SetCdromIrqAutoAbort() {
    Return(0);
}

void Bios::CardInfo() {
    Return(1);
}

void Bios::CardAsyncLoadDirectory() {
    Return(1);
}

void Bios::SetCardAutoFormat() {
    Return(0);
}

void Bios::AddDevice() {
    Return(1);
}

void Bios::RemoveDevice() {
    Return(1);
}

void Bios::InitCard() {
    Return(1);
}

void Bios::StartCard() {
    Return(1);
}

void Bios::StopCard() {
    Return(1);
}

void Bios::WriteCardSector() {
    Return(0);
}

void Bios::ReadCardSector() {
    Return(0);
}

void Bios::AllowNewCard() {
    Return(1);
}

// No character set in this ROM.
void Bios::Krom2RawAdd() {
    Return(0xFFFFFFFF);
}

void Bios::GetLastError() {
    Return(0);
}

void Bios::GetLastFileError() {
    Return(0);
}

void Bios::GetCardStatus() {
    Return(0);
}

void Bios::WaitCardStatus() {
    Return(1);
}

} // namespace kestrin::emu
