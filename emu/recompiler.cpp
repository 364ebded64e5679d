#include "emu/recompiler.h"

#include <cstring>
#include <optional>
#include <span>
#include <sys/mman.h>

#include "emu/bus.h"
#include "emu/cpu.h"
#include "emu/opcodes.h"
#include "emu/x64_emitter.h"

namespace kestrin::emu {

namespace {

#if defined(__x86_64__)
constexpr bool kHostRunsIt = true;
#else
constexpr bool kHostRunsIt = false;
#endif

/// The executable area: when it is full, every block is dropped and compiled again as needed.
constexpr std::size_t kAreaSize = std::size_t{16} << 20;
/// A code address for every RAM word.
constexpr std::size_t kTableSize = kRamSize / 4 * sizeof(void*);
/// The longest block: long enough that the way in costs little, short enough to fit a line's
/// run of instructions.
constexpr std::uint32_t kMostInstructions = 64;
constexpr std::uint32_t kSrIsolateCache = 1u << 16;

/// What the compiler makes of a word: an instruction it compiles, one of those that writes
/// only its destination register and cannot raise an exception, a branch or jump (which ends a
/// block after its delay slot), or one the interpreter keeps.
enum class Kind : std::uint8_t { Unsupported, Plain, Pure, Branch };

Kind KindOf(std::uint32_t word) {
    switch (OpOf(word)) {
    case Op::Special:
        switch (static_cast<Special>(word & 0x3F)) {
        case Special::Sll:
        case Special::Srl:
        case Special::Sra:
        case Special::Sllv:
        case Special::Srlv:
        case Special::Srav:
        case Special::Mfhi:
        case Special::Mflo:
        case Special::Addu:
        case Special::Subu:
        case Special::And:
        case Special::Or:
        case Special::Xor:
        case Special::Nor:
        case Special::Slt:
        case Special::Sltu:
            return Kind::Pure;
        case Special::Mthi:
        case Special::Mtlo:
        case Special::Mult:
        case Special::Multu:
        case Special::Div:
        case Special::Divu:
        case Special::Add:
        case Special::Sub:
            return Kind::Plain;
        case Special::Jr:
        case Special::Jalr:
            return Kind::Branch;
        default:
            return Kind::Unsupported;
        }
    case Op::Regimm:
    case Op::J:
    case Op::Jal:
    case Op::Beq:
    case Op::Bne:
    case Op::Blez:
    case Op::Bgtz:
        return Kind::Branch;
    case Op::Addiu:
    case Op::Slti:
    case Op::Sltiu:
    case Op::Andi:
    case Op::Ori:
    case Op::Xori:
    case Op::Lui:
        return Kind::Pure;
    case Op::Addi:
    case Op::Lb:
    case Op::Lh:
    case Op::Lw:
    case Op::Lbu:
    case Op::Lhu:
    case Op::Sb:
    case Op::Sh:
    case Op::Sw:
        return Kind::Plain;
    default:
        return Kind::Unsupported;
    }
}

/// Compiled, and not a branch: what may stand in a delay slot.
bool IsPlain(Kind kind) {
    return kind == Kind::Plain || kind == Kind::Pure;
}

/// An instruction that changes nothing: its only effect is a result that goes to r0.
bool OnlyWritesZero(std::uint32_t word) {
    return KindOf(word) == Kind::Pure && (OpOf(word) == Op::Special ? Rd(word) : Rt(word)) == 0;
}

/// Where a block at `pc` lies in RAM (its offset within the 2 MB), or nothing: blocks are made
/// of aligned RAM words only.
std::optional<std::uint32_t> BlockOffset(std::uint32_t pc) {
    const std::uint32_t physical = PhysicalAddress(pc);
    if (physical >= kRamWindow || (pc & 3) != 0)
        return std::nullopt;
    return physical & (kRamSize - 1);
}

/// What compiled code returns: it stopped before an instruction the interpreter runs, at the
/// start of a block, or at the start of a block whose words have changed since it was compiled.
constexpr std::uint32_t kBeforeInstruction = 0;
constexpr std::uint32_t kAtBoundary = 1;
constexpr std::uint32_t kStale = 2;

using x64::Alu;
using x64::Cond;
using x64::Emitter;
using x64::Label;
using x64::Shift;

} // namespace

/// Where the compiled code finds the CPU's state: offsets from the Cpu it is given.
struct Recompiler::Fields {
    std::int32_t regs, hi, lo, pc, nextPc, nextInDelaySlot, pendingLoad, instructions, runUntil;
    std::int32_t Reg(std::uint32_t index) const {
        return regs + static_cast<std::int32_t>(index * 4);
    }
};

/// Compiles one block's instructions, keeping track of the load on its way from one
/// instruction to the next.
class Recompiler::BlockWriter {
public:
    BlockWriter(const Fields& fields, std::uint32_t pc, std::uint32_t physical, std::uint32_t count,
                bool endsInBranch)
        : f_(fields), pc_(pc), physical_(physical), count_(count), endsInBranch_(endsInBranch) {}

