/*
 * Runs MIPS R3000A instructions against a Bus, modelling the branch delay slot, the load delay
 * slot and exceptions. Run sets a target instruction count, skips idle iterations where it can,
 * then hands over to compiled blocks or to the interpreter loop. InterpretOne takes a due
 * interrupt, fetches a word, advances pc_ and nextPc_, lets Step execute it, then completes the
 * previous instruction's load. Loads pass from newLoad_ to pendingLoad_ to regs_, one stage per
 * instruction. A failing instruction calls Exception, which redirects pc_ to a vector, so its
 * caller must return without writing a result.
 */
#include "emu/cpu.h"

#include <cstring>

#include "emu/bus.h"
#include "emu/opcodes.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kSrInterruptEnable = 1u << 0;
constexpr std::uint32_t kSrIsolateCache = 1u << 16;
constexpr std::uint32_t kSrCop2Usable = 1u << 30;
constexpr std::uint32_t kSrBootVectors = 1u << 22;
constexpr std::uint32_t kCauseBranchDelay = 1u << 31;
constexpr std::uint32_t kCauseInterruptLine = 1u << 10;
constexpr std::uint32_t kCauseSoftwareBits = 0x300;

/// One jump for every instruction: the primary opcode, or for a Special word 64 plus its
/// function, so that the commonest instructions (ADDU, SLL, JR, ...) are not dispatched twice.
constexpr std::uint32_t OpCase(Op op) {
    return static_cast<std::uint32_t>(op);
}
constexpr std::uint32_t SpecialCase(Special function) {
    return 64 + static_cast<std::uint32_t>(function);
}
// Primary opcodes take keys 1 to 63 and Special functions 64 to 127, so the two never collide:
// ADDU, function 0x21, gets 64 + 33 = 97.
inline std::uint32_t DispatchKey(std::uint32_t word) {
    const std::uint32_t op = word >> 26;
    return op != 0 ? op : 64 + (word & 0x3F);
}

// Copying through memcpy keeps the read free of C++ alignment and aliasing rules.
inline std::uint32_t LoadLe32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value; // the host is little endian, as the PlayStation is
}

/// Where the trap words may stand: the kernel's vectors and the BIOS ROM.
inline bool TrapAllowedAt(std::uint32_t address) {
    const std::uint32_t physical = PhysicalAddress(address);
    return physical < 0x200 || (physical >= kBiosBase && physical < kBiosBase + kBiosSize);
}

} // namespace

// The return after the switch serves values cast to Exception that match no enumerator.
const char* ExceptionName(Exception exception) {
    switch (exception) {
    case Exception::Interrupt:
        return "interrupt";
    case Exception::AddressErrorLoad:
        return "address error on load or fetch";
    case Exception::AddressErrorStore:
        return "address error on store";
    case Exception::BusErrorFetch:
        return "bus error on fetch";
    case Exception::BusErrorData:
        return "bus error on data";
    case Exception::Syscall:
        return "SYSCALL";
    case Exception::Break:
        return "BREAK";
    case Exception::ReservedInstruction:
        return "reserved instruction";
    case Exception::CoprocessorUnusable:
        return "coprocessor unusable";
    case Exception::Overflow:
        return "arithmetic overflow";
    }
    return "exception";
}

Cpu::Cpu(Bus& bus) : bus_(&bus) {}

// Writes to register 0 are dropped. Cancelling the pending load matters because InterpretOne
// writes that load after Step: for LW t0 followed by ADDIU t0, the loaded value would otherwise
// overwrite the newer sum.
void Cpu::SetReg(int index, std::uint32_t value) {
    if (index == 0)
        return;
    regs_[index] = value;
    if (LoadRegister(pendingLoad_) == index)
        pendingLoad_ = 0;
}

// Flushes both load stages, the older first, so that the newer value stands if both name the same
// register. Afterwards nothing is in flight and execution continues in sequence from `address`.
void Cpu::JumpTo(std::uint32_t address) {
    if (pendingLoad_ != 0) {
        regs_[LoadRegister(pendingLoad_)] = LoadValue(pendingLoad_);
        pendingLoad_ = 0;
    }
    if (newLoad_ != 0) {
        regs_[LoadRegister(newLoad_)] = LoadValue(newLoad_);
        newLoad_ = 0;
    }
    regs_[0] = 0;
    pc_ = address;
    nextPc_ = address + 4;
    nextInDelaySlot_ = false;
}

