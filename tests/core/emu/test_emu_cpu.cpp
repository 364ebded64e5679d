// The R3000A interpreter, instruction by instruction: a table of cases whose expected values
// come from qemu-mipsel running the same words (where MIPS32 and the R3000A agree), and cases
// from the R3000A's documentation for what only it does: the load delay slot, division by zero,
// exceptions, the cache isolation and coprocessor 2's registers.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "emu/machine.h"
#include "tests/support/emu_programs.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;
using emu::CopOp;
using emu::Exception;
using emu::Op;
using emu::Regimm;
using emu::Special;
namespace reg = emu::reg;

namespace {

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kBuffer = 0x80020000;
constexpr std::uint32_t kNop = 0;

/// A machine without a BIOS, running words placed at kCode.
struct Bench {
    emu::Machine machine{nullptr};
    emu::Cpu& cpu = machine.cpu();
    emu::Bus& bus = machine.bus();

    void Place(std::initializer_list<std::uint32_t> words, std::uint32_t at = kCode) {
        for (std::uint32_t word : words) {
            bus.Poke32(at, word);
            at += 4;
        }
        cpu.JumpTo(kCode);
    }
    void Step(int count) { cpu.Run(cpu.instructions() + static_cast<std::uint64_t>(count)); }
};

std::uint32_t ExceptionCode(const emu::Cpu& cpu) {
    return (cpu.cause() >> 2) & 31;
}

std::vector<std::string> ReferenceLines() {
    const RunResult run =
        RunProgram({KESTRIN_QEMU_MIPSEL, std::string(KESTRIN_MIPS_DIR) + "/instruction_reference"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::uint32_t> Fields(const std::string& line) {
    std::vector<std::uint32_t> fields;
    std::istringstream text(line);
    for (std::string field; text >> field;)
        fields.push_back(static_cast<std::uint32_t>(std::stoul(field, nullptr, 16)));
    return fields;
}

} // namespace

// Every register instruction of the reference over every pair of operands: rd (starting at
// 5A5A5A5Ah), HI and LO as qemu-mipsel computed them.
TEST(CpuInstructions, RegisterInstructionsAgreeWithTheReference) {
    const std::vector<std::string> lines = ReferenceLines();
    int compared = 0;
    for (const std::string& line : lines) {
        const std::vector<std::uint32_t> f = Fields(line);
        if (f.size() != 6)
            continue;
        Bench bench;
        bench.Place({f[0], kNop, kNop});
        bench.cpu.SetReg(8, f[1]);
        bench.cpu.SetReg(9, f[2]);
        bench.cpu.SetReg(10, 0x5A5A5A5A);
        bench.Step(3);
        EXPECT_EQ(bench.cpu.Reg(10), f[3]) << line;
        EXPECT_EQ(bench.cpu.hi(), f[4]) << line;
        EXPECT_EQ(bench.cpu.lo(), f[5]) << line;
        ++compared;
    }
    EXPECT_GT(compared, 2000) << "the reference printed too few cases";
}

// Loads and stores, aligned and not, on the bytes 11 22 .. 88: the register and memory after.
TEST(CpuInstructions, LoadsAndStoresAgreeWithTheReference) {
    const std::vector<std::string> lines = ReferenceLines();
    int compared = 0;
    for (const std::string& line : lines) {
        const std::vector<std::uint32_t> f = Fields(line);
        if (f.size() != 5)
            continue;
        Bench bench;
        bench.bus.Poke32(kBuffer, 0x44332211);
        bench.bus.Poke32(kBuffer + 4, 0x88776655);
        bench.Place({f[0], kNop, kNop});
        bench.cpu.SetReg(8, kBuffer);
        bench.cpu.SetReg(9, f[1]);
        bench.cpu.SetReg(10, f[1]);
        bench.Step(3);
        EXPECT_EQ(bench.cpu.Reg(10), f[2]) << line;
        EXPECT_EQ(bench.bus.Peek32(kBuffer), f[3]) << line;
        EXPECT_EQ(bench.bus.Peek32(kBuffer + 4), f[4]) << line;
        ++compared;
    }
    EXPECT_GT(compared, 20) << "the reference printed too few memory cases";
}

// ---- what only the R3000A does --------------------------------------------------------------

struct HandCase {
    const char* name;
    std::vector<std::uint32_t> words;
    std::vector<std::pair<int, std::uint32_t>> registersBefore;
    int steps;
    std::vector<std::pair<int, std::uint32_t>> registersAfter;
};

// t0 = 8, t1 = 9, t2 = 10, t3 = 11; memory at kBuffer holds 0x12345678 then 0x9ABCDEF0.
const HandCase kHandCases[] = {
    // lw t0, 0(t2); addu t1, t0, zero (the delay slot sees the old t0); addu t3, t0, zero
    {"load delay slot",
     {IType(Op::Lw, reg::t2, reg::t0, 0), RType(Special::Addu, reg::t0, reg::zero, reg::t1),
      RType(Special::Addu, reg::t0, reg::zero, reg::t3)},
     {{8, 7}, {10, kBuffer}},
     3,
     {{8, 0x12345678}, {9, 7}, {11, 0x12345678}}},
    // lw t0, 0(t2); addiu t0, zero, 5 (a write in the delay slot wins over the load)
    {"write in the load delay slot wins",
     {IType(Op::Lw, reg::t2, reg::t0, 0), IType(Op::Addiu, reg::zero, reg::t0, 5), kNop},
     {{10, kBuffer}},
     3,
     {{8, 5}}},
    // lw t0, 0(t2); lw t0, 4(t2): the second load wins
    {"two loads to one register",
     {IType(Op::Lw, reg::t2, reg::t0, 0), IType(Op::Lw, reg::t2, reg::t0, 4), kNop, kNop},
     {{10, kBuffer}},
     4,
     {{8, 0x9ABCDEF0}}},
    // lwl t0, 3(t2); lwr t0, 0(t2) back to back: the LWR merges with the LWL on its way
    {"lwl then lwr in the delay slot",
     {IType(Op::Lwl, reg::t2, reg::t0, 3), IType(Op::Lwr, reg::t2, reg::t0, 0), kNop, kNop},
     {{8, 0xFFFFFFFF}, {10, kBuffer}},
     4,
     {{8, 0x12345678}}},
    // beq zero, zero, +2; addiu t0, zero, 1 (delay slot runs); addiu t1, zero, 1 (skipped);
    // addiu t3, zero, 1 (the target)
    {"branch delay slot",
     {IType(Op::Beq, reg::zero, reg::zero, 2), IType(Op::Addiu, reg::zero, reg::t0, 1),
      IType(Op::Addiu, reg::zero, reg::t1, 1), IType(Op::Addiu, reg::zero, reg::t3, 1)},
     {},
     3,
     {{8, 1}, {9, 0}, {11, 1}}},
    // bltzal t0 (not taken) still links ra
    {"bltzal links when not taken",
     {RegimmType(Regimm::Bltzal, reg::t0, 2), kNop, kNop},
     {{8, 1}},
     2,
     {{31, kCode + 8}}},
    // jalr t3, t0: the link goes to rd
    {"jalr links to rd",
     {RType(Special::Jalr, reg::t0, 0, reg::t3), kNop},
     {{8, kCode + 0x40}},
     2,
     {{11, kCode + 8}}},
    // mfc0 t0, SR is delayed like a load: addu t1, t0, zero sees the old t0
    {"mfc0 has a load delay",
     {CopType(Op::Cop0, CopOp::Mfc, reg::t0, 12), RType(Special::Addu, reg::t0, reg::zero, reg::t1),
      kNop},
     {{8, 3}},
     3,
     {{9, 3}}},
};

TEST(CpuR3000, HandWrittenCases) {
    for (const HandCase& c : kHandCases) {
        Bench bench;
        bench.bus.Poke32(kBuffer, 0x12345678);
        bench.bus.Poke32(kBuffer + 4, 0x9ABCDEF0);
        for (std::size_t i = 0; i < c.words.size(); ++i)
            bench.bus.Poke32(kCode + 4 * static_cast<std::uint32_t>(i), c.words[i]);
        bench.cpu.JumpTo(kCode);
        for (const auto& [index, value] : c.registersBefore)
            bench.cpu.SetReg(index, value);
        bench.Step(c.steps);
        for (const auto& [index, value] : c.registersAfter)
            EXPECT_EQ(bench.cpu.Reg(index), value) << c.name << ", register " << index;
    }
}

struct BranchCase {
    const char* name;
    std::uint32_t word; ///< a branch on t0 over two words
    std::uint32_t value;
    bool taken;
};

// The branches that compare one register with zero, on each side of it and on it: the sign
// decides, and zero itself belongs to BLEZ, BGEZ and neither of BGTZ and BLTZ.
TEST(CpuR3000, BranchesOnARegisterCompareItWithZero) {
    const std::uint32_t blez = IType(Op::Blez, reg::t0, 0, 2);
    const std::uint32_t bgtz = IType(Op::Bgtz, reg::t0, 0, 2);
    const std::uint32_t bltz = RegimmType(Regimm::Bltz, reg::t0, 2);
    const std::uint32_t bgez = RegimmType(Regimm::Bgez, reg::t0, 2);
    const BranchCase cases[] = {
        {"blez on zero", blez, 0, true},
        {"blez on -1", blez, 0xFFFFFFFF, true},
        {"blez on 1", blez, 1, false},
        {"blez on INT_MIN", blez, 0x80000000, true},
        {"bgtz on zero", bgtz, 0, false},
        {"bgtz on 1", bgtz, 1, true},
        {"bgtz on INT_MIN", bgtz, 0x80000000, false},
        {"bltz on zero", bltz, 0, false},
        {"bltz on -1", bltz, 0xFFFFFFFF, true},
        {"bgez on zero", bgez, 0, true},
        {"bgez on -1", bgez, 0xFFFFFFFF, false},
    };
    for (const BranchCase& c : cases) {
        Bench bench;
        bench.Place({c.word, kNop, kNop, kNop, kNop});
        bench.cpu.SetReg(reg::t0, c.value);
        bench.Step(2); // the branch and its delay slot
        EXPECT_EQ(bench.cpu.pc(), c.taken ? kCode + 12 : kCode + 8) << c.name;
    }
}

struct DivisionCase {
    std::uint32_t word;
    std::uint32_t dividend;
    std::uint32_t divisor;
    std::uint32_t lo;
    std::uint32_t hi;
};

// The R3000A's documented results where MIPS32 leaves them undefined: no exception.
TEST(CpuR3000, DivisionByZeroAndOverflowResults) {
    const DivisionCase cases[] = {
        {RType(Special::Div, reg::t0, reg::t1, 0), 5, 0, 0xFFFFFFFF, 5}, // div: positive / 0 = -1
        {RType(Special::Div, reg::t0, reg::t1, 0), 0xFFFFFFFB, 0, 1,
         0xFFFFFFFB},                                                    // div: negative / 0 = +1
        {RType(Special::Div, reg::t0, reg::t1, 0), 0, 0, 0xFFFFFFFF, 0}, // div: 0 / 0 = -1
        {RType(Special::Div, reg::t0, reg::t1, 0), 0x80000000, 0xFFFFFFFF, 0x80000000,
         0},                                                              // div: INT_MIN / -1
        {RType(Special::Divu, reg::t0, reg::t1, 0), 5, 0, 0xFFFFFFFF, 5}, // divu: / 0 = all ones
    };
    for (const DivisionCase& c : cases) {
        Bench bench;
        bench.Place({c.word, kNop});
        bench.cpu.SetReg(8, c.dividend);
        bench.cpu.SetReg(9, c.divisor);
        bench.Step(2);
        EXPECT_EQ(bench.cpu.lo(), c.lo) << std::hex << c.word << " " << c.dividend;
        EXPECT_EQ(bench.cpu.hi(), c.hi) << std::hex << c.word << " " << c.dividend;
        EXPECT_EQ(bench.cpu.pc(), kCode + 8) << "no exception";
    }
}

struct ExceptionCase {
    const char* name;
    std::vector<std::uint32_t> words;
    std::vector<std::pair<int, std::uint32_t>> registersBefore;
    int steps;
    Exception exception;
    std::uint32_t epc;
    bool branchDelay;
    std::uint32_t untouchedRegister; ///< the faulting instruction's destination keeps its value
    std::uint32_t untouchedValue;
};

TEST(CpuR3000, ExceptionsRecordCauseAndReturnAddress) {
    const ExceptionCase cases[] = {
        // add t2, t0, t1 overflowing
        {"add overflow",
         {RType(Special::Add, reg::t0, reg::t1, reg::t2)},
         {{8, 0x7FFFFFFF}, {9, 1}, {10, 77}},
         1,
         Exception::Overflow,
         kCode,
         false,
         10,
         77},
        // addi t2, t0, 1 overflowing
        {"addi overflow",
         {IType(Op::Addi, reg::t0, reg::t2, 1)},
         {{8, 0x7FFFFFFF}, {10, 77}},
         1,
         Exception::Overflow,
         kCode,
         false,
         10,
         77},
        // sub t2, t0, t1 overflowing
        {"sub overflow",
         {RType(Special::Sub, reg::t0, reg::t1, reg::t2)},
         {{8, 0x80000000}, {9, 1}, {10, 77}},
         1,
         Exception::Overflow,
         kCode,
         false,
         10,
         77},
        // lw t2, 1(t0): unaligned
        {"unaligned load",
         {IType(Op::Lw, reg::t0, reg::t2, 1)},
         {{8, kBuffer}, {10, 77}},
         1,
         Exception::AddressErrorLoad,
         kCode,
         false,
         10,
         77},
        // sh t1, 1(t0): unaligned
        {"unaligned store",
         {IType(Op::Sh, reg::t0, reg::t1, 1)},
         {{8, kBuffer}},
         1,
         Exception::AddressErrorStore,
         kCode,
         false,
         0,
         0},
        // syscall, break
        {"syscall",
         {RType(Special::Syscall, 0, 0, 0)},
         {},
         1,
         Exception::Syscall,
         kCode,
         false,
         0,
         0},
        {"break", {RType(Special::Break, 0, 0, 0)}, {}, 1, Exception::Break, kCode, false, 0, 0},
        // j +8 with a syscall in its delay slot: EPC is the jump, BD set
        {"in a branch delay slot",
         {JType(Op::J, kCode + 8), RType(Special::Syscall, 0, 0, 0)},
         {},
         2,
         Exception::Syscall,
         kCode,
         true,
         0,
         0},
        // lw t2, 0(t0) from unmapped memory
        {"bus error",
         {IType(Op::Lw, reg::t0, reg::t2, 0)},
         {{8, 0x30000000}, {10, 77}},
         1,
         Exception::BusErrorData,
         kCode,
         false,
         10,
         77},
        // a reserved opcode outside the kernel
        {"reserved instruction",
         {emu::TrapWord(0)},
         {},
         1,
         Exception::ReservedInstruction,
         kCode,
         false,
         0,
         0},
        // lwc1: there is no coprocessor 1
        {"coprocessor 1",
         {IType(Op::Lwc1, reg::t0, 0, 0)},
         {{8, kBuffer}},
         1,
         Exception::CoprocessorUnusable,
         kCode,
         false,
         0,
         0},
    };
    for (const ExceptionCase& c : cases) {
        Bench bench;
        bench.cpu.SetSr(0x00000401);
        for (std::size_t i = 0; i < c.words.size(); ++i)
            bench.bus.Poke32(kCode + 4 * static_cast<std::uint32_t>(i), c.words[i]);
        bench.cpu.JumpTo(kCode);
        for (const auto& [index, value] : c.registersBefore)
            bench.cpu.SetReg(index, value);
        bench.Step(c.steps);
        EXPECT_EQ(ExceptionCode(bench.cpu), static_cast<std::uint32_t>(c.exception)) << c.name;
        EXPECT_EQ(bench.cpu.epc(), c.epc) << c.name;
        EXPECT_EQ((bench.cpu.cause() >> 31) != 0, c.branchDelay) << c.name;
        EXPECT_EQ(bench.cpu.pc(), 0x80000080u) << c.name;
        EXPECT_EQ(bench.cpu.sr() & 0x3F, 0x04u) << c.name << ": interrupts off, previous on";
        if (c.untouchedRegister != 0) {
            EXPECT_EQ(bench.cpu.Reg(static_cast<int>(c.untouchedRegister)), c.untouchedValue)
                << c.name;
        }
    }
}

TEST(CpuR3000, AddressErrorsRecordTheBadAddress) {
    Bench bench;
    bench.Place({IType(Op::Lw, reg::t0, reg::t2, 2)}); // lw t2, 2(t0)
    bench.cpu.SetReg(8, kBuffer);
    bench.Step(1);
    EXPECT_EQ(bench.cpu.badVaddr(), kBuffer + 2);

    Bench fetch;
    fetch.Place({RType(Special::Jr, reg::t0, 0, 0), kNop}); // jr t0 to an odd address
    fetch.cpu.SetReg(8, kCode + 0x42);
    fetch.Step(3);
    EXPECT_EQ(ExceptionCode(fetch.cpu), static_cast<std::uint32_t>(Exception::AddressErrorLoad));
    EXPECT_EQ(fetch.cpu.badVaddr(), kCode + 0x42);
    EXPECT_EQ(fetch.cpu.epc(), kCode + 0x42);
}

TEST(CpuR3000, RfePopsTheInterruptAndModeStack) {
    Bench bench;
    bench.cpu.SetSr(0x0000003C); // old: 11, previous: 11, current: 00
    bench.Place({CopType(Op::Cop0, CopOp::Command, 0, 0) | emu::kRfeFunction, kNop}); // rfe
    bench.Step(1);
    EXPECT_EQ(bench.cpu.sr() & 0x3F, 0x3Fu); // current <- previous, previous <- old, old kept
}

TEST(CpuR3000, StoresAreIgnoredWhileTheCacheIsIsolated) {
    Bench bench;
    bench.bus.Poke32(kBuffer, 0x11111111);
    bench.cpu.SetSr(0x00010000);
    bench.Place({IType(Op::Sw, reg::t0, reg::t1, 0), IType(Op::Sh, reg::t0, reg::t1, 4),
                 IType(Op::Sb, reg::t0, reg::t1, 8), kNop}); // sw, sh, sb t1 into the buffer
    bench.cpu.SetReg(8, kBuffer);
    bench.cpu.SetReg(9, 0xCAFEBABE);
    bench.Step(4);
    EXPECT_EQ(bench.bus.Peek32(kBuffer), 0x11111111u);
    EXPECT_EQ(bench.bus.Peek32(kBuffer + 4), 0u);
    EXPECT_EQ(bench.bus.Peek32(kBuffer + 8), 0u);

    bench.cpu.SetSr(0);
    bench.Place({IType(Op::Sw, reg::t0, reg::t1, 0), kNop});
    bench.Step(2);
    EXPECT_EQ(bench.bus.Peek32(kBuffer), 0xCAFEBABEu) << "stores reach memory again";
}

TEST(CpuR3000, Coprocessor2KeepsItsRegisters) {
    Bench bench;
    bench.cpu.SetSr(0x40000000); // coprocessor 2 usable
    bench.bus.Poke32(kBuffer, 0x01020304);
    bench.Place({
        CopType(Op::Cop2, CopOp::Mtc, reg::t1, 0), // mtc2 t1, $0 (data: VXY0, 32 bits)
        CopType(Op::Cop2, CopOp::Ctc, reg::t1, 5), // ctc2 t1, $5 (control: TRX, 32 bits)
        IType(Op::Lwc2, reg::t0, 13, 0),           // lwc2 $13, 0(t0)
        CopType(Op::Cop2, CopOp::Command, 0, 0),   // command 00h: no such command
        CopType(Op::Cop2, CopOp::Mfc, reg::t2, 0), // mfc2 t2, $0
        CopType(Op::Cop2, CopOp::Cfc, reg::t3, 5), // cfc2 t3, $5
        IType(Op::Swc2, reg::t0, 13, 4),           // swc2 $13, 4(t0)
        kNop,
        kNop,
    });
    bench.cpu.SetReg(8, kBuffer);
    bench.cpu.SetReg(9, 0xBEEF1234);
    bench.Step(9);
    EXPECT_EQ(bench.cpu.Cop2Data(0), 0xBEEF1234u);
    EXPECT_EQ(bench.cpu.Cop2Control(5), 0xBEEF1234u);
    EXPECT_EQ(bench.cpu.Reg(10), 0xBEEF1234u);
    EXPECT_EQ(bench.cpu.Reg(11), 0xBEEF1234u);
    EXPECT_EQ(bench.bus.Peek32(kBuffer + 4), 0x01020304u);
}

TEST(CpuR3000, RamIsSeenThroughEverySegmentAndMirror) {
    Bench bench;
    bench.bus.Poke32(0x80001000, 0xA5A5A5A5);
    // lw t0, 0(t1) through KUSEG, KSEG1 and the 2 MB mirror
    bench.Place({IType(Op::Lw, reg::t1, reg::t0, 0), kNop, IType(Op::Lw, reg::t2, reg::t0, 0), kNop,
                 IType(Op::Lw, reg::t3, reg::t0, 0), kNop});
    bench.cpu.SetReg(9, 0x00001000);
    bench.cpu.SetReg(10, 0xA0001000);
    bench.cpu.SetReg(11, 0x80201000);
    bench.Step(2);
    EXPECT_EQ(bench.cpu.Reg(8), 0xA5A5A5A5u);
    bench.cpu.SetReg(8, 0);
    bench.Step(2);
    EXPECT_EQ(bench.cpu.Reg(8), 0xA5A5A5A5u);
    bench.cpu.SetReg(8, 0);
    bench.Step(2);
    EXPECT_EQ(bench.cpu.Reg(8), 0xA5A5A5A5u);
}