    std::span<const std::uint8_t> Write(const std::vector<std::uint32_t>& words) {
        // The way in (the caller, or the block before, has checked that this is the block of
        // its pc): its words unchanged and room in the run for all of it. Otherwise back to the
        // caller at the block's start.
        std::vector<Label> stale;
        for (std::uint32_t i = 0; i < count_; i += 2) {
            if (i + 1 < count_)
                e_.CompareRam64(physical_ + 4 * i, words[i] | (std::uint64_t{words[i + 1]} << 32));
            else
                e_.CompareRamImm(physical_ + 4 * i, words[i]);
            stale.push_back(e_.JumpIf(x64::kNotEqual));
        }
        e_.CompareRoom(count_);
        const Label noRoom = e_.JumpIf(x64::kAbove);

        for (index_ = 0; index_ < count_; ++index_) {
            cancelled_ = false;
            arriving_ = {};
            held_ = nextHeld_;
            nextHeld_ = kNone;
            Instruction(words[index_], pc_ + 4 * index_);
            // The load of the instruction before reaches its register now, unless this one
            // wrote the register itself.
            if (pending_.reg != 0 && !cancelled_) {
                e_.LoadSlot(x64::eax, pending_.slot);
                e_.StoreField(f_.Reg(pending_.reg), x64::eax);
                nextHeld_ = pending_.reg;
            }
            pending_ = arriving_;
        }
        if (pending_.reg != 0 || dynamicTarget_) {
            if (endsInBranch_)
                e_.LoadField(x64::eax, f_.nextPc);
            else
                e_.MoveImm(x64::eax, pc_ + 4 * count_);
            e_.StoreField(f_.pc, x64::eax);
            e_.Move(x64::ecx, x64::eax);
            e_.AluImm(Alu::Add, x64::ecx, 4);
            e_.StoreField(f_.nextPc, x64::ecx);
        }
        if (pending_.reg != 0) {
            Leave(pending_, count_, kAtBoundary); // a block starts with no load on its way
        } else if (dynamicTarget_) {
            e_.AddRun(count_);
            // On to the next block where the table has one for this address.
            std::vector<Label> elsewhere = RamOffset(4);
            e_.JumpThroughTable();
            for (const Label& label : elsewhere)
                e_.Bind(label);
            Leave({}, 0, kAtBoundary);
        } else if (conditional_) {
            // Each way out has its own jump, so that the host predicts each on its own.
            e_.CompareFieldImm(f_.nextPc, target_);
            const Label taken = e_.JumpIf(x64::kEqual);
            GoOnAt(pc_ + 4 * count_);
            e_.Bind(taken);
            GoOnAt(target_);
        } else {
            GoOnAt(endsInBranch_ ? target_ : pc_ + 4 * count_);
        }

        // Blocks reached from others leave pc to the block they reach.
        for (const Label& label : stale)
            e_.Bind(label);
        SetPc(pc_);
        Leave({}, 0, kStale);
        e_.Bind(noRoom);
        SetPc(pc_);
        Leave({}, 0, kAtBoundary);
        // The whole check of an address that is not plainly in KSEG0's RAM: back into the block
        // with its RAM offset, or out before the instruction.
        for (const SlowCheck& check : slowChecks_) {
            e_.Bind(check.from);
            for (const Label& label : RamOffset(check.size))
                exits_[check.exit].from.push_back(label);
            e_.JumpBack(check.resume);
        }
        // Each way out before an instruction sets what differs, then all leave the same way.
        std::vector<Label> leaving;
        for (const Exit& exit : exits_) {
            for (const Label& label : exit.from)
                e_.Bind(label);
            const std::uint32_t pc = pc_ + 4 * exit.index;
            if (exit.inDelaySlot) {
                e_.StoreFieldImm(f_.pc, pc);
                e_.StoreByteFieldImm(f_.nextInDelaySlot, 1); // the branch set nextPc
            } else {
                SetPc(pc);
            }
            StorePending(exit.pending);
            if (exit.index != 0)
                e_.AddRun(exit.index);
            leaving.push_back(e_.Jump());
        }
        for (const Label& label : leaving)
            e_.Bind(label);
        Leave({}, 0, kBeforeInstruction);
        return e_.bytes();
    }

private:
    struct Pending {
        std::uint32_t reg = 0; ///< 0: none
        int slot = 0;
    };
    /// A way out before instruction `index`, for the interpreter to run it.
    struct Exit {
        std::vector<Label> from;
        std::uint32_t index;
        bool inDelaySlot;
        Pending pending;
    };
    /// The whole check of an address, out of the way, and where it goes back to.
    struct SlowCheck {
        Label from;
        std::size_t resume;
        unsigned size;
        std::size_t exit; ///< the instruction's way out
    };
    static constexpr std::uint32_t kNone = 32;

