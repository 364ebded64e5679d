// Exceptions: entering the kernel, walking the interrupt chains the game enqueued and the
// kernel's own handlers on them, and leaving through the thread's saved registers or the game's
// hook; the jump buffers that HookEntryInt shares with setjmp and longjmp.
#include "base/hex.h"
#include "emu/bios.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"

namespace kestrin::emu {

using namespace kernel;

// Saves the running thread's registers in its TCB, sorts the exception by its code and, for an
// interrupt, walks four priority chains of handlers before control goes back to the game. Handlers
// that live in the game run on the emulated CPU, so walk_ and guestCalls_ keep the walk's place
// and ContinueWalk can take it up again after each call. The walk ends either in RestoreFromTcb or
// in the buffer customExit_ points to. That buffer has the layout SaveState writes, so the offsets
// in SaveState, RestoreState and LeaveException must change together.
void Bios::EnterException() {
    const std::uint32_t tcb = CurrentTcb();
    for (int i = 1; i < 32; ++i)
        bus_->Poke32(tcb + kTcbRegs + 4 * static_cast<std::uint32_t>(i), cpu_->Reg(i));
    bus_->Poke32(tcb + kTcbEpc, cpu_->epc());
    bus_->Poke32(tcb + kTcbHi, cpu_->hi());
    bus_->Poke32(tcb + kTcbLo, cpu_->lo());
    bus_->Poke32(tcb + kTcbSr, cpu_->sr());
    bus_->Poke32(tcb + kTcbCause, cpu_->cause());
    // Bits 2 to 6 of CAUSE hold the exception code: a CAUSE of 20h gives 8, a syscall.
    const auto exception = static_cast<Exception>((cpu_->cause() >> 2) & 31);
    if (exception == Exception::Syscall) {
        Syscall();
        return;
    }
    if (exception != Exception::Interrupt) {
        std::string reason = std::string("the game raised an exception the BIOS cannot handle (") +
                             ExceptionName(exception) + " at " + Hex(cpu_->epc());
        if (exception == Exception::AddressErrorLoad || exception == Exception::AddressErrorStore)
            reason += ", address " + Hex(cpu_->badVaddr());
        StopRun(reason + ")");
        return;
    }
    // An interrupt that nothing acknowledges brings the CPU straight back here: the console would
    // hang, so the run ends instead of spending its budget one instruction at a time.
    const std::uint64_t now = cpu_->instructions();
    // Counts entries in a row that find the same EPC no more than two instructions after the
    // previous interrupt. A different EPC or a longer gap puts the count back to 0, so a game that
    // makes progress between interrupts never nears the limit.
    unansweredInterrupts_ = now - lastInterruptAt_ <= 2 && cpu_->epc() == lastInterruptEpc_
                                ? unansweredInterrupts_ + 1
                                : 0;
    lastInterruptAt_ = now;
    lastInterruptEpc_ = cpu_->epc();
    if (unansweredInterrupts_ >= kUnansweredInterruptLimit) {
        StopRun("interrupts (I_STAT " +
                HexDigits(bus_->interruptStatus() & bus_->interruptMask(), 3) +
                "h) that nothing acknowledges hold the game at " + Hex(cpu_->epc()));
        return;
    }
    // Nothing queued or half walked from an earlier exception may leak into this one. The thread's
    // own sp is already in the TCB, so the handlers can be given the kernel's stack.
    walk_ = ChainWalk{true, 0, 0, 0, false};
    guestCalls_.clear();
    cpu_->SetReg(reg::sp, kExceptionStackTop);
    ContinueWalk();
}

// Looks the TCB up afresh, so the thread resumed is the one that is current now, even if it is not
// the one that was interrupted. k0 alone keeps its present value.
void Bios::RestoreFromTcb() {
    const std::uint32_t tcb = CurrentTcb();
    for (int i = 1; i < 32; ++i)
        if (i != reg::k0)
            cpu_->SetReg(i, bus_->Peek32(tcb + kTcbRegs + 4 * static_cast<std::uint32_t>(i)));
    cpu_->SetHi(bus_->Peek32(tcb + kTcbHi));
    cpu_->SetLo(bus_->Peek32(tcb + kTcbLo));
    // SR goes in before ReturnFromException, which restores the interrupt and mode bits the
    // exception pushed; the other way round, the saved SR would overwrite its result.
    cpu_->SetSr(bus_->Peek32(tcb + kTcbSr));
    cpu_->ReturnFromException();
    walk_.active = false;
    guestCalls_.clear();
    cpu_->JumpTo(bus_->Peek32(tcb + kTcbEpc));
}

// Runs until a game function has to be called or the exception is left, and is entered again once
// such calls are done. The order of the checks matters: queued calls go first, then an early
// return asked for by a native handler, and only then the next chain entry.
void Bios::ContinueWalk() {
    while (true) {
        if (!guestCalls_.empty()) {
            RunGuestCallsThen(AfterCalls::ContinueWalk);
            return;
        }
        if (walk_.returnWhenCallsDone) {
            RestoreFromTcb();
            return;
        }
        if (walk_.priority >= 4) {
            LeaveException();
            return;
        }
        const std::vector<ChainEntry>& chain = chains_[walk_.priority];
        if (walk_.index >= chain.size()) {
            ++walk_.priority;
            walk_.index = 0;
            continue;
        }
        const ChainEntry entry = chain[walk_.index];
        if (entry.native != NativeHandler::None) {
            // The index moves on before the handler runs, because the handler may queue game
            // calls; when the walk resumes after them it must not run this handler twice.
            ++walk_.index;
            RunNative(entry.native);
            if (stop_)
                return;
            continue;
        }
        // An element holds its second function at +4 and its first at +8. func2 is kept in walk_
        // because the walk stops here while func1 runs in the game. An element without func1 is
        // passed over.
        const std::uint32_t func1 = bus_->Peek32(entry.address + 8);
        walk_.func2 = bus_->Peek32(entry.address + 4);
        if (func1 != 0) {
            CallGuest(func1, 0, kTrapChainFunc1Done);
            return;
        }
        ++walk_.index;
    }
}

// The pending sources are read once per handler, so an acknowledgement inside a loop doesn't hide
// a source from the rest of that loop, while the next handler does see it gone.
void Bios::RunNative(NativeHandler handler) {
    const std::uint32_t pending = bus_->interruptStatus() & bus_->interruptMask();
    switch (handler) {
    case NativeHandler::TimersAndVblank: {
        static constexpr Irq kSources[4] = {Irq::Timer0, Irq::Timer1, Irq::Timer2, Irq::VBlank};
        // Counter 3 stands for VBlank, so a pending VBlank delivers class F2000003h. When the
        // counter's flag is set, the interrupt is acknowledged and the walk ends after the queued
        // calls, skipping the later chains and the HookEntryInt exit.
        for (std::uint32_t counter = 0; counter < 4; ++counter) {
            const Irq irq = kSources[counter];
            if (!(pending & (1u << static_cast<int>(irq))))
                continue;
            Deliver(0xF2000000 + counter, 2);
            if (clearCounter_[counter]) {
                bus_->AcknowledgeInterrupt(irq);
                walk_.returnWhenCallsDone = true;
            }
        }
        return;
    }
    case NativeHandler::Pads:
        if (pending & 1u) {
            // A digital pad in port 1 with no button pressed; nothing in port 2.
            for (const auto& [buffer, size] :
                 {std::pair{padBuffer1_, padSize1_}, std::pair{padBuffer2_, padSize2_}}) {
                // A pad buffer takes four bytes, so a missing or shorter one is left alone.
                if (buffer == 0 || size < 4)
                    continue;
                const bool first = buffer == padBuffer1_;
                bus_->Poke8(buffer, first ? 0x00 : 0xFF);
                bus_->Poke8(buffer + 1, first ? 0x41 : 0x00);
                bus_->Poke8(buffer + 2, 0xFF);
                bus_->Poke8(buffer + 3, 0xFF);
            }
            if (clearPad_) {
                bus_->AcknowledgeInterrupt(Irq::VBlank);
                walk_.returnWhenCallsDone = true;
            }
        }
        return;
    case NativeHandler::Default:
        for (int irq = 0; irq < 11; ++irq) {
            if (!(pending & (1u << irq)))
                continue;
            // Indexed by interrupt number. Numbers 5 and 6 share class 6, so both deliver
            // F0000006h.
            static constexpr std::uint32_t kEventClass[11] = {1, 2, 3, 4, 5, 6, 6, 8, 0xB, 9, 0xA};
            Deliver(0xF0000000 + kEventClass[irq], 0x1000);
            if (autoAcknowledge_[static_cast<std::size_t>(irq)])
                bus_->AcknowledgeInterrupt(static_cast<Irq>(irq));
        }
        return;
    case NativeHandler::None:
        return;
    }
}

// Reached when all four chains are walked without an early return. With a hook set the TCB stays
// as it was saved, so the game can still resume the interrupted code through ReturnFromException.
void Bios::LeaveException() {
    walk_.active = false;
    if (customExit_ == 0) {
        RestoreFromTcb();
        return;
    }
    // The hook: like longjmp into the buffer HookEntryInt was given, with v0 = 1.
    const std::uint32_t buffer = customExit_;
    cpu_->SetReg(reg::sp, bus_->Peek32(buffer + 4));
    cpu_->SetReg(reg::fp, bus_->Peek32(buffer + 8));
    for (int i = 0; i < 8; ++i)
        cpu_->SetReg(reg::s0 + i, bus_->Peek32(buffer + 0x0C + 4 * static_cast<std::uint32_t>(i)));
    cpu_->SetReg(reg::gp, bus_->Peek32(buffer + 0x2C));
    cpu_->SetReg(reg::v0, 1);
    cpu_->JumpTo(bus_->Peek32(buffer));
}

// setjmp
void Bios::SaveState() {
    // The buffer takes 30h bytes: ra, sp, fp, s0 to s7 from +0Ch, and gp at +2Ch. The direct call
    // answers 0, which tells it apart from a later arrival through the hook, where v0 is 1.
    const std::uint32_t buffer = Arg(0);
    bus_->Poke32(buffer, cpu_->Reg(reg::ra));
    bus_->Poke32(buffer + 4, cpu_->Reg(reg::sp));
    bus_->Poke32(buffer + 8, cpu_->Reg(reg::fp));
    for (int i = 0; i < 8; ++i)
        bus_->Poke32(buffer + 0x0C + 4 * static_cast<std::uint32_t>(i), cpu_->Reg(reg::s0 + i));
    bus_->Poke32(buffer + 0x2C, cpu_->Reg(reg::gp));
    Return(0);
}

// longjmp
void Bios::RestoreState() {
    // ra is replaced before Return, so that the call comes back where SaveState was called and not
    // to its own caller. The value is passed on unchanged, 0 included.
    const std::uint32_t buffer = Arg(0);
    const std::uint32_t value = Arg(1);
    cpu_->SetReg(reg::ra, bus_->Peek32(buffer));
    cpu_->SetReg(reg::sp, bus_->Peek32(buffer + 4));
    cpu_->SetReg(reg::fp, bus_->Peek32(buffer + 8));
    for (int i = 0; i < 8; ++i)
        cpu_->SetReg(reg::s0 + i, bus_->Peek32(buffer + 0x0C + 4 * static_cast<std::uint32_t>(i)));
    cpu_->SetReg(reg::gp, bus_->Peek32(buffer + 0x2C));
    Return(value);
}

// There is no Return here: v0 and the address to go on from both come out of the TCB.
void Bios::ReturnFromException() {
    RestoreFromTcb();
}

// With customExit_ at 0, LeaveException goes back through the TCB.
void Bios::ResetEntryInt() {
    customExit_ = 0;
    Return(kDefaultExit);
}

void Bios::HookEntryInt() {
    customExit_ = Arg(0);
    Return(0);
}

// SysEnqIntRP(priority, element)
void Bios::SysEnqIntRP() {
    // New elements go to the front: after A and then B, B runs first and its first word points to
    // A. The walk follows chains_ and not these links. A priority above 3 or a full chain changes
    // nothing, yet the answer is still 0.
    const std::uint32_t priority = Arg(0);
    if (priority < 4 && chains_[priority].size() < kChainLimit) {
        bus_->Poke32(Arg(1), chains_[priority].empty() ? 0 : chains_[priority].front().address);
        chains_[priority].insert(chains_[priority].begin(), {Arg(1), NativeHandler::None});
    }
    Return(0);
}

// SysDeqIntRP(priority, element)
void Bios::SysDeqIntRP() {
    const std::uint32_t priority = Arg(0);
    if (priority < 4)
        std::erase_if(chains_[priority], [&](const ChainEntry& e) {
            // The kernel's own handlers stay in the chain whatever address the game passes.
            return e.native == NativeHandler::None && e.address == Arg(1);
        });
    Return(0);
}

// ChangeClearRCnt(counter, flag): whether the kernel's handler acknowledges the counter's
// interrupt; returns the flag it replaces.
void Bios::ChangeClearRCnt() {
    const std::uint32_t t = Arg(0);
    if (t > 3) {
        Return(0);
        return;
    }
    // Flags 0 to 2 belong to the timers and 3 to VBlank, in the order RunNative goes through them.
    const bool old = clearCounter_[t];
    clearCounter_[t] = Arg(1) != 0;
    Return(old ? 1 : 0);
}

// SetIrqAutoAck(irq, flag)
void Bios::SetIrqAutoAck() {
    // Read by the Default handler after it has delivered the event; interrupt numbers past the
    // array are ignored.
    if (Arg(0) < autoAcknowledge_.size())
        autoAcknowledge_[Arg(0)] = Arg(1) != 0;
    Return(0);
}

} // namespace kestrin::emu