void Cpu::SetSr(std::uint32_t value) {
    sr_ = value;
    UpdateInterruptReady();
}

// Copies SR bits 2..5 down to bits 0..3 and leaves bits 4 and 5 as they were, undoing the push in
// Exception. Low bits 0x04 become 0x01, which enables interrupts again.
void Cpu::ReturnFromException() {
    sr_ = (sr_ & ~0xFu) | ((sr_ >> 2) & 0xFu);
    UpdateInterruptReady();
}

void Cpu::SetInterruptLine(bool active) {
    if (active)
        cause_ |= kCauseInterruptLine;
    else
        cause_ &= ~kCauseInterruptLine;
    UpdateInterruptReady();
}

// Caches the interrupt test so that InterpretOne checks one flag per instruction. It must run
// after each change to sr_ or to Cause bits 8..15, or an interrupt is missed or taken wrongly. SR
// 0x401 with Cause 0x400 is ready; SR 0x400 is not, as the global enable is clear.
void Cpu::UpdateInterruptReady() {
    interruptReady_ = (sr_ & kSrInterruptEnable) && (sr_ & cause_ & 0xFF00);
}

// Exception takes EPC and the delay-slot flag from the current instruction's fields, so these are
// first set to the instruction that would run next.
void Cpu::RaiseException(enum Exception exception) {
    currentPc_ = pc_;
    inDelaySlot_ = nextInDelaySlot_;
    Exception(exception);
}

// Settles the loads in flight, records the cause and return address, pushes SR's mode stack and
// points pc_ at the handler. It relies on currentPc_ and inDelaySlot_ describing the instruction
// at fault.
void Cpu::Exception(enum Exception exception, std::uint32_t badAddress) {
    // The load on its way completes; the instruction that raised the exception does not.
    if (pendingLoad_ != 0)
        regs_[LoadRegister(pendingLoad_)] = LoadValue(pendingLoad_);
    pendingLoad_ = 0;
    newLoad_ = 0;
    regs_[0] = 0;
    if (exception == Exception::AddressErrorLoad || exception == Exception::AddressErrorStore)
        badVaddr_ = badAddress;
    // Counts faults in a row at one address, starting from 1. Interrupts are left out so that one
    // arriving between two identical faults does not reset the count.
    if (exception != Exception::Interrupt) {
        repeatedExceptions_ = currentPc_ == lastExceptionPc_ ? repeatedExceptions_ + 1 : 1;
        lastExceptionPc_ = currentPc_;
    }
    // Only the interrupt line and software bits survive; the old code, delay flag and coprocessor
    // number are cleared. A coprocessor number must therefore be added after this call. SYSCALL,
    // code 8, is stored as 0x20.
    cause_ = (cause_ & (kCauseInterruptLine | kCauseSoftwareBits)) |
             (static_cast<std::uint32_t>(exception) << 2);
    // A delay-slot instruction cannot be restarted alone, since its branch would be lost, so EPC
    // names the branch: a fault at 0x80010004 in a delay slot gives 0x80010000 with Cause bit 31
    // set.
    if (inDelaySlot_) {
        epc_ = currentPc_ - 4;
        cause_ |= kCauseBranchDelay;
    } else {
        epc_ = currentPc_;
    }
    // Push the interrupt-enable and kernel-mode pairs: interrupts off, kernel mode.
    sr_ = (sr_ & ~0x3Fu) | ((sr_ << 2) & 0x3Fu);
    // The push has cleared the enable bit, so this makes interruptReady_ false; left stale, it
    // would interrupt the handler before its first instruction.
    UpdateInterruptReady();
    pc_ = (sr_ & kSrBootVectors) ? 0xBFC00180 : 0x80000080;
    nextPc_ = pc_ + 4;
    nextInDelaySlot_ = false;
}

// Puts the value in newLoad_, which InterpretOne moves to pendingLoad_ after this instruction and
// into the register after the next one. The instruction right behind a load therefore still reads
// the old value. A load to register 0 is dropped, though its memory access has already happened.
[[gnu::always_inline]] inline void Cpu::ScheduleLoad(int index, std::uint32_t value) {
    if (index == 0)
        return;
    // A second load to the same register in the delay slot wins over the first.
    if (LoadRegister(pendingLoad_) == index)
        pendingLoad_ = 0;
    newLoad_ = DelayedLoad(index, value);
}

