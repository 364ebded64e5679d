#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>

namespace kestrin::emu::x64 {

/// The host registers the compiled code uses, by their x86-64 numbers (32-bit forms). rbx holds
/// the CPU, r12 the RAM and r14 the table of blocks; the others are scratch.
enum Reg : std::uint8_t { eax = 0, ecx = 1, edx = 2, ebx = 3, esp = 4, esi = 6, edi = 7 };

/// x86 condition codes, for Jcc, SETcc and CMOVcc.
enum Cond : std::uint8_t {
    kOverflow = 0x0,
    kBelow = 0x2,
    kAboveOrEqual = 0x3,
    kEqual = 0x4,
    kNotEqual = 0x5,
    kLess = 0xC,
    kGreaterOrEqual = 0xD,
    kLessOrEqual = 0xE,
    kGreater = 0xF,
    kAbove = 0x7,
};

/// The group-1 arithmetic operations: their /digit with an immediate, and the "r/m, reg" opcode.
enum class Alu : std::uint8_t { Add = 0, Or = 1, And = 4, Sub = 5, Xor = 6, Cmp = 7 };

enum class Shift : std::uint8_t { Left = 4, RightLogical = 5, RightArithmetic = 7 };

/// A forward jump whose target is bound later.
struct Label {
    std::size_t patchAt = 0; ///< where its rel32 lies
};

/// Writes the few x86-64 instructions the block compiler needs into a byte buffer. Memory
/// operands are the CPU's fields ([rbx + disp32]), the RAM ([r12 + rdx] or [r12 + disp32]), the
/// table of blocks ([r14 + rdx*2]) and the two stack slots.
class Emitter {
public:
    std::span<const std::uint8_t> bytes() const { return {code_.get(), size_}; }
    std::size_t size() const { return size_; }