    /// Hands a load on its way to the interpreter, as the CPU's pendingLoad_.
    void StorePending(const Pending& pending) {
        if (pending.reg == 0)
            return;
        e_.PackSlot(pending.slot, static_cast<std::uint8_t>(pending.reg));
        e_.StoreField64(f_.pendingLoad);
    }

    void Leave(const Pending& pending, std::uint32_t ran, std::uint32_t result) {
        StorePending(pending);
        if (ran != 0)
            e_.AddRun(ran);
        e_.StoreRun(f_.instructions);
        e_.MoveImm(x64::eax, result);
        e_.Epilogue();
    }

    void SetPc(std::uint32_t pc) {
        e_.StoreFieldImm(f_.pc, pc);
        e_.StoreFieldImm(f_.nextPc, pc + 4);
    }

    /// The instruction being compiled stands in the delay slot of the block's branch.
    bool InDelaySlot() const { return endsInBranch_ && index_ + 1 == count_; }

    void ExitIf(Cond cond) {
        exits_.push_back({{e_.JumpIf(cond)}, index_, InDelaySlot(), pending_});
    }

    /// Leaves for the block at a known address: through the table when it can be in RAM.
    void GoOnAt(std::uint32_t pc) {
        e_.AddRun(count_);
        if (const std::optional<std::uint32_t> offset = BlockOffset(pc))
            e_.JumpThroughTableAt(*offset / 4 * 8, pc);
        SetPc(pc);
        Leave({}, 0, kAtBoundary);
    }

    /// SetReg: r0 stays zero, and a load on its way to the register is cancelled.
    void SetReg(std::uint32_t reg, x64::Reg from) {
        if (reg == 0)
            return;
        e_.StoreField(f_.Reg(reg), from);
        if (from == x64::eax)
            nextHeld_ = reg; // always the last thing an instruction does with eax
        if (pending_.reg == reg)
            cancelled_ = true;
    }