// Lets an LWL/LWR pair on one register work back to back: the second half merges into the first
// half's result, which is still in pendingLoad_ and not yet in regs_.
std::uint32_t Cpu::RegForMerge(int index) const {
    return LoadRegister(pendingLoad_) == index ? LoadValue(pendingLoad_) : regs_[index];
}

// `value` is meaningful only when this returns true. Alignment is tested before translation, so
// the bad address recorded is the one the program used. A RAM access bypasses the bus.
template <unsigned Size>
[[gnu::always_inline]] inline bool Cpu::Load(std::uint32_t address, std::uint32_t& value) {
    if (address & (Size - 1)) {
        Exception(Exception::AddressErrorLoad, address);
        return false;
    }
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow) {
        // The tripwire gets the address before the mask below folds the RAM window onto the RAM
        // array, so an access through a mirror is reported at the mirror's address.
        TouchRam(physical, Size);
        value = 0; // RAM holds its words least significant byte first, as this host does
        std::memcpy(&value, bus_->ram() + (physical & (kRamSize - 1)), Size);
        return true;
    }
    if (!bus_->Read(physical, Size, value)) {
        Exception(Exception::BusErrorData);
        return false;
    }
    // Clears whatever the bus left above the bytes asked for, so that LBU and LHU zero-extend.
    if constexpr (Size < 4)
        value &= (1u << (8 * Size)) - 1;
    return true;
}

// Checks alignment before cache isolation, so a misaligned store faults even while the cache is
// isolated. The RAM path needs no mask because memcpy takes only the low Size bytes; the bus path
// masks the value first.
template <unsigned Size>
[[gnu::always_inline]] inline bool Cpu::Store(std::uint32_t address, std::uint32_t value) {
    if (address & (Size - 1)) {
        Exception(Exception::AddressErrorStore, address);
        return false;
    }
    if (sr_ & kSrIsolateCache)
        return true; // the store goes to the isolated cache, not to memory
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow) {
        TouchRam(physical, Size);
        std::memcpy(bus_->ram() + (physical & (kRamSize - 1)), &value, Size);
        return true;
    }
    if constexpr (Size < 4)
        value &= (1u << (8 * Size)) - 1;
    if (!bus_->Write(physical, Size, value)) {
        Exception(Exception::BusErrorData);
        return false;
    }
    return true;
}

// Stop ends a run by zeroing runUntil_, which makes every loop condition below fail. Idle skipping
// is tried once per call, and not with an interrupt due, since that takes the CPU out of the loop.
void Cpu::Run(std::uint64_t until) {
    runUntil_ = until;
    if (idleSkipping_ && !interruptReady_)
        SkipIdleIterations();
    if (compiling_)
        RunCompiled();
    else
        Interpret<StopAt::Until>(0, 0);
}

// Skipping starts only from a clean point, with no delay slot or load in flight. With a known
// loop, the CPU is first walked to the loop's head; otherwise a search starts once it is due and a
// clean point is found within four instructions.
void Cpu::SkipIdleIterations() {
    if (idleLoop_.hasLoop()) {
        // From anywhere in the loop its head is at most one iteration on.
        if (!Interpret<StopAt::Head>(idleLoop_.head(), instructions_ + 2 * idleLoop_.length())) {
            // Falling short with budget left means the limit of two loop lengths was reached, for
            // example 10 instructions for a loop of 5. If the budget ran out instead, the loop is
            // kept for the next Run.
            if (instructions_ < runUntil_)
                idleLoop_.Forget(); // gone elsewhere
            return;
        }
    } else if (!idleLoop_.DueForSearch(pc_) || !Interpret<StopAt::Clear>(0, instructions_ + 4)) {
        return;
    }
    // The steps just run may have made an interrupt due, which skipping would delay. The second
    // test also keeps the unsigned subtraction below from wrapping.
    if (interruptReady_ || instructions_ >= runUntil_)
        return;
    idleLoop_.Skip(*this, *bus_,
                   idleLoop_.IterationsToSkip(*this, *bus_, runUntil_ - instructions_));
}

// Tests come before execution, so it returns true without running anything when already at the
// wanted point. False means that the budget or `limit` ran out first; StopAt::Until can only end
// that way.
template <Cpu::StopAt stop> bool Cpu::Interpret(std::uint32_t head, std::uint64_t limit) {
    while (instructions_ < runUntil_) {
        if constexpr (stop != StopAt::Until) {
            if (!nextInDelaySlot_ && pendingLoad_ == 0 && (stop == StopAt::Clear || pc_ == head))
                return true;
            if (instructions_ >= limit)
                return false;
        }
        InterpretOne();
    }
    return false;
}

