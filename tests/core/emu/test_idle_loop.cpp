// Skipping the iterations of a wait loop: each loop runs on two machines, one skipping and one
// running every instruction, through the same hardware events; at the end they must agree on
// everything (registers, pc, instruction count, all of RAM, the interrupt state), and the
// skipping one must have skipped exactly where the loop allows it.
#include <functional>

#include <gtest/gtest.h>

#include "emu/machine.h"
#include "tests/support/same_machine.h"

using namespace kestrin;
using kestrin::test::ExpectSameMachine;

namespace {

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kFlag = 0x80020000;
constexpr std::uint32_t kExceptionVector = 0x80000080;
// About ten NTSC frames: VBlanks come, counters wrap, the loops below end or go on.
constexpr std::uint64_t kInstructions = 3'000'000;

struct LoopCase {
    const char* name;
    std::vector<std::uint32_t> words;
    bool skips; ///< whether the loop may be skipped at all
    std::function<void(emu::Machine&)> setUp;
};

void Place(emu::Bus& bus, const std::vector<std::uint32_t>& words, std::uint32_t at) {
    for (std::uint32_t word : words) {
        bus.Poke32(at, word);
        at += 4;
    }
}

/// Runs `loop` as Machine::Run does, a hardware event at a time, and stops at `instructions`.
void RunLoop(emu::Machine& machine, const LoopCase& loop, std::uint64_t instructions) {
    Place(machine.bus(), loop.words, kCode);
    machine.cpu().SetReg(emu::reg::a0, kFlag);
    machine.cpu().SetReg(emu::reg::sp, 0x801FFF00);
    if (loop.setUp)
        loop.setUp(machine);
    machine.cpu().JumpTo(kCode);
    while (machine.cpu().instructions() < instructions) {
        machine.cpu().Run(std::min(instructions, machine.cpu().instructions() +
                                                     machine.bus().InstructionsToNextEvent()));
        machine.bus().Tick();
    }
}

// The handler at the exception vector: acknowledges every interrupt, writes a non-zero word
// to the flag and returns.
const std::vector<std::uint32_t> kFlagHandler = {
    0x3C1A1F80, // lui k0, 0x1F80
    0xAF401070, // sw zero, 0x1070(k0)   I_STAT: acknowledge all
    0x3C1B8002, // lui k1, 0x8002
    0xAF7A0000, // sw k0, 0(k1)          the flag
    0x401A7000, // mfc0 k0, EPC
    0x00000000, // nop
    0x03400008, // jr k0
    0x42000010, // rfe
};

/// The flag handler at the exception vector, called at every VBlank.
void SetFlagAtEveryVBlank(emu::Machine& m) {
    Place(m.bus(), kFlagHandler, kExceptionVector);
    m.bus().Write(0x1F801074, 4, 1); // I_MASK: VBlank
    m.cpu().SetSr(0x401);            // interrupts on, the controller's line unmasked
}

std::vector<LoopCase> Loops() {
    return {
        {"polls I_STAT until VBlank, then spins on itself",
         {
             0x3C081F80, // lui t0, 0x1F80
             0x8D091070, // loop: lw t1, 0x1070(t0)    I_STAT
             0x00000000, // nop
             0x31290001, // andi t1, t1, 1
             0x1120FFFC, // beqz t1, loop
             0x00000000, // nop
             0x26100001, // addiu s0, s0, 1
             0x1000FFFF, // b .
             0x00000000, // nop
         },
         true,
         {}},
        {"polls a RAM word while a register counts down to the loop's end",
         {
             0x8C890000, // loop: lw t1, 0(a0)
             0x254AFFFF, // addiu t2, t2, -1
             0x15200003, // bnez t1, out
             0x00000000, // nop
             0x1D40FFFB, // bgtz t2, loop
             0x00000000, // nop
             0x26100001, // out: addiu s0, s0, 1
             0x1000FFFF, // b .
             0x00000000, // nop
         },
         true,
         [](emu::Machine& m) { m.cpu().SetReg(emu::reg::t2, 200'000); }},
        {"counts in a RAM word, calling a function that saves registers and reads GPUSTAT",
         {
             0x0C00400C, // loop: jal function
             0x00000000, // nop
             0x8C890000, // lw t1, 0(a0)
             0x00000000, // nop
             0x25290001, // addiu t1, t1, 1
             0xAC890000, // sw t1, 0(a0)
             0x292B7530, // slti t3, t1, 30000
             0x1560FFF8, // bnez t3, loop
             0x00000000, // nop
             0x26100001, // addiu s0, s0, 1
             0x1000FFFF, // b .
             0x00000000, // nop
             0x27BDFFF8, // function: addiu sp, sp, -8
             0xAFBF0004, // sw ra, 4(sp)
             0xAFB10000, // sw s1, 0(sp)
             0x3C111F80, // lui s1, 0x1F80
             0x8E311814, // lw s1, 0x1814(s1)    GPUSTAT, dropped
             0x8FBF0004, // lw ra, 4(sp)
             0x8FB10000, // lw s1, 0(sp)
             0x03E00008, // jr ra
             0x27BD0008, // addiu sp, sp, 8
         },
         true,
         {}},
        {"waits on a flag an interrupt handler sets, counting its iterations",
         {
             0x8C890000, // loop: lw t1, 0(a0)
             0x254A0001, // addiu t2, t2, 1
             0x1120FFFD, // beqz t1, loop
             0x00000000, // nop
             0xAC800000, // sw zero, 0(a0)
             0x26100001, // addiu s0, s0, 1
             0x1000FFF9, // b loop
             0x00000000, // nop
         },
         true,
         SetFlagAtEveryVBlank},
        {"polls a root counter, whose count goes on with the clock",
         {
             0x3C081F80, // lui t0, 0x1F80
             0x95091120, // loop: lhu t1, 0x1120(t0)   counter 2
             0x00000000, // nop
             0x2D294000, // sltiu t1, t1, 0x4000
             0x1520FFFC, // bnez t1, loop
             0x00000000, // nop
             0x26100001, // addiu s0, s0, 1
             0x1000FFF9, // b loop
             0x00000000, // nop
         },
         false,
         {}},
        {"selects the CD-ROM's index each time it reads its status",
         {
             0x3C081F80, // lui t0, 0x1F80
             0xA1001800, // loop: sb zero, 0x1800(t0)
             0x91091800, // lbu t1, 0x1800(t0)
             0x00000000, // nop
             0x31290080, // andi t1, t1, 0x80
             0x1120FFFB, // beqz t1, loop
             0x00000000, // nop
             0x1000FFFF, // b .
             0x00000000, // nop
         },
         false,
         {}},
    };
}

} // namespace

TEST(IdleLoop, SkippingLeavesTheMachineAsRunningEveryInstruction) {
    for (const LoopCase& loop : Loops()) {
        emu::Machine skipping(nullptr);
        emu::Machine running(nullptr);
        running.cpu().SetIdleSkipping(false);
        RunLoop(skipping, loop, kInstructions);
        RunLoop(running, loop, kInstructions);
        ExpectSameMachine(skipping, running, loop.name);
        EXPECT_EQ(running.cpu().idleLoop().skippedInstructions(), 0u) << loop.name;
        if (loop.skips)
            EXPECT_GT(skipping.cpu().idleLoop().skippedInstructions(), kInstructions / 2)
                << loop.name;
        else
            EXPECT_EQ(skipping.cpu().idleLoop().skippedInstructions(), 0u) << loop.name;
    }
}

// Machine::Run lets a CPU that waits in a proven loop run through the line Ticks that change
// nothing it sees, up to the next that does (a VBlank, an interrupt): the run ends as the one
// that stops at every line, down to where the run's end says the CPU was waiting.
TEST(IdleLoop, RunningThroughQuietTicksEndsTheRunAsStoppingAtEveryLine) {
    const emu::RunLimits limits{kInstructions, 1'000'000};
    for (const LoopCase& loop : Loops()) {
        emu::Machine through(nullptr);
        emu::Machine stopping(nullptr);
        stopping.cpu().SetIdleSkipping(false);
        emu::RunRecord records[2];
        for (emu::Machine* machine : {&through, &stopping}) {
            Place(machine->bus(), loop.words, kCode);
            machine->cpu().SetReg(emu::reg::a0, kFlag);
            machine->cpu().SetReg(emu::reg::sp, 0x801FFF00);
            if (loop.setUp)
                loop.setUp(*machine);
            machine->cpu().JumpTo(kCode);
            records[machine == &stopping] = machine->Run(limits);
        }
        ExpectSameMachine(through, stopping, loop.name);
        EXPECT_EQ(records[0].end, records[1].end) << loop.name;
        EXPECT_EQ(records[0].waitingFor, records[1].waitingFor) << loop.name;
        EXPECT_EQ(records[0].frames, records[1].frames) << loop.name;
        EXPECT_EQ(stopping.quietTicksRunThrough(), 0u) << loop.name;
        if (loop.skips) {
            EXPECT_GT(through.quietTicksRunThrough(), 0u) << loop.name;
        }
    }
}

// Stopping at every instruction count around an iteration's end and an event's: the skip
// never runs past where the CPU is asked to stop, and leaves the state mid-iteration exact.
TEST(IdleLoop, StopsAtAnyInstructionCountAsTheCpuWould) {
    const LoopCase loop = Loops()[1]; // the countdown: its registers move every iteration
    for (std::uint64_t end = 200'000; end < 200'000 + 40; ++end) {
        emu::Machine skipping(nullptr);
        emu::Machine running(nullptr);
        running.cpu().SetIdleSkipping(false);
        RunLoop(skipping, loop, end);
        RunLoop(running, loop, end);
        ExpectSameMachine(skipping, running, loop.name);
        EXPECT_GT(skipping.cpu().idleLoop().skippedInstructions(), 0u);
    }
}

// The countdown loop's end comes at the iteration its compare says, not at an event.
TEST(IdleLoop, ACountedLoopEndsAtItsLastIteration) {
    const LoopCase loop = Loops()[1];
    emu::Machine machine(nullptr);
    RunLoop(machine, loop, kInstructions);
    EXPECT_EQ(machine.cpu().Reg(emu::reg::t2), 0u);
    EXPECT_EQ(machine.cpu().Reg(emu::reg::s0), 1u);
    EXPECT_GT(machine.cpu().idleLoop().skippedInstructions(), 0u);
}

// A start that computes through most of each frame and waits for the next at its end, as a demo
// does: the search for a loop pauses longer after each stretch of computing it cannot skip, but
// comes back to the wait loop it proved the frame before at once, and skips most of every
// wait (all but the line it starts in; before, under a tenth of them). The computing loop adds up a
// root counter's readings: it is never skipped.
TEST(IdleLoop, AWaitLoopProvenBeforeIsFoundAgainAfterEachStretchOfComputing) {
    const LoopCase loop = {"computes, then waits on a flag an interrupt handler sets",
                           {
                               0x340BC350, // frame: li t3, 50000      nine tenths of a frame
                               0x950D1120, // compute: lhu t5, 0x1120(t0)   counter 2, left in t4
                               0x018D6021, // addu t4, t4, t5
                               0x256BFFFF, // addiu t3, t3, -1
                               0x1D60FFFC, // bgtz t3, compute
                               0x00000000, // nop
                               0x8C890000, // wait: lw t1, 0(a0)
                               0x254A0001, // addiu t2, t2, 1
                               0x1120FFFD, // beqz t1, wait
                               0x00000000, // nop
                               0xAC800000, // sw zero, 0(a0)
                               0x26100001, // addiu s0, s0, 1
                               0x1000FFF3, // b frame
                               0x00000000, // nop
                           },
                           true,
                           [](emu::Machine& m) {
                               SetFlagAtEveryVBlank(m);
                               m.cpu().SetReg(emu::reg::t0, 0x1F800000);
                           }};
    emu::Machine skipping(nullptr);
    emu::Machine running(nullptr);
    running.cpu().SetIdleSkipping(false);
    RunLoop(skipping, loop, kInstructions);
    RunLoop(running, loop, kInstructions);
    ExpectSameMachine(skipping, running, loop.name);
    const std::uint32_t frames = skipping.cpu().Reg(emu::reg::s0);
    ASSERT_GE(frames, 4u) << "the frames the run waited for";
    const std::uint64_t waiting = std::uint64_t{skipping.cpu().Reg(emu::reg::t2)} * 4;
    ASSERT_GT(waiting, kInstructions / 20) << "instructions in the wait loop";
    EXPECT_GT(skipping.cpu().idleLoop().skippedInstructions(), waiting * 3 / 4);
}
