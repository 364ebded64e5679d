// The compiled blocks against the interpreter: random programs of every kind of instruction the
// blocks take and some they leave (loads in delay slots, stores into the code itself, accesses
// that are misaligned or not to RAM, overflows, jumps through registers), and the fixtures'
// starts, each run on two machines, one compiling and one interpreting. After every stretch
// they must agree on every register, the pc and the instruction count, and at the end on all
// of RAM and the scratchpad.
#include <random>

#include <gtest/gtest.h>

#include "disc/psx_exe.h"
#include "emu/machine.h"
#include "tests/support/same_machine.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;
using emu::Op;
using emu::Special;

namespace {

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kBuffer = 0x80020000;
constexpr std::uint32_t kProgramWords = 192;
constexpr std::uint32_t kExceptionVector = 0x80000080;

// Base registers the programs never overwrite: the data buffer through KSEG0, KSEG1 and KUSEG,
// the scratchpad, the code itself, the memory-control ports, and a jump target.
constexpr int kBufferBase = 16;
constexpr int kUncachedBase = 17;
constexpr int kUserBase = 18;
constexpr int kScratchBase = 19;
constexpr int kCodeBase = 20;
constexpr int kPortBase = 21;
constexpr int kJumpTarget = 22;

/// emu::IType with the immediate as the generator draws it: any 32 bits, of which it keeps 16.
std::uint32_t I(Op op, int rs, int rt, std::uint32_t immediate) {
    return emu::IType(op, rs, rt, static_cast<std::int32_t>(immediate));
}

/// Writes random programs: mostly what the blocks compile, now and then what they leave.
class ProgramWriter {
public:
    explicit ProgramWriter(std::uint32_t seed) : random_(seed) {}

    std::vector<std::uint32_t> Write() {
        std::vector<std::uint32_t> words;
        for (std::uint32_t at = 0; at + 2 < kProgramWords; ++at)
            words.push_back(Instruction(at));
        // Round again from the end.
        words.push_back(emu::JType(Op::J, kCode));
        words.push_back(0);
        return words;
    }

    std::uint32_t Value() {
        switch (Pick(4)) {
        case 0:
            return Pick(8); // small: shifts, compares, divisions by zero
        case 1:
            return 0x7FFFFFF0u + Pick(32); // near the signed limits: overflows
        default:
            return static_cast<std::uint32_t>(random_());
        }
    }

private:
    std::uint32_t Pick(std::uint32_t count) {
        return static_cast<std::uint32_t>(random_() % count);
    }
    int Dest() { return Pick(10) == 0 ? 0 : static_cast<int>(1 + Pick(15)); }
    int Source() { return static_cast<int>(Pick(23)); }
    /// A branch offset to somewhere in the program, mostly ahead.
    std::uint32_t Offset(std::uint32_t at) {
        const std::uint32_t to = Pick(4) == 0 ? Pick(at + 1) : at + 1 + Pick(kProgramWords - at);
        return to - (at + 1);
    }
    std::uint32_t Memory(std::uint32_t at) {
        static constexpr Op kLoads[] = {Op::Lb, Op::Lbu, Op::Lh, Op::Lhu, Op::Lw};
        static constexpr Op kStores[] = {Op::Sb, Op::Sh, Op::Sw};
        static constexpr int kBases[] = {kBufferBase, kBufferBase,  kBufferBase, kUncachedBase,
                                         kUserBase,   kScratchBase, kCodeBase,   kPortBase};
        const int base = kBases[Pick(8)];
        const bool store = Pick(3) == 0;
        const Op op = store ? kStores[Pick(3)] : kLoads[Pick(5)];
        const std::uint32_t size = op == Op::Lw || op == Op::Sw                    ? 4
                                   : op == Op::Lb || op == Op::Lbu || op == Op::Sb ? 1
                                                                                   : 2;
        std::uint32_t offset = Pick(base == kCodeBase ? kProgramWords * 4 : 0x400) & ~(size - 1);
        if (base == kPortBase)
            offset = 0x10 + 4 * Pick(4) + 0x50; // memory control, harmless to write
        if (Pick(12) == 0)
            offset += 1; // misaligned, or a byte
        // The code is written only now and then, and with words that are instructions.
        const int rt = store && base == kCodeBase ? static_cast<int>(1 + Pick(15))
                       : store                    ? Source()
                                                  : Dest();
        (void)at;
        return I(op, base, rt, offset);
    }