// NotHere interprets one instruction and then tries compiled code again, while NoRoom interprets
// the rest of this run. InterpretOne counts an instruction even when its fetch faults, so both
// paths make progress.
void Cpu::RunCompiled() {
    while (instructions_ < runUntil_) {
        switch (recompiler_.RunBlocks(*this)) {
        case Recompiler::Outcome::Ran:
            break;
        case Recompiler::Outcome::NotHere:
            InterpretOne();
            break;
        case Recompiler::Outcome::NoRoom:
            while (instructions_ < runUntil_)
                InterpretOne();
            break;
        }
    }
}

[[gnu::always_inline]] inline void Cpu::InterpretOne() {
    // Exception needs the interrupted instruction's address and delay-slot state, so they are set
    // first. It then moves pc_ to the vector, and the rest of this call runs the handler's first
    // instruction.
    if (interruptReady_) {
        currentPc_ = pc_;
        inDelaySlot_ = nextInDelaySlot_;
        Exception(Exception::Interrupt);
    }
    currentPc_ = pc_;
    inDelaySlot_ = nextInDelaySlot_;
    // Cleared in advance so that only a branch or jump, by setting it in Step, marks the following
    // instruction as a delay slot.
    nextInDelaySlot_ = false;
    ++instructions_;
    std::uint32_t word;
    const std::uint32_t physical = PhysicalAddress(pc_);
    if (physical < kRamWindow && (pc_ & 3) == 0) {
        TouchRam(physical, 4);
        word = LoadLe32(bus_->ram() + (physical & (kRamSize - 1)));
    } else if (pc_ & 3) {
        // Jumps do not check their target; a misaligned one faults here, at its fetch, so EPC and
        // the bad address both hold the target itself.
        Exception(Exception::AddressErrorLoad, pc_);
        return;
    } else if (physical >= kBiosBase && physical < kBiosBase + kBiosSize) {
        word = LoadLe32(bus_->bios() + (physical - kBiosBase));
    } else {
        Exception(Exception::BusErrorFetch);
        return;
    }
    // During Step, pc_ is already the following instruction and nextPc_ the one after. A branch
    // replaces only nextPc_, so its delay slot still runs first.
    pc_ = nextPc_;
    nextPc_ += 4;
    Step(word);
    // The load of the instruction before this one reaches its register now.
    regs_[LoadRegister(pendingLoad_)] = LoadValue(pendingLoad_);
    // An empty load is 0 and names register 0, so the write above needs no test.
    pendingLoad_ = newLoad_;
    newLoad_ = 0;
    regs_[0] = 0;
}

// The offset counts from the delay slot, which pc_ holds by now: a branch at 0x80010000 with
// offset -1 computes 0x80010004 - 4 and lands on itself. The delay-slot flag is set even when the
// branch is not taken, so a fault there still reports the branch as EPC.
[[gnu::always_inline]] inline void Cpu::Branch(bool taken, std::uint32_t word) {
    nextInDelaySlot_ = true;
    if (taken)
        nextPc_ = pc_ + (ImmediateSigned(word) << 2);
}