    /// edx = the RAM offset of the address in eax; the jumps taken for an address that is not
    /// RAM or not aligned to `size`.
    std::vector<Label> RamOffset(unsigned size) {
        std::vector<Label> notRam;
        if (size > 1) {
            e_.Move(x64::edx, x64::eax);
            e_.AluImm(Alu::And, x64::edx, size - 1);
            notRam.push_back(e_.JumpIf(x64::kNotEqual));
        }
        // KUSEG, KSEG0 and KSEG1 reach RAM in their first 8 MB; the other segments never do.
        e_.Move(x64::edx, x64::eax);
        e_.ShiftImm(Shift::RightLogical, x64::edx, 29);
        e_.MoveImm(x64::esi, 0x31);
        e_.BitTest(x64::esi, x64::edx);
        notRam.push_back(e_.JumpIf(x64::kAboveOrEqual)); // carry clear
        e_.Move(x64::edx, x64::eax);
        e_.AluImm(Alu::And, x64::edx, 0x1FFFFFFF);
        e_.AluImm(Alu::Cmp, x64::edx, kRamWindow);
        notRam.push_back(e_.JumpIf(x64::kAboveOrEqual));
        e_.AluImm(Alu::And, x64::edx, kRamSize - 1);
        return notRam;
    }

    /// eax = the value of a register an instruction starts from: already there when the
    /// instruction before left it in eax.
    void FirstOperand(std::uint32_t reg) {
        if (held_ != reg)
            e_.LoadField(x64::eax, f_.Reg(reg));
    }

    /// eax = rs + offset; edx = its RAM offset, leaving before the instruction for anything
    /// but aligned RAM. An aligned address in KSEG0's first 8 MB is checked here; any other
    /// goes through the whole check, out of the way.
    void RamAddress(std::uint32_t word, unsigned size) {
        FirstOperand(Rs(word));
        if (ImmediateSigned(word) != 0)
            e_.AluImm(Alu::Add, x64::eax, ImmediateSigned(word));
        e_.Move(x64::edx, x64::eax);
        e_.AluImm(Alu::And, x64::edx, 0xFF800000 | (size - 1));
        e_.AluImm(Alu::Cmp, x64::edx, 0x80000000);
        const Label elsewhere = e_.JumpIf(x64::kNotEqual);
        e_.Move(x64::edx, x64::eax);
        e_.AluImm(Alu::And, x64::edx, kRamSize - 1);
        exits_.push_back({{}, index_, InDelaySlot(), pending_});
        slowChecks_.push_back({elsewhere, e_.size(), size, exits_.size() - 1});
    }

    void Load(std::uint32_t word, unsigned size, bool isSigned) {
        RamAddress(word, size);
        const std::uint32_t rt = Rt(word);
        if (rt == 0)
            return; // read for its exceptions only
        const int slot = pending_.reg != 0 ? 1 - pending_.slot : 0;
        e_.LoadRam(x64::ecx, size, isSigned);
        e_.StoreSlot(slot, x64::ecx);
        if (pending_.reg == rt)
            cancelled_ = true; // the later load to a register wins
        arriving_ = {rt, slot};
    }

    void Store(std::uint32_t word, unsigned size) {
        RamAddress(word, size);
        // A store into this block's own words leaves it: the interpreter stores, and the block
        // is compiled again from the new words.
        e_.Move(x64::esi, x64::edx);
        e_.AluImm(Alu::Sub, x64::esi, physical_);
        e_.AluImm(Alu::Cmp, x64::esi, count_ * 4);
        ExitIf(x64::kBelow);
        e_.LoadField(x64::ecx, f_.Reg(Rt(word)));
        e_.StoreRam(x64::ecx, size);
    }

