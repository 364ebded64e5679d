// Copies of a machine, pauses, and the run to a tripwire: a start run on from a copy, or from
// where a tripwire stopped it, ends exactly as a run from the power-on does.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "disc/psx_exe.h"
#include "emu/large_pages.h"
#include "emu/machine.h"
#include "emu/sector_source.h"
#include "tests/support/emu_programs.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::emu;
using namespace kestrin::test;

namespace {

std::unique_ptr<Machine> Loaded(const Bytes& exe, SectorSource* disc = nullptr) {
    const ExeHeaderResult read = ReadExeHeader(exe);
    EXPECT_TRUE(read.header.has_value()) << read.problem;
    auto machine = std::make_unique<Machine>(disc);
    machine->Load(exe, *read.header);
    return machine;
}

void ExpectSameRecord(const RunRecord& got, const RunRecord& want, const std::string& what) {
    EXPECT_EQ(got.end, want.end) << what;
    EXPECT_EQ(got.reason, want.reason) << what;
    EXPECT_EQ(got.waitingFor, want.waitingFor) << what;
    EXPECT_EQ(got.instructions, want.instructions) << what;
    EXPECT_EQ(got.frames, want.frames) << what;
    EXPECT_EQ(got.display.enabled, want.display.enabled) << what;
    EXPECT_EQ(got.display.horizontalRange, want.display.horizontalRange) << what;
    EXPECT_EQ(got.display.verticalRange, want.display.verticalRange) << what;
    EXPECT_EQ(got.display.mode, want.display.mode) << what;
    ASSERT_EQ(got.gp1Writes.size(), want.gp1Writes.size()) << what;
    for (std::size_t i = 0; i < got.gp1Writes.size(); ++i) {
        EXPECT_EQ(got.gp1Writes[i].instruction, want.gp1Writes[i].instruction) << what;
        EXPECT_EQ(got.gp1Writes[i].frame, want.gp1Writes[i].frame) << what;
        EXPECT_EQ(got.gp1Writes[i].value, want.gp1Writes[i].value) << what;
    }
    EXPECT_EQ(got.missingCalls.size(), want.missingCalls.size()) << what;
    EXPECT_EQ(got.consoleOutput, want.consoleOutput) << what;
}

// A program that sums the words of its own first 80h bytes into v0, then runs the instruction
// at 20h (v1 = 1) and waits in a loop: that instruction is read as data before it runs.
constexpr std::uint32_t kLoopLoad = 0x8001000C;
constexpr std::uint32_t kReadAsDataFirst = 0x80010020;
const Bytes kChecksumsItself = Words({
    0x3C088001, // lui t0, 0x8001
    0x25090080, // addiu t1, t0, 0x80
    0x00001021, // move v0, zero
    0x8D0A0000, // loop: lw t2, 0(t0)
    0x25080004, // addiu t0, t0, 4
    0x004A1021, // addu v0, v0, t2
    0x1509FFFC, // bne t0, t1, loop
    0x00000000, // nop
    0x24030001, // 20h: addiu v1, zero, 1
    0x08004009, // wait: j wait
    0x00000000, // nop
});

// Reads sector 3 of the disc through the BIOS's CdReadSector into 80020000h, then loads its
// first word into v0 and waits.
const Bytes kReadsSector3 = Words({
    0x240900A5, // addiu t1, zero, 0xA5 (CdReadSector)
    0x24040001, // addiu a0, zero, 1
    0x24050003, // addiu a1, zero, 3
    0x3C068002, // lui a2, 0x8002
    0x0C000028, // jal 0xA0
    0x00000000, // nop
    0x3C088002, // lui t0, 0x8002
    0x8D020000, // lw v0, 0(t0)
    0x08004008, // wait: j wait
    0x00000000, // nop
});

Bytes DiscWithSector3(std::uint8_t first) {
    Bytes cooked(6 * kCookedSectorSize, 0);
    cooked[3 * kCookedSectorSize] = first;
    return cooked;
}

} // namespace

