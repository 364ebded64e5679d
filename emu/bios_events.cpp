// Events, the game's callbacks the kernel runs, and threads.
#include <algorithm>

#include "emu/bios.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"

namespace kestrin::emu {

using namespace kernel;

// Only points the CPU at the function, which runs after the trap is over and comes back through
// the stub for returnCode. a0 and ra are overwritten, so a caller that still needs them must save
// them first.
void Bios::CallGuest(std::uint32_t function, std::uint32_t argument, std::uint32_t returnCode) {
    cpu_->SetReg(reg::a0, argument);
    cpu_->SetReg(reg::ra, ReturnStub(returnCode));
    cpu_->JumpTo(function);
}

// Starts at most one queued callback a pass. afterCalls_ remembers across the guest's run what is
// to follow once the queue is empty.
void Bios::RunGuestCallsThen(AfterCalls after) {
    afterCalls_ = after;
    if (!guestCalls_.empty()) {
        // The pair is copied, since the erase below would leave a reference pointing at a removed
        // element.
        const auto [function, argument] = guestCalls_.front();
        guestCalls_.erase(guestCalls_.begin());
        CallGuest(function, argument, kTrapGuestCallDone);
        return;
    }
    if (after == AfterCalls::ContinueWalk) {
        ContinueWalk();
        return;
    }
    // The callbacks have overwritten ra and may have changed v0, so both come from the values
    // saved before the first one started.
    cpu_->SetReg(reg::v0, callerResult_);
    cpu_->JumpTo(callerReturn_);
}

// Acts on all matching events, not just the first. Only busy ones count, meaning enabled and not
// yet ready. A callback event stays busy and can fire again at the next delivery. Callbacks are
// merely queued here, up to 64 with any beyond that dropped, and run when RunGuestCallsThen
// follows.
void Bios::Deliver(std::uint32_t eventClass, std::uint32_t spec) {
    for (std::uint32_t i = 0; i < kEvCbCount; ++i) {
        const std::uint32_t event = kEvCb + i * kEvCbSize;
        if (bus_->Peek32(event) != eventClass || bus_->Peek32(event + 8) != spec ||
            bus_->Peek32(event + 4) != kEventBusy)
            continue;
        const std::uint32_t mode = bus_->Peek32(event + 0x0C);
        const std::uint32_t function = bus_->Peek32(event + 0x10);
        if (mode == kEventMarkReady)
            bus_->Poke32(event + 4, kEventReady);
        else if (mode == kEventCallback && function != 0 && guestCalls_.size() < 64)
            guestCalls_.emplace_back(function, 0);
    }
}

// DeliverEvent(class, spec): the callbacks it starts run before the call returns.
void Bios::DeliverEvent() {
    Deliver(Arg(0), Arg(1));
    // Saved before any callback starts, because CallGuest replaces ra. With nothing queued the
    // call returns 0 at once.
    callerReturn_ = cpu_->Reg(reg::ra);
    callerResult_ = 0;
    RunGuestCallsThen(AfterCalls::ReturnToCaller);
}

// OpenEvent(class, spec, mode, func)
void Bios::OpenEvent() {
    // Takes the first free block. The event starts disabled, so Deliver passes over it until
    // EnableEvent. The handle carries the block's number in its low half, block 2 giving
    // 0xF1000002, and the other event calls look only at that half.
    for (std::uint32_t i = 0; i < kEvCbCount; ++i) {
        const std::uint32_t event = kEvCb + i * kEvCbSize;
        if (bus_->Peek32(event + 4) != kEventFree)
            continue;
        bus_->Poke32(event, Arg(0));
        bus_->Poke32(event + 4, kEventDisabled);
        bus_->Poke32(event + 8, Arg(1));
        bus_->Poke32(event + 0x0C, Arg(2));
        bus_->Poke32(event + 0x10, Arg(3));
        Return(0xF1000000 | i);
        return;
    }
    Return(0xFFFFFFFF);
}

// Only the status changes. The old class and spec stay in the block but match nothing, since
// deliveries look for busy or ready events.
void Bios::CloseEvent() {
    const std::uint32_t index = Arg(0) & 0xFFFF;
    if (index < kEvCbCount)
        bus_->Poke32(kEvCb + index * kEvCbSize + 4, kEventFree);
    Return(1);
}

// On an event that is already ready this drops the pending delivery, as it becomes busy again.
void Bios::EnableEvent() {
    SetEventStatus(kEventBusy);
}

void Bios::DisableEvent() {
    SetEventStatus(kEventDisabled);
}

/// The event in a0 takes `status` unless it is free; returns 1 as the kernel does.
void Bios::SetEventStatus(std::uint32_t status) {
    const std::uint32_t index = Arg(0) & 0xFFFF;
    if (index < kEvCbCount) {
        const std::uint32_t event = kEvCb + index * kEvCbSize;
        // Without this check a closed event's old handle could bring its block back to life.
        if (bus_->Peek32(event + 4) != kEventFree)
            bus_->Poke32(event + 4, status);
    }
    Return(1);
}

void Bios::WaitEvent() {
    PollEvent(true);
}

void Bios::TestEvent() {
    PollEvent(false);
}

/// Returns 1 for a ready event and makes it busy again, so that the next poll waits for the
/// next delivery; WaitEvent on a busy event that deliveries mark ready waits for it.
void Bios::PollEvent(bool wait) {
    const std::uint32_t index = Arg(0) & 0xFFFF;
    // The clamp keeps the address inside the table for a bad handle; the next line then treats
    // such an event as free, so the poll returns 0.
    const std::uint32_t event = kEvCb + std::min(index, kEvCbCount - 1) * kEvCbSize;
    const std::uint32_t status = index < kEvCbCount ? bus_->Peek32(event + 4) : kEventFree;
    if (status == kEventReady) {
        bus_->Poke32(event + 4, kEventBusy);
        Return(1);
    } else if (wait && status == kEventBusy && bus_->Peek32(event + 0x0C) == kEventMarkReady) {
        // a0 and ra are unchanged, so the repeated call polls the same event. Deliver never marks
        // a callback event ready, so waiting on one returns 0 instead of looping.
        cpu_->JumpTo(callAddress_); // the call comes round again until the event is ready
    } else {
        Return(0);
    }
}

// UnDeliverEvent(class, spec)
void Bios::UnDeliverEvent() {
    for (std::uint32_t i = 0; i < kEvCbCount; ++i) {
        const std::uint32_t event = kEvCb + i * kEvCbSize;
        if (bus_->Peek32(event) == Arg(0) && bus_->Peek32(event + 8) == Arg(1) &&
            bus_->Peek32(event + 4) == kEventReady && bus_->Peek32(event + 0x0C) == kEventMarkReady)
            bus_->Poke32(event + 4, kEventBusy);
    }
    Return(0);
}

// OpenThread(pc, sp, gp)
void Bios::OpenThread() {
    // Only fills in a free block; the thread first runs when ChangeThread switches to it.
    for (std::uint32_t i = 0; i < kTcbCount; ++i) {
        const std::uint32_t tcb = kTcb + i * kTcbSize;
        if (bus_->Peek32(tcb) != 0x1000)
            continue;
        bus_->Poke32(tcb, 0x4000);
        bus_->Poke32(tcb + 4, 0x1000);
        bus_->Poke32(tcb + kTcbEpc, Arg(0));
        bus_->Poke32(tcb + kTcbRegs + 4 * reg::sp, Arg(1));
        bus_->Poke32(tcb + kTcbRegs + 4 * reg::fp, Arg(1));
        bus_->Poke32(tcb + kTcbRegs + 4 * reg::gp, Arg(2));
        Return(0xFF000000 | i);
        return;
    }
    Return(0xFFFFFFFF);
}

void Bios::CloseThread() {
    // The running thread is not changed, even if it closes itself: it goes on until it switches
    // away.
    if ((Arg(0) & 0xFFFF) < kTcbCount)
        bus_->Poke32(kTcb + (Arg(0) & 0xFFFF) * kTcbSize, 0x1000);
    Return(1);
}

void Bios::ChangeThread() {
    SwitchToThread(Arg(0));
}

void Bios::SwitchToThread(std::uint32_t handle) {
    const std::uint32_t index = handle & 0xFFFF;
    // Event handles and plain numbers fail the test of the top byte, and the caller goes on with
    // 0.
    if ((handle & 0xFF000000) != 0xFF000000 || index >= kTcbCount) {
        Return(0);
        return;
    }
    const std::uint32_t tcb = CurrentTcb();
    // Register 0 is skipped because it always reads as zero on MIPS.
    for (int i = 1; i < 32; ++i)
        bus_->Poke32(tcb + kTcbRegs + 4 * static_cast<std::uint32_t>(i), cpu_->Reg(i));
    // Must follow the loop, which has just stored the old v0. The thread sees its ChangeThread
    // call return 1 when it is resumed, at the ra saved as its EPC.
    bus_->Poke32(tcb + kTcbRegs + 4 * reg::v0, 1);
    bus_->Poke32(tcb + kTcbEpc, cpu_->Reg(reg::ra));
    bus_->Poke32(tcb + kTcbHi, cpu_->hi());
    bus_->Poke32(tcb + kTcbLo, cpu_->lo());
    // Saved as an exception would leave it, so that returning into the thread pops it back.
    const std::uint32_t sr = cpu_->sr();
    // An SR of 0x40000401 is saved as 0x40000404: the enable bit moves up one level, and the pop
    // moves it back.
    bus_->Poke32(tcb + kTcbSr, (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu));
    // Comes after the save, which belongs to the old thread, and before RestoreFromTcb, which is
    // given no block of its own.
    bus_->Poke32(kPcb, kTcb + index * kTcbSize);
    RestoreFromTcb();
}

} // namespace kestrin::emu