    /// rd = rs OP rt.
    void Binary(std::uint32_t word, Alu op, bool trapsOnOverflow = false) {
        FirstOperand(Rs(word));
        e_.AluField(op, x64::eax, f_.Reg(Rt(word)));
        if (trapsOnOverflow)
            ExitIf(x64::kOverflow);
        SetReg(Rd(word), x64::eax);
    }
    /// rt = rs OP immediate.
    void Immediate(std::uint32_t word, Alu op, std::uint32_t value, bool trapsOnOverflow = false) {
        FirstOperand(Rs(word));
        e_.AluImm(op, x64::eax, value);
        if (trapsOnOverflow)
            ExitIf(x64::kOverflow);
        SetReg(Rt(word), x64::eax);
    }
    void SetOnCompare(std::uint32_t word, Cond cond, bool immediate) {
        FirstOperand(Rs(word));
        if (immediate)
            e_.AluImm(Alu::Cmp, x64::eax, ImmediateSigned(word));
        else
            e_.AluField(Alu::Cmp, x64::eax, f_.Reg(Rt(word)));
        e_.SetIf(cond, x64::eax);
        SetReg(immediate ? Rt(word) : Rd(word), x64::eax);
    }
    void ShiftBy(std::uint32_t word, Shift kind, bool variable) {
        FirstOperand(Rt(word));
        if (variable) {
            e_.LoadField(x64::ecx, f_.Reg(Rs(word)));
            e_.ShiftByCl(kind, x64::eax);
        } else {
            e_.ShiftImm(kind, x64::eax, static_cast<std::uint8_t>(Shamt(word)));
        }
        SetReg(Rd(word), x64::eax);
    }
    /// nextPc = the condition on rs (against rt or zero) ? the target : the instruction after the
    /// delay slot.
    void BranchIf(std::uint32_t word, std::uint32_t pc, Cond cond, bool againstRt) {
        FirstOperand(Rs(word));
        if (againstRt)
            e_.AluField(Alu::Cmp, x64::eax, f_.Reg(Rt(word)));
        else
            e_.AluImm(Alu::Cmp, x64::eax, 0);
        conditional_ = true;
        target_ = pc + 4 + (ImmediateSigned(word) << 2);
        e_.MoveImm(x64::ecx, pc + 8);
        e_.MoveImm(x64::edx, target_);
        e_.MoveIf(cond, x64::ecx, x64::edx);
        e_.StoreField(f_.nextPc, x64::ecx);
    }
    void Link(std::uint32_t reg, std::uint32_t pc) {
        e_.MoveImm(x64::ecx, pc + 8);
        SetReg(reg, x64::ecx);
    }