TEST(Machine, ACopyRunsOnToTheSameEndAsTheRunFromThePowerOn) {
    const Bytes exe = StartupProgram("pal_hook");
    const RunRecord whole = Loaded(exe)->Run(RunLimits{});
    ASSERT_EQ(whole.end, RunEnd::DisplaySettled);
    // Pauses before the first instruction, inside a stretch between events, and late.
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4321},
                                   whole.instructions / 2, whole.instructions - 1}) {
        const std::string what = "paused at " + std::to_string(at);
        auto machine = Loaded(exe);
        machine->PauseAt(at);
        ASSERT_EQ(machine->Run(RunLimits{}).end, RunEnd::Paused) << what;
        EXPECT_EQ(machine->cpu().instructions(), at) << what;
        const Machine copy(*machine);
        // The paused machine goes on first: the copy must not share its state.
        ExpectSameRecord(machine->Run(RunLimits{}), whole, what + ", run on");
        machine.reset();
        Machine runOn(copy);
        ExpectSameRecord(runOn.Run(RunLimits{}), whole, what + ", its copy run on");
    }
}

TEST(Machine, ABudgetSpentAfterAPauseDescribesTheSameWait) {
    const Bytes exe = StartupProgram("never_displays");
    const RunLimits limits{20'000'000, 60};
    const RunRecord whole = Loaded(exe)->Run(limits);
    ASSERT_EQ(whole.end, RunEnd::BudgetSpent);
    auto machine = Loaded(exe);
    machine->PauseAt(12'345'678);
    ASSERT_EQ(machine->Run(limits).end, RunEnd::Paused);
    Machine copy(*machine);
    ExpectSameRecord(copy.Run(limits), whole, "copy");
}

TEST(Machine, ARamByteReadAsDataTripsTheWireBeforeTheLoad) {
    const Bytes exe = MakePsxExe(kChecksumsItself);
    const RunLimits limits{5000, 60};
    // The second byte of the word at 20h (the high byte of v1's value), not its first.
    constexpr std::uint32_t kWatched = kReadAsDataFirst + 1;
    Tripwire wire;
    wire.WatchRam(kWatched, 1);
    auto machine = Loaded(exe);
    const SharedStart shared = RunToTripwire(*machine, wire, limits);
    ASSERT_NE(shared.before, nullptr);
    // Three instructions set up, five a word: the ninth word's load is instruction 44.
    EXPECT_EQ(wire.trippedAt(), 44u);
    EXPECT_EQ(shared.before->cpu().instructions(), 43u);
    EXPECT_EQ(shared.before->cpu().pc(), kLoopLoad);
    EXPECT_EQ(shared.before->cpu().Reg(reg::t0), kReadAsDataFirst);

    // Run on as it is, and with the byte patched (v1 = 101h), as runs from the power-on.
    for (const std::uint8_t patched : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
        Bytes patchedExe = exe;
        patchedExe[kExeHeaderSize + 0x21] = patched;
        auto fromStart = Loaded(patchedExe);
        const RunRecord want = fromStart->Run(limits);
        Machine runOn(*shared.before);
        runOn.bus().Poke8(kWatched, patched);
        const std::string what = "byte " + std::to_string(patched);
        ExpectSameRecord(runOn.Run(limits), want, what);
        EXPECT_EQ(runOn.cpu().Reg(reg::v0), fromStart->cpu().Reg(reg::v0)) << what;
        EXPECT_EQ(runOn.cpu().Reg(reg::v1), patched * 0x100u + 1) << what;
    }
}

TEST(Machine, AFetchOfAWatchedByteTripsTheWireBeforeTheInstruction) {
    Tripwire wire;
    wire.WatchRam(0x80010004, 4); // the second instruction, fetched before the loop reads it
    auto machine = Loaded(MakePsxExe(kChecksumsItself));
    const SharedStart shared = RunToTripwire(*machine, wire, RunLimits{5000, 60});
    ASSERT_NE(shared.before, nullptr);
    EXPECT_EQ(wire.trippedAt(), 2u);
    EXPECT_EQ(shared.before->cpu().instructions(), 1u);
    EXPECT_EQ(shared.before->cpu().pc(), 0x80010004u);
    EXPECT_EQ(shared.before->cpu().Reg(reg::t0), 0x80010000u);
}