// Executes one word with pc_ already advanced. Register reads see regs_ without the load still in
// pendingLoad_, which gives the load delay its effect. Results go through SetReg or ScheduleLoad,
// which protect register 0 and settle conflicts with that load.
[[gnu::always_inline]] inline void Cpu::Step(std::uint32_t word) {
    auto& r = regs_;
    const std::uint32_t rs = Rs(word);
    const std::uint32_t rt = Rt(word);
    const int rd = static_cast<int>(Rd(word));
    switch (DispatchKey(word)) {
    case OpCase(Op::Regimm):
        ExecuteRegimm(word);
        return;
    case OpCase(Op::Jal):
        // pc_ is the delay slot, so the return address is the instruction after it: a JAL at
        // 0x80010000 links 0x80010008.
        SetReg(reg::ra, pc_ + 4);
        [[fallthrough]];
    case OpCase(Op::J):
        nextInDelaySlot_ = true;
        // The top four bits come from the delay slot's address, so the jump stays within its 256
        // MB region. With pc_ 0x80010004, a field of 0x4000 gives 0x80010000.
        nextPc_ = (pc_ & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
        return;
    case OpCase(Op::Beq):
        Branch(r[rs] == r[rt], word);
        return;
    case OpCase(Op::Bne):
        Branch(r[rs] != r[rt], word);
        return;
    case OpCase(Op::Blez):
        Branch(static_cast<std::int32_t>(r[rs]) <= 0, word);
        return;
    case OpCase(Op::Bgtz):
        Branch(static_cast<std::int32_t>(r[rs]) > 0, word);
        return;
    case OpCase(Op::Addi): {
        const std::uint32_t a = r[rs];
        const std::uint32_t b = ImmediateSigned(word);
        const std::uint32_t sum = a + b;
        // Bit 31 is set when both operands share a sign and the sum does not: 0x7FFFFFFF + 1 gives
        // 0x80000000 and traps. The return then leaves rt unchanged.
        if (~(a ^ b) & (a ^ sum) & 0x80000000) {
            Exception(Exception::Overflow);
            return;
        }
        SetReg(static_cast<int>(rt), sum);
        return;
    }
    case OpCase(Op::Addiu):
        SetReg(static_cast<int>(rt), r[rs] + ImmediateSigned(word));
        return;
    case OpCase(Op::Slti):
        SetReg(static_cast<int>(rt),
               static_cast<std::int32_t>(r[rs]) < static_cast<std::int32_t>(ImmediateSigned(word)));
        return;
    case OpCase(Op::Sltiu):
        // The immediate is sign-extended but compared unsigned: 0xFFFF becomes 0xFFFFFFFF, which
        // every rs value except 0xFFFFFFFF is below.
        SetReg(static_cast<int>(rt), r[rs] < ImmediateSigned(word));
        return;
    case OpCase(Op::Andi):
        SetReg(static_cast<int>(rt), r[rs] & ImmediateUnsigned(word));
        return;
    case OpCase(Op::Ori):
        SetReg(static_cast<int>(rt), r[rs] | ImmediateUnsigned(word));
        return;
    case OpCase(Op::Xori):
        SetReg(static_cast<int>(rt), r[rs] ^ ImmediateUnsigned(word));
        return;
    case OpCase(Op::Lui):
        SetReg(static_cast<int>(rt), ImmediateUnsigned(word) << 16);
        return;
    case OpCase(Op::Cop0):
        ExecuteCop0(word);
        return;
    case OpCase(Op::Cop2):
        ExecuteCop2(word);
        return;
    case OpCase(Op::Lb): {
        std::uint32_t value;
        // Narrowing to a signed byte before widening extends the sign, so 0x80 reaches the
        // register as 0xFFFFFF80. When Load fails, nothing is scheduled.
        if (Load<1>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                                   static_cast<std::int8_t>(value))));
        return;
    }
    case OpCase(Op::Lh): {
        std::uint32_t value;
        if (Load<2>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                                   static_cast<std::int16_t>(value))));
        return;
    }
    case OpCase(Op::Lwl):
    case OpCase(Op::Lwr):
    case OpCase(Op::Swl):
    case OpCase(Op::Swr):
        ExecuteUnalignedAccess(word);
        return;
    case OpCase(Op::Lw): {
        std::uint32_t value;
        if (Load<4>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case OpCase(Op::Lbu): {
        std::uint32_t value;
        if (Load<1>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case OpCase(Op::Lhu): {
        std::uint32_t value;
        if (Load<2>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case OpCase(Op::Sb):
        Store<1>(r[rs] + ImmediateSigned(word), r[rt]);
        return;
    case OpCase(Op::Sh):
        Store<2>(r[rs] + ImmediateSigned(word), r[rt]);
        return;
    // A store in a load's delay slot writes the register's old value, since the load has not
    // reached regs_ yet.
    case OpCase(Op::Sw):
        Store<4>(r[rs] + ImmediateSigned(word), r[rt]);
        return;
    case OpCase(Op::Cop1):
    case OpCase(Op::Cop3):
    case OpCase(Op::Lwc0):
    case OpCase(Op::Lwc1):
    case OpCase(Op::Lwc3):
    case OpCase(Op::Swc0):
    case OpCase(Op::Swc1):
    case OpCase(Op::Swc3):
        // Coprocessors 1 and 3 are not there, and 0 has no load or store path.
        Exception(Exception::CoprocessorUnusable);
        // The low two opcode bits are the coprocessor number, stored in Cause bits 28 and 29. This
        // has to follow Exception, which clears them.
        cause_ |= ((word >> 26) & 3) << 28;
        return;
    case OpCase(Op::Lwc2):
    case OpCase(Op::Swc2):
        ExecuteCop2Transfer(word);
        return;
    case OpCase(Op::Trap):
        if (trapHandler_ && TrapAllowedAt(currentPc_)) {
            // Settles the loads and drops any delay-slot state before the handler sees the
            // registers. Execution resumes at the next instruction, or at the branch target if the
            // trap stood in a delay slot, unless the handler jumps elsewhere. currentPc_ still
            // holds the trap's own address.
            JumpTo(pc_);
            trapHandler_->OnTrap(word & 0x03FFFFFF, currentPc_);
            return;
        }
        Exception(Exception::ReservedInstruction);
        return;
    case SpecialCase(Special::Sll):
        SetReg(rd, r[rt] << Shamt(word));
        return;
    case SpecialCase(Special::Srl):
        SetReg(rd, r[rt] >> Shamt(word));
        return;
    case SpecialCase(Special::Sra):
        SetReg(rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(r[rt]) >> Shamt(word)));
        return;
    case SpecialCase(Special::Sllv):
        // Only the low five bits count; without the mask, a shift of 32 or more would be undefined
        // in C++.
        SetReg(rd, r[rt] << (r[rs] & 31));
        return;
    case SpecialCase(Special::Srlv):
        SetReg(rd, r[rt] >> (r[rs] & 31));
        return;
    case SpecialCase(Special::Srav):
        SetReg(rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(r[rt]) >> (r[rs] & 31)));
        return;
    case SpecialCase(Special::Jr):
        nextInDelaySlot_ = true;
        nextPc_ = r[rs];
        return;
    case SpecialCase(Special::Jalr): {
        // Read before the link is written, because rd and rs may be the same register.
        const std::uint32_t target = r[rs];
        nextInDelaySlot_ = true;
        SetReg(rd, pc_ + 4);
        nextPc_ = target;
        return;
    }
    case SpecialCase(Special::Syscall):
        Exception(Exception::Syscall);
        return;
    case SpecialCase(Special::Break):
        Exception(Exception::Break);
        return;
    case SpecialCase(Special::Mfhi):
        SetReg(rd, hi_);
        return;
    case SpecialCase(Special::Mthi):
        hi_ = r[rs];
        return;
    case SpecialCase(Special::Mflo):
        SetReg(rd, lo_);
        return;
    case SpecialCase(Special::Mtlo):
        lo_ = r[rs];
        return;
    case SpecialCase(Special::Mult): {
        // Widening before the multiplication keeps all 64 bits: -1 times 2 gives hi 0xFFFFFFFF and
        // lo 0xFFFFFFFE, where MULTU on the same bits gives hi 1.
        const std::int64_t product = static_cast<std::int64_t>(static_cast<std::int32_t>(r[rs])) *
                                     static_cast<std::int32_t>(r[rt]);
        lo_ = static_cast<std::uint32_t>(product);
        hi_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product) >> 32);
        return;
    }
    case SpecialCase(Special::Multu): {
        const std::uint64_t product = static_cast<std::uint64_t>(r[rs]) * r[rt];
        lo_ = static_cast<std::uint32_t>(product);
        hi_ = static_cast<std::uint32_t>(product >> 32);
        return;
    }
    case SpecialCase(Special::Div):
        Divide(r[rs], r[rt]);
        return;
    case SpecialCase(Special::Divu):
        DivideUnsigned(r[rs], r[rt]);
        return;
    case SpecialCase(Special::Add): {
        const std::uint32_t a = r[rs];
        const std::uint32_t b = r[rt];
        const std::uint32_t sum = a + b;
        if (~(a ^ b) & (a ^ sum) & 0x80000000) {
            Exception(Exception::Overflow);
            return;
        }
        SetReg(rd, sum);
        return;
    }
    case SpecialCase(Special::Addu):
        SetReg(rd, r[rs] + r[rt]);
        return;
    case SpecialCase(Special::Sub): {
        const std::uint32_t a = r[rs];
        const std::uint32_t b = r[rt];
        const std::uint32_t difference = a - b;
        // Subtraction overflows when the operands differ in sign and the result's sign differs
        // from the first operand's: 0x80000000 - 1 gives 0x7FFFFFFF and traps.
        if ((a ^ b) & (a ^ difference) & 0x80000000) {
            Exception(Exception::Overflow);
            return;
        }
        SetReg(rd, difference);
        return;
    }
    case SpecialCase(Special::Subu):
        SetReg(rd, r[rs] - r[rt]);
        return;
    case SpecialCase(Special::And):
        SetReg(rd, r[rs] & r[rt]);
        return;
    case SpecialCase(Special::Or):
        SetReg(rd, r[rs] | r[rt]);
        return;
    case SpecialCase(Special::Xor):
        SetReg(rd, r[rs] ^ r[rt]);
        return;
    case SpecialCase(Special::Nor):
        SetReg(rd, ~(r[rs] | r[rt]));
        return;
    case SpecialCase(Special::Slt):
        SetReg(rd, static_cast<std::int32_t>(r[rs]) < static_cast<std::int32_t>(r[rt]));
        return;
    case SpecialCase(Special::Sltu):
        SetReg(rd, r[rs] < r[rt]);
        return;
    default:
        Exception(Exception::ReservedInstruction);
        return;
    }
}