    // Moves between registers and the CPU's fields.
    void LoadField(Reg to, std::int32_t field) { Modrm(0x8B, to, field); }
    void StoreField(std::int32_t field, Reg from) { Modrm(0x89, from, field); }
    void StoreFieldImm(std::int32_t field, std::uint32_t value) {
        Modrm(0xC7, 0, field);
        Imm32(value);
    }
    void StoreByteFieldImm(std::int32_t field, std::uint8_t value) {
        Modrm(0xC6, 0, field);
        Put({value});
    }
    /// rax into a 64-bit field.
    void StoreField64(std::int32_t field) {
        Put({0x48});
        Modrm(0x89, eax, field);
    }
    /// reg OP= field.
    void AluField(Alu op, Reg to, std::int32_t field) {
        Modrm(static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) * 8 + 3), to, field);
    }
    /// edx:eax = eax times a field, signed or not.
    void MultiplyField(bool isSigned, std::int32_t field) { Modrm(0xF7, isSigned ? 5 : 4, field); }

    // Register operations.
    void MoveImm(Reg to, std::uint32_t value) {
        Put({static_cast<std::uint8_t>(0xB8 + to)});
        Imm32(value);
    }
    void Move(Reg to, Reg from) { RegReg(0x89, from, to); }
    void AluImm(Alu op, Reg to, std::uint32_t value) {
        RegReg(0x81, static_cast<std::uint8_t>(op), to);
        Imm32(value);
    }
    void Not(Reg reg) { RegReg(0xF7, 2, reg); }
    void ShiftImm(Shift kind, Reg reg, std::uint8_t count) {
        RegReg(0xC1, static_cast<std::uint8_t>(kind), reg);
        Put({count});
    }
    /// Shifts by cl (the low five bits, as MIPS does).
    void ShiftByCl(Shift kind, Reg reg) { RegReg(0xD3, static_cast<std::uint8_t>(kind), reg); }
    /// reg = 1 when the condition holds, else 0 (reg must be eax, ecx or edx).
    void SetIf(Cond cond, Reg reg) {
        Put({0x0F, static_cast<std::uint8_t>(0x90 + cond), static_cast<std::uint8_t>(0xC0 + reg)});
        Put({0x0F, 0xB6, static_cast<std::uint8_t>(0xC0 + reg * 8 + reg)});
    }
    void MoveIf(Cond cond, Reg to, Reg from) {
        Put({0x0F, static_cast<std::uint8_t>(0x40 + cond)});
        Put({static_cast<std::uint8_t>(0xC0 + to * 8 + from)});
    }
    /// Sets the carry flag to bit `index` of `bits`.
    void BitTest(Reg bits, Reg index) {
        Put({0x0F, 0xA3});
        Raw(bits, index);
    }

    // The RAM at r12 + rdx.
    /// A load of 1, 2 or 4 bytes into `to`, sign- or zero-extended.
    void LoadRam(Reg to, unsigned size, bool isSigned) {
        Put({0x41});
        if (size == 4)
            Put({0x8B});
        else
            Put({0x0F, static_cast<std::uint8_t>((isSigned ? 0xBE : 0xB6) + (size == 2 ? 1 : 0))});
        RamOperand(to);
    }
    /// A store of the low 1, 2 or 4 bytes of `from` (ecx or edx for a byte).
    void StoreRam(Reg from, unsigned size) {
        if (size == 2)
            Put({0x66});
        Put({0x41});
        Put({static_cast<std::uint8_t>(size == 1 ? 0x88 : 0x89)});
        RamOperand(from);
    }

    // The two 32-bit stack slots (0 and 1) that hold loads on their way.
    void StoreSlot(int slot, Reg from) { SlotOperand(0x89, from, slot); }
    void LoadSlot(Reg to, int slot) { SlotOperand(0x8B, to, slot); }
    /// rax = (slot value << 32) | low.
    void PackSlot(int slot, std::uint8_t low) {
        LoadSlot(eax, slot);
        Put({0x48, 0xC1, 0xE0, 32});  // shl rax, 32
        Put({0x48, 0x83, 0xC8, low}); // or rax, low
    }

    // Flow.
    /// A forward conditional jump, bound later by Bind.
    Label JumpIf(Cond cond) {
        Put({0x0F, static_cast<std::uint8_t>(0x80 + cond)});
        return Rel32Label();
    }
    /// A jump back to a position already written.
    void JumpBack(std::size_t position) {
        Put({0xE9});
        Imm32(static_cast<std::uint32_t>(static_cast<std::int32_t>(position) -
                                         static_cast<std::int32_t>(size_ + 4)));
    }
    Label Jump() {
        Put({0xE9});
        return Rel32Label();
    }
    void Bind(const Label& label) {
        const auto rel = static_cast<std::int32_t>(size_ - (label.patchAt + 4));
        for (int i = 0; i < 4; ++i)
            code_[label.patchAt + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(rel) >> (8 * i));
    }
    /// The way into compiled code, called as fn(cpu, ram, code, table): the CPU into rbx, the
    /// RAM into r12, the table of blocks into r14, the instructions run into r15 and the count
    /// to stop at into r13 (both from the CPU's fields), the stack aligned for calls with room
    /// for the two slots, then a jump to the code.
    void Enter(std::int32_t instructions, std::int32_t until) {
        // push rbx; push r12; push r13; push r14; push r15
        Put({0x53, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57});
        Put({0x48, 0x83, 0xEC, kFrameSize}); // sub rsp, 16
        Put({0x48, 0x89, 0xFB});             // mov rbx, rdi
        Put({0x49, 0x89, 0xF4});             // mov r12, rsi
        Put({0x49, 0x89, 0xCE});             // mov r14, rcx
        Put({0x4C, 0x8B, 0xBB});             // mov r15, [rbx + disp32]
        Imm32(static_cast<std::uint32_t>(instructions));
        Put({0x4C, 0x8B, 0xAB}); // mov r13, [rbx + disp32]
        Imm32(static_cast<std::uint32_t>(until));
        Put({0xFF, 0xE2}); // jmp rdx
    }
    /// Returns eax from the compiled code to the caller of Enter's code.
    void Epilogue() {
        Put({0x48, 0x83, 0xC4, kFrameSize}); // add rsp, 16
        // pop r15; pop r14; pop r13; pop r12; pop rbx; ret
        Put({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5B, 0xC3});
    }
    /// Compares the RAM word at r12 + offset with `value`.
    void CompareRamImm(std::uint32_t offset, std::uint32_t value) {
        Put({0x41, 0x81, 0xBC, 0x24});
        Imm32(offset);
        Imm32(value);
    }
    /// Compares the RAM's 8 bytes at r12 + offset with `value` (through rax).
    void CompareRam64(std::uint32_t offset, std::uint64_t value) {
        Put({0x48, 0xB8}); // mov rax, imm64
        Imm32(static_cast<std::uint32_t>(value));
        Imm32(static_cast<std::uint32_t>(value >> 32));
        Put({0x49, 0x39, 0x84, 0x24}); // cmp [r12 + disp32], rax
        Imm32(offset);
    }
    void CompareFieldImm(std::int32_t field, std::uint32_t value) {
        Modrm(0x81, 7, field);
        Imm32(value);
    }
    /// Sets the flags for r15 + count against r13: above when the run has no room for them.
    void CompareRoom(std::uint32_t count) {
        Put({0x49, 0x8D, 0x87}); // lea rax, [r15 + disp32]
        Imm32(count);
        Put({0x4C, 0x39, 0xE8}); // cmp rax, r13
    }
    /// r15 += count.
    void AddRun(std::uint32_t count) {
        Put({0x49, 0x81, 0xC7}); // add r15, imm32
        Imm32(count);
    }
    /// The 64-bit field = r15.
    void StoreRun(std::int32_t field) { Modrm64(0x89, 7, field); }
    /// Jumps to the code the table at r14 holds at `entry` (bytes) if it is a block compiled for
    /// `pc` (the 32 bits just before the code), or on.
    void JumpThroughTableAt(std::uint32_t entry, std::uint32_t pc) {
        Put({0x49, 0x8B, 0x8E}); // mov rcx, [r14 + disp32]
        Imm32(entry);
        JumpIfBlockFor(pc, false);
    }
    /// The same for the RAM offset in edx (a multiple of four) and the pc in eax.
    void JumpThroughTable() {
        Put({0x49, 0x8B, 0x0C, 0x56}); // mov rcx, [r14 + rdx*2]
        JumpIfBlockFor(0, true);
    }
    /// Calls fn(cpu, esi, edx): the CPU goes in rdi; esi and edx must be set by the caller.
    void CallWithCpu(const void* fn) {
        Put({0x48, 0x89, 0xDF}); // mov rdi, rbx
        Put({0x48, 0xB8});       // mov rax, imm64
        const auto address = reinterpret_cast<std::uint64_t>(fn);
        for (int i = 0; i < 8; ++i)
            Put({static_cast<std::uint8_t>(address >> (8 * i))});
        Put({0xFF, 0xD0}); // call rax
    }