    std::uint32_t Instruction(std::uint32_t at) {
        static constexpr Special kRegister[] = {
            Special::Add,  Special::Addu, Special::Sub,  Special::Subu, Special::And,
            Special::Or,   Special::Xor,  Special::Nor,  Special::Slt,  Special::Sltu,
            Special::Sllv, Special::Srlv, Special::Srav, Special::Mult, Special::Multu,
            Special::Div,  Special::Divu, Special::Mfhi, Special::Mflo, Special::Mthi,
            Special::Mtlo};
        static constexpr Op kImmediate[] = {Op::Addi, Op::Addiu, Op::Slti, Op::Sltiu,
                                            Op::Andi, Op::Ori,   Op::Xori, Op::Lui};
        static constexpr Special kShifts[] = {Special::Sll, Special::Srl, Special::Sra};
        static constexpr Op kBranches[] = {Op::Beq, Op::Bne, Op::Blez, Op::Bgtz, Op::Regimm};
        switch (Pick(20)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return emu::RType(kRegister[Pick(std::size(kRegister))], Source(), Source(), Dest());
        case 4:
        case 5:
            return emu::RType(kShifts[Pick(3)], 0, Source(), Dest(), static_cast<int>(Pick(32)));
        case 6:
        case 7:
        case 8:
            return I(kImmediate[Pick(std::size(kImmediate))], Source(), Dest(), Value());
        case 9:
        case 10:
        case 11:
        case 12:
            return Memory(at);
        case 13:
        case 14: {
            const Op op = kBranches[Pick(5)];
            // Regimm: BLTZ, BGEZ, BLTZAL, BGEZAL and the forms only bits 0 and 4 decode.
            const int rt = op == Op::Regimm ? static_cast<int>(Pick(32)) : Source();
            return I(op, Source(), rt, Offset(at));
        }
        case 15:
            switch (Pick(4)) {
            case 0:
                return emu::JType(Op::J, kCode + 4 * (at + 1 + Pick(kProgramWords - at - 1)));
            case 1:
                return emu::JType(Op::Jal, kCode + 4 * (at + 1 + Pick(kProgramWords - at - 1)));
            case 2:
                return emu::RType(Special::Jr, kJumpTarget, 0, 0);
            default:
                return emu::RType(Special::Jalr, kJumpTarget, 0, Pick(2) == 0 ? 31 : Dest());
            }
        case 16:
            // What blocks leave to the interpreter: unaligned halves, SYSCALL, coprocessor 2
            // (unusable: an exception), a reserved function.
            switch (Pick(4)) {
            case 0:
                return I(Pick(2) == 0 ? Op::Lwl : Op::Lwr, kBufferBase, Dest(), Pick(0x400));
            case 1:
                return emu::RType(Special::Syscall, 0, 0, 0);
            case 2:
                return I(Op::Cop2, 4, Source(), 0); // mtc2
            default:
                return 0x0000003F; // reserved
            }
        default:
            return 0; // nop
        }
    }

    std::mt19937 random_;
};

/// The handler at the exception vector: returns to the instruction after the one that raised
/// it.
const std::vector<std::uint32_t> kSkipHandler = {
    0x401A7000, // mfc0 k0, EPC
    0x00000000, // nop
    0x275A0004, // addiu k0, k0, 4
    0x03400008, // jr k0
    0x42000010, // rfe
};

void Place(emu::Bus& bus, const std::vector<std::uint32_t>& words, std::uint32_t at) {
    for (std::uint32_t word : words) {
        bus.Poke32(at, word);
        at += 4;
    }
}

} // namespace