    void Instruction(std::uint32_t word, std::uint32_t pc) {
        if (OnlyWritesZero(word))
            return; // NOP and its kind: nothing changes
        switch (OpOf(word)) {
        case Op::Special:
            Special(word, pc);
            return;
        case Op::Regimm: {
            const std::uint32_t kind = Rt(word);
            BranchIf(word, pc, (kind & 1) != 0 ? x64::kGreaterOrEqual : x64::kLess, false);
            if ((kind & 0x1E) == 0x10)
                Link(reg::ra, pc);
            return;
        }
        case Op::Jal:
            Link(reg::ra, pc);
            [[fallthrough]];
        case Op::J:
            target_ = ((pc + 4) & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
            e_.StoreFieldImm(f_.nextPc, target_);
            return;
        case Op::Beq:
            BranchIf(word, pc, x64::kEqual, true);
            return;
        case Op::Bne:
            BranchIf(word, pc, x64::kNotEqual, true);
            return;
        case Op::Blez:
            BranchIf(word, pc, x64::kLessOrEqual, false);
            return;
        case Op::Bgtz:
            BranchIf(word, pc, x64::kGreater, false);
            return;
        case Op::Addi:
            Immediate(word, Alu::Add, ImmediateSigned(word), true);
            return;
        case Op::Addiu:
            Immediate(word, Alu::Add, ImmediateSigned(word));
            return;
        case Op::Slti:
            SetOnCompare(word, x64::kLess, true);
            return;
        case Op::Sltiu:
            SetOnCompare(word, x64::kBelow, true);
            return;
        case Op::Andi:
            Immediate(word, Alu::And, ImmediateUnsigned(word));
            return;
        case Op::Ori:
            Immediate(word, Alu::Or, ImmediateUnsigned(word));
            return;
        case Op::Xori:
            Immediate(word, Alu::Xor, ImmediateUnsigned(word));
            return;
        case Op::Lui:
            e_.MoveImm(x64::eax, ImmediateUnsigned(word) << 16);
            SetReg(Rt(word), x64::eax);
            return;
        case Op::Lb:
            Load(word, 1, true);
            return;
        case Op::Lh:
            Load(word, 2, true);
            return;
        case Op::Lw:
            Load(word, 4, false);
            return;
        case Op::Lbu:
            Load(word, 1, false);
            return;
        case Op::Lhu:
            Load(word, 2, false);
            return;
        case Op::Sb:
            Store(word, 1);
            return;
        case Op::Sh:
            Store(word, 2);
            return;
        case Op::Sw:
            Store(word, 4);
            return;
        default:
            return; // KindOf keeps every other word out of a block
        }
    }

    void Special(std::uint32_t word, std::uint32_t pc) {
        switch (static_cast<enum Special>(word & 0x3F)) {
        case Special::Sll:
            ShiftBy(word, Shift::Left, false);
            return;
        case Special::Srl:
            ShiftBy(word, Shift::RightLogical, false);
            return;
        case Special::Sra:
            ShiftBy(word, Shift::RightArithmetic, false);
            return;
        case Special::Sllv:
            ShiftBy(word, Shift::Left, true);
            return;
        case Special::Srlv:
            ShiftBy(word, Shift::RightLogical, true);
            return;
        case Special::Srav:
            ShiftBy(word, Shift::RightArithmetic, true);
            return;
        case Special::Jr:
            dynamicTarget_ = true;
            FirstOperand(Rs(word));
            e_.StoreField(f_.nextPc, x64::eax);
            return;
        case Special::Jalr:
            dynamicTarget_ = true;
            FirstOperand(Rs(word));
            e_.StoreField(f_.nextPc, x64::eax);
            Link(Rd(word), pc);
            return;
        case Special::Mfhi:
            e_.LoadField(x64::eax, f_.hi);
            SetReg(Rd(word), x64::eax);
            return;
        case Special::Mflo:
            e_.LoadField(x64::eax, f_.lo);
            SetReg(Rd(word), x64::eax);
            return;
        case Special::Mthi:
            FirstOperand(Rs(word));
            e_.StoreField(f_.hi, x64::eax);
            return;
        case Special::Mtlo:
            FirstOperand(Rs(word));
            e_.StoreField(f_.lo, x64::eax);
            return;
        case Special::Mult:
        case Special::Multu:
            FirstOperand(Rs(word));
            e_.MultiplyField((word & 0x3F) == static_cast<std::uint32_t>(Special::Mult),
                             f_.Reg(Rt(word)));
            e_.StoreField(f_.lo, x64::eax);
            e_.StoreField(f_.hi, x64::edx);
            return;
        case Special::Div:
        case Special::Divu:
            e_.LoadField(x64::esi, f_.Reg(Rs(word)));
            e_.LoadField(x64::edx, f_.Reg(Rt(word)));
            e_.CallWithCpu((word & 0x3F) == static_cast<std::uint32_t>(Special::Div)
                               ? reinterpret_cast<const void*>(&Recompiler::Divide)
                               : reinterpret_cast<const void*>(&Recompiler::DivideUnsigned));
            return;
        case Special::Add:
            Binary(word, Alu::Add, true);
            return;
        case Special::Addu:
            Binary(word, Alu::Add);
            return;
        case Special::Sub:
            Binary(word, Alu::Sub, true);
            return;
        case Special::Subu:
            Binary(word, Alu::Sub);
            return;
        case Special::And:
            Binary(word, Alu::And);
            return;
        case Special::Or:
            Binary(word, Alu::Or);
            return;
        case Special::Xor:
            Binary(word, Alu::Xor);
            return;
        case Special::Nor:
            FirstOperand(Rs(word));
            e_.AluField(Alu::Or, x64::eax, f_.Reg(Rt(word)));
            e_.Not(x64::eax);
            SetReg(Rd(word), x64::eax);
            return;
        case Special::Slt:
            SetOnCompare(word, x64::kLess, false);
            return;
        case Special::Sltu:
            SetOnCompare(word, x64::kBelow, false);
            return;
        default:
            return;
        }
    }

    const Fields& f_;
    std::uint32_t pc_;
    std::uint32_t physical_;
    std::uint32_t count_;
    bool endsInBranch_;
    Emitter e_;
    std::uint32_t index_ = 0;
    Pending pending_;  ///< the load on its way into the instruction being compiled
    Pending arriving_; ///< the load the instruction being compiled starts
    bool cancelled_ = false;
    std::vector<Exit> exits_;
    std::vector<SlowCheck> slowChecks_;
    // The guest register eax holds (as stored) when an instruction starts, and when the next
    // one starts (kNone: none).
    std::uint32_t held_ = kNone;
    std::uint32_t nextHeld_ = kNone;
    // The block's branch: where it goes when taken, whether it may not be, or whether it goes
    // where a register says.
    std::uint32_t target_ = 0;
    bool conditional_ = false;
    bool dynamicTarget_ = false;
};

void Recompiler::Divide(Cpu* cpu, std::uint32_t dividend, std::uint32_t divisor) {
    cpu->Divide(dividend, divisor);
}

void Recompiler::DivideUnsigned(Cpu* cpu, std::uint32_t dividend, std::uint32_t divisor) {
    cpu->DivideUnsigned(dividend, divisor);
}

Recompiler::Fields Recompiler::FieldsOf(const Cpu& cpu) {
    const auto offset = [&cpu](const void* field) {
        return static_cast<std::int32_t>(static_cast<const std::uint8_t*>(field) -
                                         reinterpret_cast<const std::uint8_t*>(&cpu));
    };
    return {offset(cpu.regs_.data()),  offset(&cpu.hi_),           offset(&cpu.lo_),
            offset(&cpu.pc_),          offset(&cpu.nextPc_),       offset(&cpu.nextInDelaySlot_),
            offset(&cpu.pendingLoad_), offset(&cpu.instructions_), offset(&cpu.runUntil_)};
}

/// The blocks a thread compiled: their code, and the table of where each starts. Each thread has
/// its own, so nothing in it is shared.
class Recompiler::Cache {
public:
    /// What lies just before each block's code.
    struct Header {
        std::uint32_t count; ///< its instructions
        std::uint32_t pc;    ///< virtual address of its first one
    };
    using Enter = std::uint32_t (*)(Cpu*, std::uint8_t*, const std::uint8_t*, const std::uint8_t**);

