#include "emu/cpu.h"

#include <cstring>

#include "emu/bus.h"

namespace kestrin::emu {

namespace {

constexpr std::uint32_t kSrInterruptEnable = 1u << 0;
constexpr std::uint32_t kSrIsolateCache = 1u << 16;
constexpr std::uint32_t kSrBootVectors = 1u << 22;
constexpr std::uint32_t kCauseBranchDelay = 1u << 31;
constexpr std::uint32_t kCauseInterruptLine = 1u << 10;
constexpr std::uint32_t kCauseSoftwareBits = 0x300;

inline std::uint32_t Rs(std::uint32_t word) {
    return (word >> 21) & 31;
}
inline std::uint32_t Rt(std::uint32_t word) {
    return (word >> 16) & 31;
}
inline std::uint32_t Rd(std::uint32_t word) {
    return (word >> 11) & 31;
}
inline std::uint32_t Shamt(std::uint32_t word) {
    return (word >> 6) & 31;
}
inline std::uint32_t ImmediateSigned(std::uint32_t word) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word)));
}
inline std::uint32_t ImmediateUnsigned(std::uint32_t word) {
    return word & 0xFFFF;
}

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

Cpu::Cpu(Bus& bus) : bus_(bus) {}

void Cpu::SetReg(int index, std::uint32_t value) {
    if (index == 0)
        return;
    regs_[index] = value;
    if (pendingLoadReg_ == index)
        pendingLoadReg_ = 0;
}