TEST(Recompiler, RandomProgramsRunAsTheInterpreterRunsThem) {
    std::uint64_t entries = 0;
    std::uint64_t compiled = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("program " + std::to_string(seed));
        ProgramWriter writer(seed);
        const std::vector<std::uint32_t> program = writer.Write();
        std::vector<std::uint32_t> values;
        for (int i = 0; i < 16 + 256; ++i)
            values.push_back(writer.Value());
        emu::Machine compiling(nullptr);
        emu::Machine interpreting(nullptr);
        interpreting.cpu().SetCompiling(false);
        std::mt19937 stretches(seed);
        for (emu::Machine* machine : {&compiling, &interpreting}) {
            emu::Cpu& cpu = machine->cpu();
            cpu.SetIdleSkipping(false);
            Place(machine->bus(), kSkipHandler, kExceptionVector);
            Place(machine->bus(), program, kCode);
            Place(machine->bus(), {values.begin() + 16, values.end()}, kBuffer);
            for (int i = 1; i < 16; ++i)
                cpu.SetReg(i, values[static_cast<std::size_t>(i)]);
            cpu.SetReg(kBufferBase, kBuffer);
            cpu.SetReg(kUncachedBase, kBuffer | 0xA0000000);
            cpu.SetReg(kUserBase, kBuffer & 0x1FFFFFFF);
            cpu.SetReg(kScratchBase, 0x1F800000);
            cpu.SetReg(kCodeBase, kCode);
            cpu.SetReg(kPortBase, 0x1F801000);
            cpu.SetReg(kJumpTarget, kCode + 4 * (seed % kProgramWords));
            cpu.JumpTo(kCode);
        }
        // Stretches of every length, so that runs end inside blocks, at their ends, and
        // between a branch and its delay slot.
        while (compiling.cpu().instructions() < 20'000) {
            const std::uint64_t until = compiling.cpu().instructions() + 1 + stretches() % 120;
            compiling.cpu().Run(until);
            interpreting.cpu().Run(until);
            if (!SameCpu(compiling.cpu(), interpreting.cpu())) {
                ExpectSameCpu(compiling.cpu(), interpreting.cpu());
                FAIL() << "after " << compiling.cpu().instructions() << " instructions";
            }
        }
        ExpectSameMachine(compiling, interpreting, "after the run");
        EXPECT_EQ(compiling.bus().Peek32(0x1F800000), interpreting.bus().Peek32(0x1F800000));
        for (std::uint32_t at = 0; at < 0x400; at += 4)
            ASSERT_EQ(compiling.bus().Peek32(0x1F800000 + at),
                      interpreting.bus().Peek32(0x1F800000 + at))
                << "scratchpad " << at;
        EXPECT_EQ(interpreting.cpu().recompiler().entries(), 0u);
        entries += compiling.cpu().recompiler().entries();
        compiled += compiling.cpu().recompiler().compiled();
    }
    // The blocks did run: thousands of times.
    EXPECT_GT(compiled, 3000u);
    EXPECT_GT(entries, 30'000u);
}

