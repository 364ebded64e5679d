// The kernel's traps: the trap words in the vectors and the ROM, SYSCALL's functions, and the
// calls with which a game gives up control for good.
#include "emu/bios.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"

namespace kestrin::emu {

using namespace kernel;

// The vector traps take the function number from the low byte of t1, while the traps reaching the
// default branch carry table and number in their own code: kTrapFunction + 0x13D calls function
// 0x3D of table 1.
void Bios::OnTrap(std::uint32_t code, std::uint32_t address) {
    switch (code) {
    case kTrapException:
        EnterException();
        return;
    case kTrapVectorA:
        CallFunction(0, cpu_->Reg(reg::t1) & 0xFF, address);
        return;
    case kTrapVectorB:
        CallFunction(1, cpu_->Reg(reg::t1) & 0xFF, address);
        return;
    case kTrapVectorC:
        CallFunction(2, cpu_->Reg(reg::t1) & 0xFF, address);
        return;
    case kTrapChainFunc1Done: {
        const std::uint32_t result = cpu_->Reg(reg::v0);
        // The second function runs only if the first returned non-zero. The index stays put until
        // the trap after func2, so one chain element advances the walk once.
        if (walk_.active && result != 0 && walk_.func2 != 0) {
            CallGuest(walk_.func2, result, kTrapChainFunc2Done);
            return;
        }
        ++walk_.index;
        ContinueWalk();
        return;
    }
    case kTrapChainFunc2Done:
        ++walk_.index;
        ContinueWalk();
        return;
    case kTrapGuestCallDone:
        RunGuestCallsThen(afterCalls_);
        return;
    case kTrapExecutableReturned:
        StopRun("the executable returned to the BIOS");
        return;
    case kTrapExecReturned:
        if (!exec_.active) {
            StopRun("an executable started by Exec returned twice");
            return;
        }
        // With the flag cleared, a second return stops the run above. The caller's registers, ra
        // included, are back in place before Return(1).
        exec_.active = false;
        cpu_->SetReg(reg::sp, exec_.sp);
        cpu_->SetReg(reg::fp, exec_.fp);
        cpu_->SetReg(reg::gp, exec_.gp);
        cpu_->SetReg(reg::s0, exec_.s0);
        cpu_->SetReg(reg::ra, exec_.ra);
        Return(1);
        return;
    case kTrapDefaultExit:
        RestoreFromTcb();
        return;
    default:
        if ((code & 0xF000) == kTrapFunction) {
            CallFunction(static_cast<int>((code >> 8) & 0xF), code & 0xFF, address);
            return;
        }
        StopRun("the game jumped into the BIOS at an address it has no code for");
        return;
    }
}

// Status and v0 are edited in the thread's TCB, not in the CPU, so they take effect when the
// thread is resumed.
void Bios::Syscall() {
    const std::uint32_t tcb = CurrentTcb();
    std::uint32_t sr = bus_->Peek32(tcb + kTcbSr);
    std::uint32_t result = bus_->Peek32(tcb + kTcbRegs + 4 * reg::v0);
    switch (cpu_->Reg(reg::a0)) {
    case 0:
        break;
    case 1: // EnterCriticalSection: interrupts off once the exception returns
        // Both bits 2 and 10 of the saved status must be set for a 1: 0x404 gives 1, 0x400 gives
        // 0.
        result = (sr & 0x404) == 0x404 ? 1 : 0;
        sr &= ~0x404u;
        break;
    case 2: // ExitCriticalSection
        sr |= 0x404;
        break;
    case 3: // ChangeThreadSubFunction: return into the thread whose TCB is in a1
        // The outgoing thread must be finished before kPcb changes: its epc is past the SYSCALL,
        // and its v0 holds 1 for when it is resumed.
        bus_->Poke32(tcb + kTcbEpc, bus_->Peek32(tcb + kTcbEpc) + 4);
        bus_->Poke32(tcb + kTcbSr, sr);
        bus_->Poke32(tcb + kTcbRegs + 4 * reg::v0, 1);
        bus_->Poke32(kPcb, cpu_->Reg(reg::a1));
        RestoreFromTcb();
        return;
    default:
        Deliver(0xF0000010, 0x4000);
        break;
    }
    bus_->Poke32(tcb + kTcbSr, sr);
    bus_->Poke32(tcb + kTcbRegs + 4 * reg::v0, result);
    // Steps over the SYSCALL instruction, which the thread would otherwise execute again.
    bus_->Poke32(tcb + kTcbEpc, bus_->Peek32(tcb + kTcbEpc) + 4);
    if (!guestCalls_.empty()) {
        // The thread's state is complete in its TCB by now, so sp can move to the exception stack
        // for the queued calls.
        walk_ = ChainWalk{true, 4, 0, 0, true};
        cpu_->SetReg(reg::sp, kExceptionStackTop);
        RunGuestCallsThen(AfterCalls::ContinueWalk);
        return;
    }
    RestoreFromTcb();
}

void Bios::Exit() {
    StopRun("the game called exit()");
}

void Bios::SystemErrorExit() {
    StopRun("the game called SystemErrorExit");
}

void Bios::UnresolvedException() {
    StopRun("the game reported an exception it could not handle");
}

void Bios::WarmBoot() {
    StopRun("the game restarted the console");
}

void Bios::BootOrDiskFailure() {
    StopRun("the game reported a boot or disc failure");
}

} // namespace kestrin::emu