void Cpu::Divide(std::uint32_t dividend, std::uint32_t divisor) {
    const auto n = static_cast<std::int32_t>(dividend);
    const auto d = static_cast<std::int32_t>(divisor);
    if (d == 0) {
        // No exception: the quotient is -1 or +1 by the dividend's sign, the remainder it.
        lo_ = n >= 0 ? 0xFFFFFFFFu : 1u;
        hi_ = static_cast<std::uint32_t>(n);
    } else if (n == INT32_MIN && d == -1) {
        // The true quotient, 2147483648, does not fit in 32 signed bits and the C++ division would
        // be undefined, so the result is set by hand.
        lo_ = 0x80000000u;
        hi_ = 0;
    } else {
        // C++ truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives lo
        // -3 and hi -1.
        lo_ = static_cast<std::uint32_t>(n / d);
        hi_ = static_cast<std::uint32_t>(n % d);
    }
}

// The zero case is kept away from the C++ division, which would be undefined: lo gets all ones and
// hi the dividend.
void Cpu::DivideUnsigned(std::uint32_t dividend, std::uint32_t divisor) {
    if (divisor == 0) {
        lo_ = 0xFFFFFFFFu;
        hi_ = dividend;
    } else {
        lo_ = dividend / divisor;
        hi_ = dividend % divisor;
    }
}