// Code rewritten by anything but the CPU's stores (here the loader's pokes; DMA and the BIOS
// write RAM the same way) is compiled again: the new words run.
TEST(Recompiler, WordsChangedUnderABlockAreCompiledAgain) {
    const std::vector<std::uint32_t> loop = {
        0x24420001, // loop: addiu v0, v0, 1
        0x08004000, // j loop
        0x00000000, // nop
    };
    emu::Machine compiling(nullptr);
    emu::Machine interpreting(nullptr);
    interpreting.cpu().SetCompiling(false);
    for (emu::Machine* machine : {&compiling, &interpreting}) {
        machine->cpu().SetIdleSkipping(false); // the loop is all it runs: run each iteration
        Place(machine->bus(), loop, kCode);
        machine->cpu().JumpTo(kCode);
        machine->cpu().Run(300);
        machine->bus().Poke32(kCode, 0x24420002); // addiu v0, v0, 2
        machine->cpu().Run(600);
    }
    EXPECT_EQ(compiling.cpu().Reg(emu::reg::v0), 100u + 2 * 100u);
    ExpectSameMachine(compiling, interpreting, "rewritten loop");
    EXPECT_EQ(compiling.cpu().recompiler().compiled(), 2u);
}

// A store over an instruction further on in its own block: the stored instruction runs, as it
// does for the interpreter.
TEST(Recompiler, AStoreIntoItsOwnBlockRunsTheStoredInstruction) {
    const std::vector<std::uint32_t> program = {
        0x3C082402, // lui t0, 0x2402
        0x35080007, // ori t0, t0, 7        t0 = addiu v0, zero, 7
        0xAE880010, // sw t0, 16(s4)        s4 = the code
        0x00000000, // nop
        0x24020001, // addiu v0, zero, 1    replaced by the store
        0x08004005, // halt: j halt
        0x00000000, // nop
    };
    emu::Machine compiling(nullptr);
    emu::Machine interpreting(nullptr);
    interpreting.cpu().SetCompiling(false);
    for (emu::Machine* machine : {&compiling, &interpreting}) {
        machine->cpu().SetIdleSkipping(false);
        Place(machine->bus(), program, kCode);
        machine->cpu().SetReg(20, kCode);
        machine->cpu().JumpTo(kCode);
        machine->cpu().Run(100);
    }
    EXPECT_EQ(compiling.cpu().Reg(emu::reg::v0), 7u);
    ExpectSameMachine(compiling, interpreting, "store into the block");
    EXPECT_GE(compiling.cpu().recompiler().compiled(), 2u); // before the store, and after it
}

// The fixtures' starts, run as `check` runs them (wait loops skipped), to where their display
// settles: the same run, instruction for instruction, and the same machine at its end.
TEST(Recompiler, FixtureStartsRunAsTheInterpreterRunsThem) {
    for (const char* name : {"evoke_MAIN.EXE", "wch376s_main.ps-exe", "yarmico2_psx.exe",
                             "cotordo_template.exe", "barestmetal_rle_main.exe"}) {
        KESTRIN_REQUIRE_FIXTURE(path, name);
        const Bytes exe = ReadFile(path);
        const ExeHeaderResult header = ReadExeHeader(exe);
        ASSERT_TRUE(header.header) << name;
        emu::Machine compiling(nullptr);
        emu::Machine interpreting(nullptr);
        interpreting.cpu().SetCompiling(false);
        emu::RunRecord records[2];
        for (emu::Machine* machine : {&compiling, &interpreting}) {
            machine->Load(exe, *header.header);
            records[machine == &interpreting] = machine->Run(emu::RunLimits{});
        }
        SCOPED_TRACE(name);
        EXPECT_EQ(records[0].end, records[1].end);
        EXPECT_EQ(records[0].instructions, records[1].instructions);
        EXPECT_EQ(records[0].frames, records[1].frames);
        ASSERT_EQ(records[0].gp1Writes.size(), records[1].gp1Writes.size());
        for (std::size_t i = 0; i < records[0].gp1Writes.size(); ++i) {
            EXPECT_EQ(records[0].gp1Writes[i].instruction, records[1].gp1Writes[i].instruction);
            EXPECT_EQ(records[0].gp1Writes[i].value, records[1].gp1Writes[i].value);
        }
        ExpectSameMachine(compiling, interpreting, name);
        EXPECT_GT(compiling.cpu().recompiler().entries(), 1000u);
    }
}
