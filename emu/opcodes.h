#pragma once

#include <cstdint>

namespace kestrin::emu {

/// An instruction word's primary opcode, its top six bits.
enum class Op : std::uint32_t {
    Special = 0x00, ///< the function is in the low six bits: see Special
    Regimm = 0x01,  ///< the branch kind is in the rt field: see Regimm
    J = 0x02,
    Jal = 0x03,
    Beq = 0x04,
    Bne = 0x05,
    Blez = 0x06,
    Bgtz = 0x07,
    Addi = 0x08,
    Addiu = 0x09,
    Slti = 0x0A,
    Sltiu = 0x0B,
    Andi = 0x0C,
    Ori = 0x0D,
    Xori = 0x0E,
    Lui = 0x0F,
    Cop0 = 0x10,
    Cop1 = 0x11,
    Cop2 = 0x12,
    Cop3 = 0x13,
    Lb = 0x20,
    Lh = 0x21,
    Lwl = 0x22,
    Lw = 0x23,
    Lbu = 0x24,
    Lhu = 0x25,
    Lwr = 0x26,
    Sb = 0x28,
    Sh = 0x29,
    Swl = 0x2A,
    Sw = 0x2B,
    Swr = 0x2E,
    Lwc0 = 0x30,
    Lwc1 = 0x31,
    Lwc2 = 0x32,
    Lwc3 = 0x33,
    Swc0 = 0x38,
    Swc1 = 0x39,
    Swc2 = 0x3A,
    Swc3 = 0x3B,
    Trap = 0x3F, ///< reserved by the R3000A; the machine's own trap word (see TrapWord)
};

/// The function of an Op::Special word, its low six bits.
enum class Special : std::uint32_t {
    Sll = 0x00,
    Srl = 0x02,
    Sra = 0x03,
    Sllv = 0x04,
    Srlv = 0x06,
    Srav = 0x07,
    Jr = 0x08,
    Jalr = 0x09,
    Syscall = 0x0C,
    Break = 0x0D,
    Mfhi = 0x10,
    Mthi = 0x11,
    Mflo = 0x12,
    Mtlo = 0x13,
    Mult = 0x18,
    Multu = 0x19,
    Div = 0x1A,
    Divu = 0x1B,
    Add = 0x20,
    Addu = 0x21,
    Sub = 0x22,
    Subu = 0x23,
    And = 0x24,
    Or = 0x25,
    Xor = 0x26,
    Nor = 0x27,
    Slt = 0x2A,
    Sltu = 0x2B,
};

/// The branch of an Op::Regimm word, its rt field. The R3000A decodes only bits 0 (greater or
/// equal) and 4 (link), so every other value acts as one of these four.
enum class Regimm : std::uint8_t {
    Bltz = 0x00,
    Bgez = 0x01,
    Bltzal = 0x10,
    Bgezal = 0x11,
};

/// A coprocessor word's rs field: the register moves, and with bit 4 a command to the
/// coprocessor (for coprocessor 0 the function RFE, for 2 a geometry command).
enum class CopOp : std::uint32_t {
    Mfc = 0x00,
    Cfc = 0x02,
    Mtc = 0x04,
    Ctc = 0x06,
    Command = 0x10,
};

/// Coprocessor 0's command that returns from an exception, in a CopOp::Command word's low bits.
inline constexpr std::uint32_t kRfeFunction = 0x10;

/// The opcode field of a word.
constexpr Op OpOf(std::uint32_t word) {
    return static_cast<Op>(word >> 26);
}

// A word's other fields: its registers, shift amount and immediate.
constexpr std::uint32_t Rs(std::uint32_t word) {
    return (word >> 21) & 31;
}
constexpr std::uint32_t Rt(std::uint32_t word) {
    return (word >> 16) & 31;
}
constexpr std::uint32_t Rd(std::uint32_t word) {
    return (word >> 11) & 31;
}
constexpr std::uint32_t Shamt(std::uint32_t word) {
    return (word >> 6) & 31;
}
constexpr std::uint32_t ImmediateSigned(std::uint32_t word) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word)));
}
constexpr std::uint32_t ImmediateUnsigned(std::uint32_t word) {
    return word & 0xFFFF;
}

/// An immediate-form word: `op rt, immediate(rs)` for loads and stores, `op rt, rs, immediate`
/// for arithmetic, and for branches the offset in words from the delay slot.
constexpr std::uint32_t IType(Op op, int rs, int rt, std::int32_t immediate) {
    return (static_cast<std::uint32_t>(op) << 26) | (static_cast<std::uint32_t>(rs & 31) << 21) |
           (static_cast<std::uint32_t>(rt & 31) << 16) |
           (static_cast<std::uint32_t>(immediate) & 0xFFFF);
}

/// A register-form word, `function rd, rs, rt` (shifts by a constant: `function rd, rt, shamt`).
constexpr std::uint32_t RType(Special function, int rs, int rt, int rd, int shamt = 0) {
    return (static_cast<std::uint32_t>(rs & 31) << 21) |
           (static_cast<std::uint32_t>(rt & 31) << 16) |
           (static_cast<std::uint32_t>(rd & 31) << 11) |
           (static_cast<std::uint32_t>(shamt & 31) << 6) | static_cast<std::uint32_t>(function);
}

/// A REGIMM branch on rs, the offset in words from the delay slot.
constexpr std::uint32_t RegimmType(Regimm branch, int rs, std::int32_t offset) {
    return IType(Op::Regimm, rs, static_cast<int>(branch), offset);
}

/// A jump to `target` within the jump's 256 MB segment.
constexpr std::uint32_t JType(Op op, std::uint32_t target) {
    return (static_cast<std::uint32_t>(op) << 26) | ((target >> 2) & 0x03FFFFFF);
}

/// A coprocessor register move: `op rt, rd` of coprocessor `cop` (Op::Cop0 or Op::Cop2).
constexpr std::uint32_t CopType(Op cop, CopOp op, int rt, int rd) {
    return (static_cast<std::uint32_t>(cop) << 26) | (static_cast<std::uint32_t>(op) << 21) |
           (static_cast<std::uint32_t>(rt & 31) << 16) |
           (static_cast<std::uint32_t>(rd & 31) << 11);
}

} // namespace kestrin::emu