void Cpu::ExecuteUnalignedAccess(std::uint32_t word) {
    // The halves of an unaligned word: each reads the aligned word around the address, then
    // merges its bytes into the register or into that word.
    const std::uint32_t address = regs_[Rs(word)] + ImmediateSigned(word);
    std::uint32_t aligned;
    if (!Load<4>(address & ~3u, aligned))
        return;
    const int rt = static_cast<int>(Rt(word));
    const std::uint32_t shift = (address & 3) * 8;
    switch (OpOf(word)) {
    case Op::Lwl: {
        // With address & 3 equal to 1, shift is 8: an aligned word 0x44332211 puts 0x2211 in the
        // upper half, and keep is 0x0000FFFF for the register's lower half.
        const std::uint32_t keep = 0x00FFFFFFu >> shift;
        ScheduleLoad(rt, (RegForMerge(rt) & keep) | (aligned << (24 - shift)));
        return;
    }
    case Op::Lwr: {
        // With shift 8, 0x44332211 fills the low three bytes with 0x443322 and the top byte is
        // kept. Shift 0 replaces the whole register and is split off because shifting by 32 is
        // undefined.
        const std::uint32_t keep = shift == 0 ? 0 : 0xFFFFFFFFu << (32 - shift);
        ScheduleLoad(rt, (RegForMerge(rt) & keep) | (aligned >> shift));
        return;
    }
    case Op::Swl: {
        // With shift 8, the register's upper half goes into the low half of the memory word and
        // keep is 0xFFFF0000.
        const std::uint32_t keep = shift == 24 ? 0 : 0xFFFFFF00u << shift;
        Store<4>(address & ~3u, (aligned & keep) | (regs_[rt] >> (24 - shift)));
        return;
    }
    case Op::Swr: {
        // With shift 8, the register's low three bytes go into the top of the memory word and keep
        // is 0x000000FF. Shift 0 stores the whole register.
        const std::uint32_t keep = shift == 0 ? 0 : 0xFFFFFFFFu >> (32 - shift);
        Store<4>(address & ~3u, (aligned & keep) | (regs_[rt] << shift));
        return;
    }
    default:
        return;
    }
}