TEST(Machine, ADiscReadOfAWatchedSectorTripsTheWireBeforeTheCall) {
    const RunLimits limits{5000, 60};
    MemorySectorSource disc(DiscWithSector3(0x11), false, "disc");
    MemorySectorSource patchedDisc(DiscWithSector3(0x22), false, "patched disc");
    const Bytes exe = MakePsxExe(kReadsSector3);
    Tripwire wire;
    wire.WatchSector(3);
    auto machine = Loaded(exe, &disc);
    const SharedStart shared = RunToTripwire(*machine, wire, limits);
    ASSERT_NE(shared.before, nullptr);
    // The BIOS reads it in the trap at A0h, the seventh instruction.
    EXPECT_EQ(wire.trippedAt(), 7u);
    EXPECT_EQ(shared.before->cpu().instructions(), 6u);
    EXPECT_EQ(shared.before->cpu().pc(), 0x800000A0u);

    auto fromStart = Loaded(exe, &patchedDisc);
    const RunRecord want = fromStart->Run(limits);
    ASSERT_EQ(fromStart->cpu().Reg(reg::v0), 0x22u);
    Machine runOn(*shared.before);
    runOn.SetDisc(&patchedDisc);
    ExpectSameRecord(runOn.Run(limits), want, "patched disc");
    EXPECT_EQ(runOn.cpu().Reg(reg::v0), 0x22u);
}

TEST(Machine, AStartThatNeverTouchesAWatchedPlaceIsRunWhole) {
    const RunLimits limits{5000, 60};
    MemorySectorSource disc(DiscWithSector3(0x11), false, "disc");
    const Bytes exe = MakePsxExe(kReadsSector3);
    const RunRecord whole = Loaded(exe, &disc)->Run(limits);
    Tripwire wire;
    wire.WatchSector(4);
    wire.WatchRam(0x80030000, 16);
    auto machine = Loaded(exe, &disc);
    const SharedStart shared = RunToTripwire(*machine, wire, limits);
    EXPECT_EQ(shared.before, nullptr);
    EXPECT_FALSE(wire.tripped());
    ExpectSameRecord(shared.record, whole, "never tripped");
    EXPECT_EQ(shared.instructionsRun, whole.instructions);
}

TEST(Machine, TheRunToATripwireStopsWhenAskedTo) {
    class StopAtOnce : public RunObserver {
    public:
        bool StopRequested() override { return true; }
    };
    Tripwire wire;
    wire.WatchRam(0x80030000, 16);
    auto machine = Loaded(StartupProgram("never_displays"));
    StopAtOnce stop;
    const SharedStart shared = RunToTripwire(*machine, wire, RunLimits{}, &stop);
    EXPECT_EQ(shared.before, nullptr);
    EXPECT_EQ(shared.record.end, RunEnd::Stopped);
    EXPECT_LT(shared.record.instructions, RunLimits{}.instructionBudget);
}

TEST(Machine, ItsLargePartsLieIn2MbPiecesThatAreUsedAgainCleared) {
    // RAM, VRAM and ROM: whole 2 MB pieces on 2 MB boundaries, the size rounded up.
    using Part = LargeArray<std::uint8_t>;
    for (const std::size_t size : {std::size_t{1}, std::size_t{512} << 10, std::size_t{2} << 20,
                                   (std::size_t{2} << 20) + 1}) {
        SCOPED_TRACE(size);
        Part part(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(part.data()) % (std::size_t{2} << 20), 0u);
        std::fill(part.begin(), part.end(), 7); // all of it can be written
        EXPECT_EQ(part[size - 1], 7);
    }
    // A piece given back is handed to the next machine, which finds its part cleared, not the
    // bytes of the machine before.
    const std::uint8_t* before = nullptr;
    {
        Part ram(std::size_t{2} << 20);
        std::fill(ram.begin(), ram.end(), 0xA5);
        before = ram.data();
    }
    const Part next(std::size_t{2} << 20);
    EXPECT_EQ(next.data(), before);
    EXPECT_TRUE(std::all_of(next.begin(), next.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Machine, ACopyOfALargePartHoldsTheSameValuesInMemoryOfItsOwn) {
    LargeArray<std::uint16_t> vram(std::size_t{512} * 1024);
    for (std::size_t i = 0; i < vram.size(); ++i)
        vram[i] = static_cast<std::uint16_t>(i * 40503u);
    LargeArray<std::uint16_t> copy(vram);
    ASSERT_EQ(copy.size(), vram.size());
    EXPECT_NE(copy.data(), vram.data());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), vram.begin()));
    copy[7] ^= 1; // the copy's own
    EXPECT_EQ(vram[7], static_cast<std::uint16_t>(7 * 40503u));
    // Assigned and moved, the values go with it.
    LargeArray<std::uint16_t> other(16);
    other = vram;
    EXPECT_TRUE(std::equal(other.begin(), other.end(), vram.begin(), vram.end()));
    const LargeArray<std::uint16_t> moved(std::move(other));
    EXPECT_TRUE(std::equal(moved.begin(), moved.end(), vram.begin(), vram.end()));
}