private:
    static constexpr std::uint8_t kFrameSize = 16;

    void Imm32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            Put({static_cast<std::uint8_t>(value >> (8 * i))});
    }
    /// rcx is a block for `pc` (or for eax): jump to it, else on.
    void JumpIfBlockFor(std::uint32_t pc, bool pcInEax) {
        Put({0x48, 0x85, 0xC9}); // test rcx, rcx
        Put({0x74, static_cast<std::uint8_t>(pcInEax ? 7 : 11)});
        if (pcInEax) {
            Put({0x39, 0x41, 0xFC}); // cmp [rcx - 4], eax
        } else {
            Put({0x81, 0x79, 0xFC}); // cmp dword [rcx - 4], imm32
            Imm32(pc);
        }
        Put({0x75, 0x02}); // jne over the jump
        Put({0xFF, 0xE1}); // jmp rcx
    }
    void Modrm64(std::uint8_t opcode, std::uint8_t highReg, std::int32_t field) {
        Put({0x4C}); // REX.W and REX.R: r8..r15
        Modrm(opcode, highReg, field);
    }
    /// opcode with a ModRM naming [rbx + disp32].
    void Modrm(std::uint8_t opcode, std::uint8_t reg, std::int32_t field) {
        Put({opcode});
        Put({static_cast<std::uint8_t>(0x80 | (reg << 3) | ebx)});
        Imm32(static_cast<std::uint32_t>(field));
    }
    void RegReg(std::uint8_t opcode, std::uint8_t reg, Reg rm) {
        Put({opcode});
        Raw(rm, reg);
    }
    void Raw(std::uint8_t rm, std::uint8_t reg) {
        Put({static_cast<std::uint8_t>(0xC0 | (reg << 3) | rm)});
    }
    void RamOperand(Reg reg) {
        Put({static_cast<std::uint8_t>(0x04 | (reg << 3))}); // SIB follows
        Put({0x14});                                         // index rdx, base r12 (with REX.B)
    }
    void SlotOperand(std::uint8_t opcode, Reg reg, int slot) {
        Put({opcode});
        Put({static_cast<std::uint8_t>(0x44 | (reg << 3))}); // [rsp + disp8]
        Put({0x24});
        Put({static_cast<std::uint8_t>(slot * 4)});
    }
    Label Rel32Label() {
        Label label{size_};
        Imm32(0);
        return label;
    }

    void Put(std::initializer_list<std::uint8_t> bytes) {
        if (size_ + bytes.size() > capacity_) {
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_ * 2);
            std::memcpy(grown.get(), code_.get(), size_);
            code_ = std::move(grown);
            capacity_ *= 2;
        }
        std::memcpy(code_.get() + size_, bytes.begin(), bytes.size());
        size_ += bytes.size();
    }

    std::size_t capacity_ = 16384;
    std::unique_ptr<std::uint8_t[]> code_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    std::size_t size_ = 0;
};

} // namespace kestrin::emu::x64