void Cpu::ExecuteRegimm(std::uint32_t word) {
    // Read before the link below, so a branch that tests ra sees its old value.
    const auto value = static_cast<std::int32_t>(regs_[Rs(word)]);
    const std::uint32_t kind = Rt(word);
    // BLTZ, BGEZ, and with bit 4 of rt set the linking forms; the R3000A decodes only bits 0
    // and 4, so every other rt value acts as one of these four.
    const bool greaterOrEqual = (kind & 1) != 0;
    const bool taken = greaterOrEqual ? value >= 0 : value < 0;
    // Only rt 0x10 and 0x11 write the link, and they do so whether or not the branch is taken.
    if ((kind & 0x1E) == 0x10)
        SetReg(reg::ra, pc_ + 4);
    Branch(taken, word);
}

void Cpu::ExecuteCop0(std::uint32_t word) {
    const std::uint32_t rt = Rt(word);
    const std::uint32_t rd = Rd(word);
    switch (static_cast<CopOp>(Rs(word))) {
    case CopOp::Mfc: {
        std::uint32_t value = 0;
        switch (rd) {
        case 8:
            value = badVaddr_;
            break;
        case 12:
            value = sr_;
            break;
        case 13:
            value = cause_;
            break;
        case 14:
            value = epc_;
            break;
        case 15:
            value = 0x00000002; // processor revision
            break;
        default:
            // The mask folds register numbers 16 to 31 onto the 16 entries: 17 reads entry 1.
            value = cop0Other_[rd & 15];
            break;
        }
        // MFC0 results pass through the load delay, so the next instruction still reads the old
        // rt.
        ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case CopOp::Mtc:
        switch (rd) {
        case 12:
            SetSr(regs_[rt]);
            break;
        case 13:
            // Programs can change only the two software interrupt bits; the hardware line's bit
            // changes through SetInterruptLine. Setting a software bit can make an interrupt due
            // before the next instruction.
            cause_ = (cause_ & ~kCauseSoftwareBits) | (regs_[rt] & kCauseSoftwareBits);
            UpdateInterruptReady();
            break;
        case 8:
        case 14:
        case 15:
            break; // read-only
        default:
            cop0Other_[rd & 15] = regs_[rt];
            break;
        }
        return;
    case CopOp::Command:
        // RFE restores only SR. The jump back is a separate JR, which usually has the RFE in its
        // delay slot.
        if ((word & 0x3F) == kRfeFunction) {
            ReturnFromException();
            return;
        }
        Exception(Exception::ReservedInstruction);
        return;
    default:
        Exception(Exception::ReservedInstruction);
        return;
    }
}

bool Cpu::Cop2Usable() {
    if (sr_ & kSrCop2Usable)
        return true;
    Exception(Exception::CoprocessorUnusable);
    // Adds coprocessor number 2 after Exception, which would have cleared it.
    cause_ |= 2u << 28;
    return false;
}

void Cpu::ExecuteCop2Transfer(std::uint32_t word) {
    if (!Cop2Usable())
        return;
    const std::uint32_t address = regs_[Rs(word)] + ImmediateSigned(word);
    const int index = static_cast<int>(Rt(word));
    if (OpOf(word) == Op::Lwc2) {
        std::uint32_t value;
        // LWC2 writes the coprocessor register at once, without the load delay that general
        // registers have. A failed load leaves it unchanged.
        if (Load<4>(address, value))
            gte_.WriteData(index, value);
        return;
    }
    Store<4>(address, gte_.ReadData(index));
}

void Cpu::ExecuteCop2(std::uint32_t word) {
    if (!Cop2Usable())
        return;
    const std::uint32_t rt = Rt(word);
    const int rd = static_cast<int>(Rd(word));
    // Bit 25 is the top bit of the rs field, so commands must be split off before rs is decoded as
    // a register move.
    if (word & (1u << 25)) {
        gte_.Execute(word & 0x01FFFFFF);
        return;
    }
    switch (static_cast<CopOp>(Rs(word))) {
    case CopOp::Mfc:
        // Moves to a general register go through the load delay, while the moves into the
        // coprocessor below take effect at once.
        ScheduleLoad(static_cast<int>(rt), gte_.ReadData(rd));
        return;
    case CopOp::Cfc:
        ScheduleLoad(static_cast<int>(rt), gte_.ReadControl(rd));
        return;
    case CopOp::Mtc:
        gte_.WriteData(rd, regs_[rt]);
        return;
    case CopOp::Ctc:
        gte_.WriteControl(rd, regs_[rt]);
        return;
    default:
        Exception(Exception::ReservedInstruction);
        return;
    }
}

} // namespace kestrin::emu