    static Cache& OfThisThread() {
        thread_local Cache cache;
        return cache;
    }
    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;
    ~Cache() {
        if (area_ != nullptr)
            munmap(area_, kAreaSize);
        if (table_ != nullptr)
            munmap(static_cast<void*>(table_), kTableSize);
    }

    /// Maps the executable area and the table, and writes the way into compiled code; false
    /// when they cannot be had.
    bool Ready(const Fields& offsets) {
        if (table_ != nullptr)
            return true;
        if (unavailable_)
            return false;
        void* area = mmap(nullptr, kAreaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* table =
            mmap(nullptr, kTableSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED || table == MAP_FAILED) {
            if (area != MAP_FAILED)
                munmap(area, kAreaSize);
            if (table != MAP_FAILED)
                munmap(table, kTableSize);
            unavailable_ = true;
            return false;
        }
        area_ = static_cast<std::uint8_t*>(area);
        table_ = static_cast<const std::uint8_t**>(table);
        Emitter enter;
        enter.Enter(offsets.instructions, offsets.runUntil);
        std::memcpy(area_, enter.bytes().data(), enter.size());
        enterSize_ = (enter.size() + 15) & ~std::size_t{15};
        used_ = enterSize_;
        return true;
    }

    /// The code of the block at this RAM offset, or nullptr.
    const std::uint8_t* At(std::uint32_t offset) const { return table_[offset / 4]; }
    static Header HeaderOf(const std::uint8_t* code) {
        Header header;
        std::memcpy(&header, code - sizeof header, sizeof header);
        return header;
    }
    void Forget(std::uint32_t offset) { table_[offset / 4] = nullptr; }

    /// Places a block's code and enters it at `offset`; false when it can never fit.
    bool Place(std::uint32_t offset, const Header& header, std::span<const std::uint8_t> code) {
        const std::size_t size = sizeof header + code.size();
        if (used_ + size > kAreaSize) {
            if (enterSize_ + size > kAreaSize)
                return false;
            // Full: every block is compiled again as it is reached.
            std::memset(static_cast<void*>(table_), 0, kTableSize);
            used_ = enterSize_;
        }
        std::uint8_t* at = area_ + used_;
        std::memcpy(at, &header, sizeof header);
        std::memcpy(at + sizeof header, code.data(), code.size());
        used_ += (size + 15) & ~std::size_t{15};
        table_[offset / 4] = at + sizeof header;
        return true;
    }

    std::uint32_t Run(Cpu& cpu, std::uint8_t* ram, const std::uint8_t* code) const {
        return reinterpret_cast<Enter>(area_)(&cpu, ram, code, table_);
    }

private:
    /// RAM word -> the code of the block that starts there (nullptr: none).
    const std::uint8_t** table_ = nullptr;
    std::uint8_t* area_ = nullptr;
    std::size_t used_ = 0;
    std::size_t enterSize_ = 0;
    bool unavailable_ = false;
};

bool Recompiler::Compile(const Cpu& cpu, Cache& cache, std::uint32_t pc, std::uint32_t physical) {
    const std::uint8_t* ram = cpu.bus_->ram();
    auto wordAt = [&](std::uint32_t index) {
        std::uint32_t word;
        std::memcpy(&word, ram + physical + 4 * index, 4);
        return word;
    };
    cache.Forget(physical);
    // The block's extent: up to the first word the compiler leaves to the interpreter, or a
    // branch and its delay slot, or the longest block, within RAM.
    const std::uint32_t room = std::min(kMostInstructions, (kRamSize - physical) / 4);
    bool endsInBranch = false;
    std::uint32_t count = 0;
    while (count < room) {
        const Kind kind = KindOf(wordAt(count));
        if (kind == Kind::Unsupported)
            break;
        if (kind == Kind::Branch) {
            // A branch goes in with its delay slot, or not at all.
            if (count + 1 < room && IsPlain(KindOf(wordAt(count + 1)))) {
                count += 2;
                endsInBranch = true;
            }
            break;
        }
        ++count;
    }
    if (count == 0)
        return false;
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < count; ++i)
        words.push_back(wordAt(i));