void Cpu::JumpTo(std::uint32_t address) {
    if (pendingLoadReg_ != 0) {
        regs_[pendingLoadReg_] = pendingLoadValue_;
        pendingLoadReg_ = 0;
    }
    if (newLoadReg_ != 0) {
        regs_[newLoadReg_] = newLoadValue_;
        newLoadReg_ = 0;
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

void Cpu::UpdateInterruptReady() {
    interruptReady_ = (sr_ & kSrInterruptEnable) && (sr_ & cause_ & 0xFF00);
}

void Cpu::RaiseException(enum Exception exception) {
    currentPc_ = pc_;
    inDelaySlot_ = nextInDelaySlot_;
    Exception(exception);
}

void Cpu::Exception(enum Exception exception, std::uint32_t badAddress) {
    // The load on its way completes; the instruction that raised the exception does not.
    if (pendingLoadReg_ != 0)
        regs_[pendingLoadReg_] = pendingLoadValue_;
    pendingLoadReg_ = 0;
    newLoadReg_ = 0;
    regs_[0] = 0;
    if (exception == Exception::AddressErrorLoad || exception == Exception::AddressErrorStore)
        badVaddr_ = badAddress;
    if (exception != Exception::Interrupt) {
        repeatedExceptions_ = currentPc_ == lastExceptionPc_ ? repeatedExceptions_ + 1 : 1;
        lastExceptionPc_ = currentPc_;
    }
    cause_ = (cause_ & (kCauseInterruptLine | kCauseSoftwareBits)) |
             (static_cast<std::uint32_t>(exception) << 2);
    if (inDelaySlot_) {
        epc_ = currentPc_ - 4;
        cause_ |= kCauseBranchDelay;
    } else {
        epc_ = currentPc_;
    }
    // Push the interrupt-enable and kernel-mode pairs: interrupts off, kernel mode.
    sr_ = (sr_ & ~0x3Fu) | ((sr_ << 2) & 0x3Fu);
    UpdateInterruptReady();
    pc_ = (sr_ & kSrBootVectors) ? 0xBFC00180 : 0x80000080;
    nextPc_ = pc_ + 4;
    nextInDelaySlot_ = false;
}

void Cpu::ScheduleLoad(int index, std::uint32_t value) {
    if (index == 0)
        return;
    // A second load to the same register in the delay slot wins over the first.
    if (pendingLoadReg_ == index)
        pendingLoadReg_ = 0;
    newLoadReg_ = index;
    newLoadValue_ = value;
}

std::uint32_t Cpu::RegForMerge(int index) const {
    return pendingLoadReg_ == index ? pendingLoadValue_ : regs_[index];
}

template <unsigned Size> bool Cpu::Load(std::uint32_t address, std::uint32_t& value) {
    if (address & (Size - 1)) {
        Exception(Exception::AddressErrorLoad, address);
        return false;
    }
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow) {
        value = 0; // RAM holds its words least significant byte first, as this host does
        std::memcpy(&value, bus_.ram() + (physical & (kRamSize - 1)), Size);
        return true;
    }
    if (!bus_.Read(physical, Size, value)) {
        Exception(Exception::BusErrorData);
        return false;
    }
    if constexpr (Size < 4)
        value &= (1u << (8 * Size)) - 1;
    return true;
}

template <unsigned Size> bool Cpu::Store(std::uint32_t address, std::uint32_t value) {
    if (address & (Size - 1)) {
        Exception(Exception::AddressErrorStore, address);
        return false;
    }
    if (sr_ & kSrIsolateCache)
        return true; // the store goes to the isolated cache, not to memory
    const std::uint32_t physical = PhysicalAddress(address);
    if (physical < kRamWindow) {
        std::memcpy(bus_.ram() + (physical & (kRamSize - 1)), &value, Size);
        return true;
    }
    if constexpr (Size < 4)
        value &= (1u << (8 * Size)) - 1;
    if (!bus_.Write(physical, Size, value)) {
        Exception(Exception::BusErrorData);
        return false;
    }
    return true;
}

void Cpu::Run(std::uint64_t until) {
    runUntil_ = until;
    while (instructions_ < runUntil_) {
        if (interruptReady_) {
            currentPc_ = pc_;
            inDelaySlot_ = nextInDelaySlot_;
            Exception(Exception::Interrupt);
        }
        currentPc_ = pc_;
        inDelaySlot_ = nextInDelaySlot_;
        nextInDelaySlot_ = false;
        ++instructions_;
        std::uint32_t word;
        const std::uint32_t physical = PhysicalAddress(pc_);
        if (physical < kRamWindow && (pc_ & 3) == 0) {
            word = LoadLe32(bus_.ram() + (physical & (kRamSize - 1)));
        } else if (pc_ & 3) {
            Exception(Exception::AddressErrorLoad, pc_);
            continue;
        } else if (physical >= kBiosBase && physical < kBiosBase + kBiosSize) {
            word = LoadLe32(bus_.bios() + (physical - kBiosBase));
        } else {
            Exception(Exception::BusErrorFetch);
            continue;
        }
        pc_ = nextPc_;
        nextPc_ += 4;
        Step(word);
        // The load of the instruction before this one reaches its register now.
        regs_[pendingLoadReg_] = pendingLoadValue_;
        pendingLoadReg_ = newLoadReg_;
        pendingLoadValue_ = newLoadValue_;
        newLoadReg_ = 0;
        regs_[0] = 0;
    }
}

void Cpu::Branch(bool taken, std::uint32_t word) {
    nextInDelaySlot_ = true;
    if (taken)
        nextPc_ = pc_ + (ImmediateSigned(word) << 2);
}

void Cpu::Step(std::uint32_t word) {
    auto& r = regs_;
    const std::uint32_t rs = Rs(word);
    const std::uint32_t rt = Rt(word);
    switch (word >> 26) {
    case 0x00:
        ExecuteSpecial(word);
        return;
    case 0x01:
        ExecuteRegimm(word);
        return;
    case 0x02: // J
        nextInDelaySlot_ = true;
        nextPc_ = (pc_ & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
        return;
    case 0x03: // JAL
        nextInDelaySlot_ = true;
        SetReg(reg::ra, pc_ + 4);
        nextPc_ = (pc_ & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
        return;
    case 0x04: // BEQ
        Branch(r[rs] == r[rt], word);
        return;
    case 0x05: // BNE
        Branch(r[rs] != r[rt], word);
        return;
    case 0x06: // BLEZ
        Branch(static_cast<std::int32_t>(r[rs]) <= 0, word);
        return;
    case 0x07: // BGTZ
        Branch(static_cast<std::int32_t>(r[rs]) > 0, word);
        return;
    case 0x08: { // ADDI
        const std::uint32_t a = r[rs];
        const std::uint32_t b = ImmediateSigned(word);
        const std::uint32_t sum = a + b;
        if (~(a ^ b) & (a ^ sum) & 0x80000000) {
            Exception(Exception::Overflow);
            return;
        }
        SetReg(static_cast<int>(rt), sum);
        return;
    }
    case 0x09: // ADDIU
        SetReg(static_cast<int>(rt), r[rs] + ImmediateSigned(word));
        return;
    case 0x0A: // SLTI
        SetReg(static_cast<int>(rt),
               static_cast<std::int32_t>(r[rs]) < static_cast<std::int32_t>(ImmediateSigned(word)));
        return;
    case 0x0B: // SLTIU
        SetReg(static_cast<int>(rt), r[rs] < ImmediateSigned(word));
        return;
    case 0x0C: // ANDI
        SetReg(static_cast<int>(rt), r[rs] & ImmediateUnsigned(word));
        return;
    case 0x0D: // ORI
        SetReg(static_cast<int>(rt), r[rs] | ImmediateUnsigned(word));
        return;
    case 0x0E: // XORI
        SetReg(static_cast<int>(rt), r[rs] ^ ImmediateUnsigned(word));
        return;
    case 0x0F: // LUI
        SetReg(static_cast<int>(rt), ImmediateUnsigned(word) << 16);
        return;
    case 0x10:
        ExecuteCop0(word);
        return;
    case 0x12:
        ExecuteCop2(word);
        return;
    case 0x11:
    case 0x13:
        Exception(Exception::CoprocessorUnusable);
        cause_ |= ((word >> 26) & 3) << 28;
        return;
    case 0x20: { // LB
        std::uint32_t value;
        if (Load<1>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                                   static_cast<std::int8_t>(value))));
        return;
    }
    case 0x21: { // LH
        std::uint32_t value;
        if (Load<2>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                                   static_cast<std::int16_t>(value))));
        return;
    }
    case 0x22: { // LWL
        const std::uint32_t address = r[rs] + ImmediateSigned(word);
        std::uint32_t aligned;
        if (!Load<4>(address & ~3u, aligned))
            return;
        const std::uint32_t current = RegForMerge(static_cast<int>(rt));
        const std::uint32_t shift = (address & 3) * 8;
        const std::uint32_t keep = 0x00FFFFFFu >> shift;
        ScheduleLoad(static_cast<int>(rt), (current & keep) | (aligned << (24 - shift)));
        return;
    }
    case 0x23: { // LW
        std::uint32_t value;
        if (Load<4>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case 0x24: { // LBU
        std::uint32_t value;
        if (Load<1>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case 0x25: { // LHU
        std::uint32_t value;
        if (Load<2>(r[rs] + ImmediateSigned(word), value))
            ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case 0x26: { // LWR
        const std::uint32_t address = r[rs] + ImmediateSigned(word);
        std::uint32_t aligned;
        if (!Load<4>(address & ~3u, aligned))
            return;
        const std::uint32_t current = RegForMerge(static_cast<int>(rt));
        const std::uint32_t shift = (address & 3) * 8;
        const std::uint32_t keep = shift == 0 ? 0 : 0xFFFFFFFFu << (32 - shift);
        ScheduleLoad(static_cast<int>(rt), (current & keep) | (aligned >> shift));
        return;
    }
    case 0x28: // SB
        Store<1>(r[rs] + ImmediateSigned(word), r[rt]);
        return;
    case 0x29: // SH
        Store<2>(r[rs] + ImmediateSigned(word), r[rt]);
        return;
    case 0x2A: { // SWL
        const std::uint32_t address = r[rs] + ImmediateSigned(word);
        std::uint32_t aligned;
        if (!Load<4>(address & ~3u, aligned))
            return;
        const std::uint32_t shift = (address & 3) * 8;
        const std::uint32_t keep = shift == 24 ? 0 : 0xFFFFFF00u << shift;
        Store<4>(address & ~3u, (aligned & keep) | (r[rt] >> (24 - shift)));
        return;
    }
    case 0x2B: // SW
        Store<4>(r[rs] + ImmediateSigned(word), r[rt]);
        return;
    case 0x2E: { // SWR
        const std::uint32_t address = r[rs] + ImmediateSigned(word);
        std::uint32_t aligned;
        if (!Load<4>(address & ~3u, aligned))
            return;
        const std::uint32_t shift = (address & 3) * 8;
        const std::uint32_t keep = shift == 0 ? 0 : 0xFFFFFFFFu >> (32 - shift);
        Store<4>(address & ~3u, (aligned & keep) | (r[rt] << shift));
        return;
    }
    case 0x30:
    case 0x31:
    case 0x33:
    case 0x38:
    case 0x39:
    case 0x3B:
        // Coprocessors 0, 1 and 3 have no load or store path.
        Exception(Exception::CoprocessorUnusable);
        cause_ |= ((word >> 26) & 3) << 28;
        return;
    case 0x32: { // LWC2
        std::uint32_t value;
        if (Load<4>(r[rs] + ImmediateSigned(word), value))
            cop2Data_[rt] = value;
        return;
    }
    case 0x3A: // SWC2
        Store<4>(r[rs] + ImmediateSigned(word), cop2Data_[rt]);
        return;
    case 0x3F:
        if (trapHandler_ && TrapAllowedAt(currentPc_)) {
            JumpTo(pc_);
            trapHandler_->OnTrap(word & 0x03FFFFFF, currentPc_);
            return;
        }
        Exception(Exception::ReservedInstruction);
        return;
    default:
        Exception(Exception::ReservedInstruction);
        return;
    }
}

void Cpu::ExecuteSpecial(std::uint32_t word) {
    auto& r = regs_;
    const std::uint32_t rs = Rs(word);
    const std::uint32_t rt = Rt(word);
    const int rd = static_cast<int>(Rd(word));
    switch (word & 0x3F) {
    case 0x00: // SLL
        SetReg(rd, r[rt] << Shamt(word));
        return;
    case 0x02: // SRL
        SetReg(rd, r[rt] >> Shamt(word));
        return;
    case 0x03: // SRA
        SetReg(rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(r[rt]) >> Shamt(word)));
        return;
    case 0x04: // SLLV
        SetReg(rd, r[rt] << (r[rs] & 31));
        return;
    case 0x06: // SRLV
        SetReg(rd, r[rt] >> (r[rs] & 31));
        return;
    case 0x07: // SRAV
        SetReg(rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(r[rt]) >> (r[rs] & 31)));
        return;
    case 0x08: // JR
        nextInDelaySlot_ = true;
        nextPc_ = r[rs];
        return;
    case 0x09: { // JALR
        const std::uint32_t target = r[rs];
        nextInDelaySlot_ = true;
        SetReg(rd, pc_ + 4);
        nextPc_ = target;
        return;
    }
    case 0x0C:
        Exception(Exception::Syscall);
        return;
    case 0x0D:
        Exception(Exception::Break);
        return;
    case 0x10: // MFHI
        SetReg(rd, hi_);
        return;
    case 0x11: // MTHI
        hi_ = r[rs];
        return;
    case 0x12: // MFLO
        SetReg(rd, lo_);
        return;
    case 0x13: // MTLO
        lo_ = r[rs];
        return;
    case 0x18: { // MULT
        const std::int64_t product = static_cast<std::int64_t>(static_cast<std::int32_t>(r[rs])) *
                                     static_cast<std::int32_t>(r[rt]);
        lo_ = static_cast<std::uint32_t>(product);
        hi_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product) >> 32);
        return;
    }
    case 0x19: { // MULTU
        const std::uint64_t product = static_cast<std::uint64_t>(r[rs]) * r[rt];
        lo_ = static_cast<std::uint32_t>(product);
        hi_ = static_cast<std::uint32_t>(product >> 32);
        return;
    }
    case 0x1A: { // DIV
        const auto n = static_cast<std::int32_t>(r[rs]);
        const auto d = static_cast<std::int32_t>(r[rt]);
        if (d == 0) {
            // No exception: the quotient is -1 or +1 by the dividend's sign, the remainder it.
            lo_ = n >= 0 ? 0xFFFFFFFFu : 1u;
            hi_ = static_cast<std::uint32_t>(n);
        } else if (n == INT32_MIN && d == -1) {
            lo_ = 0x80000000u;
            hi_ = 0;
        } else {
            lo_ = static_cast<std::uint32_t>(n / d);
            hi_ = static_cast<std::uint32_t>(n % d);
        }
        return;
    }
    case 0x1B: { // DIVU
        const std::uint32_t n = r[rs];
        const std::uint32_t d = r[rt];
        if (d == 0) {
            lo_ = 0xFFFFFFFFu;
            hi_ = n;
        } else {
            lo_ = n / d;
            hi_ = n % d;
        }
        return;
    }
    case 0x20: { // ADD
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
    case 0x21: // ADDU
        SetReg(rd, r[rs] + r[rt]);
        return;
    case 0x22: { // SUB
        const std::uint32_t a = r[rs];
        const std::uint32_t b = r[rt];
        const std::uint32_t difference = a - b;
        if ((a ^ b) & (a ^ difference) & 0x80000000) {
            Exception(Exception::Overflow);
            return;
        }
        SetReg(rd, difference);
        return;
    }
    case 0x23: // SUBU
        SetReg(rd, r[rs] - r[rt]);
        return;
    case 0x24: // AND
        SetReg(rd, r[rs] & r[rt]);
        return;
    case 0x25: // OR
        SetReg(rd, r[rs] | r[rt]);
        return;
    case 0x26: // XOR
        SetReg(rd, r[rs] ^ r[rt]);
        return;
    case 0x27: // NOR
        SetReg(rd, ~(r[rs] | r[rt]));
        return;
    case 0x2A: // SLT
        SetReg(rd, static_cast<std::int32_t>(r[rs]) < static_cast<std::int32_t>(r[rt]));
        return;
    case 0x2B: // SLTU
        SetReg(rd, r[rs] < r[rt]);
        return;
    default:
        Exception(Exception::ReservedInstruction);
        return;
    }
}

void Cpu::ExecuteRegimm(std::uint32_t word) {
    const auto value = static_cast<std::int32_t>(regs_[Rs(word)]);
    const std::uint32_t kind = Rt(word);
    // BLTZ, BGEZ, and with bit 4 of rt set the linking forms; the R3000A decodes only bits 0
    // and 4, so every other rt value acts as one of these four.
    const bool greaterOrEqual = (kind & 1) != 0;
    const bool taken = greaterOrEqual ? value >= 0 : value < 0;
    if ((kind & 0x1E) == 0x10)
        SetReg(reg::ra, pc_ + 4);
    Branch(taken, word);
}

void Cpu::ExecuteCop0(std::uint32_t word) {
    const std::uint32_t rt = Rt(word);
    const std::uint32_t rd = Rd(word);
    switch (Rs(word)) {
    case 0x00: { // MFC0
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
            value = cop0Other_[rd & 15];
            break;
        }
        ScheduleLoad(static_cast<int>(rt), value);
        return;
    }
    case 0x04: // MTC0
        switch (rd) {
        case 12:
            SetSr(regs_[rt]);
            break;
        case 13:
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
    case 0x10:
        if ((word & 0x3F) == 0x10) { // RFE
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

void Cpu::ExecuteCop2(std::uint32_t word) {
    const std::uint32_t rt = Rt(word);
    const std::uint32_t rd = Rd(word);
    if (word & (1u << 25))
        return; // a geometry command: its results are not modelled
    switch (Rs(word)) {
    case 0x00: // MFC2
        ScheduleLoad(static_cast<int>(rt), cop2Data_[rd]);
        return;
    case 0x02: // CFC2
        ScheduleLoad(static_cast<int>(rt), cop2Control_[rd]);
        return;
    case 0x04: // MTC2
        cop2Data_[rd] = regs_[rt];
        return;
    case 0x06: // CTC2
        cop2Control_[rd] = regs_[rt];
        return;
    default:
        Exception(Exception::ReservedInstruction);
        return;
    }
}

} // namespace kestrin::emu
