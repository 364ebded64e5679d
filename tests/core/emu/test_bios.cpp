// The high-level BIOS (emu/bios*.cpp): what its functions answer when a game calls them, from a
// program the cross-compiler builds (tests/mips/bios_calls.c) and through the BIOS's trap
// directly, the way a game's call through the A0h vector reaches it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/machine.h"
#include "tests/support/emu_programs.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

constexpr std::uint32_t kAnswers = 0x80180000; // where bios_calls.c writes its answers
constexpr std::uint32_t kEndOfAnswers = 0x600DF00D;

/// Runs bios_calls.c to its exit() and reads back its answers, up to the end marker.
std::vector<std::uint32_t> AnswersOfBiosCalls() {
    const Bytes exe = MakePsxExe(ReadFile(std::string(KESTRIN_MIPS_DIR) + "/bios_calls.bin"));
    PsxExeHeader header;
    header.pc = kProgramBase;
    header.textAddress = kProgramBase;
    header.textSize = static_cast<std::uint32_t>(exe.size() - kExeHeaderSize);
    header.stackBase = 0x801FFF00;
    emu::Machine machine(nullptr);
    machine.Load(exe, header);
    emu::RunLimits limits;
    limits.instructionBudget = 20'000'000;
    const emu::RunRecord record = machine.Run(limits);
    EXPECT_EQ(record.end, emu::RunEnd::BiosStopped) << record.reason;
    EXPECT_EQ(record.reason, "the game called exit()");
    EXPECT_TRUE(record.missingCalls.empty());
    std::vector<std::uint32_t> answers;
    for (std::uint32_t at = kAnswers; answers.size() < 64; at += 4) {
        const std::uint32_t word = machine.bus().Peek32(at);
        if (word == kEndOfAnswers)
            break;
        answers.push_back(word);
    }
    return answers;
}

struct Answer {
    const char* call;
    std::uint32_t expected;
};

// In the order bios_calls.c makes the calls.
constexpr Answer kAnswersInOrder[] = {
    {"ChangeClearRCnt(3, 1): VBlank's flag starts clear", 0},
    {"ChangeClearRCnt(3, 0)", 1},
    {"ChangeClearRCnt(3, 0) again", 0},
    {"ChangeClearRCnt(0, 0): counter 0's flag starts set", 1},
    {"ChangeClearRCnt(0, 1)", 0},
    {"ChangeClearRCnt(2, 1): counter 2's flag starts set", 1},
    {"TestEvent polled before the first VBlank", 1},
    {"TestEvent right after the one that saw VBlank's event", 0},
    {"the event's status after TestEvent saw it (busy)", 0x2000},
    {"WaitEvent until the next VBlank", 1},
    {"TestEvent right after WaitEvent", 0},
    {"the event's status after WaitEvent saw it (busy)", 0x2000},
};

} // namespace

TEST(Bios, AnswersTheCallsAGameMakesAsTheKernelDoes) {
    const std::vector<std::uint32_t> answers = AnswersOfBiosCalls();
    ASSERT_EQ(answers.size(), std::size(kAnswersInOrder));
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], kAnswersInOrder[i].expected) << kAnswersInOrder[i].call;
}

// bcopy takes its source first, memcpy and memmove their destination; all three copy as
// memmove does when the two ranges overlap, and answer the destination.
TEST(Bios, TheCopyFunctionsCopyOverlappingBytesWhole) {
    struct Case {
        const char* name;
        std::uint32_t number; // in the A0h table
        bool sourceFirst;
        std::uint32_t source, destination, length;
    };
    constexpr std::uint32_t kBase = 0x80100000;
    const Case cases[] = {
        {"memcpy apart", 0x2A, false, kBase, kBase + 0x100, 16},
        {"memmove forward overlap", 0x2C, false, kBase, kBase + 3, 16},
        {"memmove backward overlap", 0x2C, false, kBase + 3, kBase, 16},
        {"memcpy forward overlap", 0x2A, false, kBase, kBase + 5, 16},
        {"bcopy forward overlap", 0x27, true, kBase, kBase + 2, 16},
        {"bcopy backward overlap", 0x27, true, kBase + 7, kBase, 16},
    };
    for (const Case& c : cases) {
        emu::Machine machine(nullptr);
        emu::Bus& bus = machine.bus();
        emu::Cpu& cpu = machine.cpu();
        // The bytes from kBase to the end of both ranges, before and after the copy.
        const std::uint32_t span = std::max(c.source, c.destination) - kBase + c.length;
        std::vector<std::uint8_t> expected(span);
        for (std::uint32_t i = 0; i < span; ++i) {
            bus.Poke8(kBase + i, static_cast<std::uint8_t>(0x30 + i));
            expected[i] = static_cast<std::uint8_t>(0x30 + i);
        }
        const std::vector<std::uint8_t> moved(expected.begin() + (c.source - kBase),
                                              expected.begin() + (c.source - kBase) + c.length);
        std::copy(moved.begin(), moved.end(), expected.begin() + (c.destination - kBase));

        cpu.SetReg(emu::reg::a0, c.sourceFirst ? c.source : c.destination);
        cpu.SetReg(emu::reg::a1, c.sourceFirst ? c.destination : c.source);
        cpu.SetReg(emu::reg::a2, c.length);
        cpu.SetReg(emu::reg::t1, c.number);
        cpu.SetReg(emu::reg::ra, kProgramBase);
        machine.bios().OnTrap(0xA0, 0x800000A0);

        EXPECT_EQ(cpu.Reg(emu::reg::v0), c.destination) << c.name;
        for (std::uint32_t i = 0; i < span; ++i)
            EXPECT_EQ(bus.Peek8(kBase + i), expected[i]) << c.name << ", byte " << i;
        EXPECT_TRUE(machine.bios().missingCalls().empty()) << c.name;
    }
}

// A function the tables leave out answers 0 and is reported once, with its first caller.
TEST(Bios, AFunctionTheTablesLeaveOutIsReportedWithItsCaller) {
    struct Case {
        std::uint32_t vector;
        std::uint32_t number;
        char table;
    };
    const Case cases[] = {{0xA0, 0xB4, 'A'}, {0xA0, 0x23, 'A'}, {0xB0, 0x11, 'B'},
                          {0xB0, 0x5F, 'B'}, {0xC0, 0x06, 'C'}, {0xA0, 0xFF, 'A'}};
    for (const Case& c : cases) {
        emu::Machine machine(nullptr);
        emu::Cpu& cpu = machine.cpu();
        for (std::uint32_t caller : {kProgramBase + 0x40, kProgramBase + 0x80}) {
            cpu.SetReg(emu::reg::v0, 0x12345678);
            cpu.SetReg(emu::reg::t1, c.number);
            cpu.SetReg(emu::reg::ra, caller);
            machine.bios().OnTrap(c.vector, 0x80000000 | c.vector);
            EXPECT_EQ(cpu.Reg(emu::reg::v0), 0u) << c.table << std::hex << c.number;
        }
        const auto& missing = machine.bios().missingCalls();
        ASSERT_EQ(missing.size(), 1u) << c.table << std::hex << c.number;
        EXPECT_EQ(missing[0].table, c.table);
        EXPECT_EQ(missing[0].number, c.number);
        EXPECT_EQ(missing[0].caller, kProgramBase + 0x40);
        EXPECT_EQ(missing[0].calls, 2u);
        EXPECT_FALSE(machine.bios().stop());
    }
}