    const Fields fields = FieldsOf(cpu);
    BlockWriter writer(fields, pc, physical, count, endsInBranch);
    if (!cache.Place(physical, {count, pc}, writer.Write(words)))
        return false;
    ++compiled_;
    return true;
}

Recompiler::Outcome Recompiler::RunBlocks(Cpu& cpu) {
    if constexpr (!kHostRunsIt)
        return Outcome::NotHere;
    if (cpu.interruptReady_ || cpu.nextInDelaySlot_ || cpu.pendingLoad_ != 0 ||
        cpu.tripwire_ != nullptr || (cpu.sr_ & kSrIsolateCache) != 0)
        return Outcome::NotHere;
    const std::uint32_t pc = cpu.pc_;
    const std::optional<std::uint32_t> offset = BlockOffset(pc);
    if (!offset)
        return Outcome::NotHere;
    Cache& cache = Cache::OfThisThread();
    if (!cache.Ready(FieldsOf(cpu)))
        return Outcome::NotHere;
    const std::uint32_t at = *offset;
    const std::uint8_t* code = cache.At(at);
    if (code == nullptr || Cache::HeaderOf(code).pc != pc) {
        // Close to the end of the run, the instructions left are interpreted: a block compiled
        // at each of them, from the middle of others, would seldom run again.
        if (cpu.runUntil_ - cpu.instructions_ < kMostInstructions)
            return Outcome::NoRoom;
        if (!Compile(cpu, cache, pc, at))
            return Outcome::NotHere;
        code = cache.At(at);
    }
    if (cpu.instructions_ + Cache::HeaderOf(code).count > cpu.runUntil_)
        return Outcome::NoRoom;
    ++entries_;
    const std::uint32_t result = cache.Run(cpu, cpu.bus_->ram(), code);
    if (result == kStale) {
        // The words at pc changed since the block there was compiled: compiled again next time.
        cache.Forget(*BlockOffset(cpu.pc_));
        return Outcome::Ran;
    }
    return result == kAtBoundary ? Outcome::Ran : Outcome::NotHere;
}

} // namespace kestrin::emu
