// The hardware start-up code talks to, through the CPU's own port accesses: DMA (the ordering
// table clear writes its list), the GPU's status, version and display control port, the SPU's
// mirrored status, the root counters, and the CD-ROM controller answering from an image's
// sectors or as a drive without a disc.
#include <gtest/gtest.h>

#include "emu/machine.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;
using emu::CdromCommand;
using emu::Op;
namespace reg = emu::reg;

namespace {

std::uint32_t Read(emu::Bus& bus, std::uint32_t port, int size = 4) {
    std::uint32_t value = 0;
    EXPECT_TRUE(bus.Read(port, size, value));
    return value;
}

void Write(emu::Bus& bus, std::uint32_t port, std::uint32_t value, int size = 4) {
    EXPECT_TRUE(bus.Write(port, size, value));
}

/// Runs the machine's clock on by `instructions` (the CPU spins on a branch to itself).
void Wait(emu::Machine& machine, std::uint64_t instructions) {
    machine.bus().Poke32(0x80010000, IType(Op::Beq, reg::zero, reg::zero, -1)); // b .
    machine.bus().Poke32(0x80010004, 0);
    machine.cpu().JumpTo(0x80010000);
    const std::uint64_t until = machine.cpu().instructions() + instructions;
    while (machine.cpu().instructions() < until) {
        machine.cpu().Run(std::min(until, machine.cpu().instructions() + 1000));
        machine.bus().Tick();
    }
}

/// Sends a CD-ROM command with its parameters and waits for the first answer.
std::vector<std::uint8_t> CdCommand(emu::Machine& machine, CdromCommand command,
                                    std::vector<std::uint8_t> parameters, std::uint8_t* interrupt) {
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F801800, 0, 1);
    for (std::uint8_t p : parameters)
        Write(bus, 0x1F801802, p, 1);
    Write(bus, 0x1F801801, static_cast<std::uint8_t>(command), 1);
    Wait(machine, 30000);
    Write(bus, 0x1F801800, 1, 1);
    *interrupt = static_cast<std::uint8_t>(Read(bus, 0x1F801803, 1) & 7);
    std::vector<std::uint8_t> response;
    while (Read(bus, 0x1F801800, 1) & 0x20)
        response.push_back(static_cast<std::uint8_t>(Read(bus, 0x1F801801, 1)));
    Write(bus, 0x1F801803, 0x1F, 1); // acknowledge
    Write(bus, 0x1F801800, 0, 1);
    return response;
}

} // namespace

TEST(Hardware, OrderingTableClearWritesItsList) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F8010E0, 0x00020010); // MADR: the last entry
    Write(bus, 0x1F8010E4, 5);          // BCR: five entries
    Write(bus, 0x1F8010E8, 0x11000002); // CHCR: start, backwards
    EXPECT_EQ(Read(bus, 0x1F8010E8) & (1u << 24), 0u) << "done at once";
    EXPECT_EQ(bus.Peek32(0x80020010), 0x0002000Cu);
    EXPECT_EQ(bus.Peek32(0x8002000C), 0x00020008u);
    EXPECT_EQ(bus.Peek32(0x80020004), 0x00020000u);
    EXPECT_EQ(bus.Peek32(0x80020000), 0x00FFFFFFu) << "the first entry ends the list";
}

TEST(Hardware, GpuAnswersItsVersionAndStatus) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F801814, 0x10000007);
    EXPECT_EQ(Read(bus, 0x1F801810), 2u);
    const std::uint32_t reset = Read(bus, 0x1F801814);
    EXPECT_EQ(reset & 0x1C000000, 0x14000000u)
        << "ready for commands and DMA; no VRAM to read before a VRAM-to-CPU transfer";
    EXPECT_NE(reset & (1u << 23), 0u) << "display off";
    Write(bus, 0x1F801814, 0x08000009); // PAL, 320 wide
    Write(bus, 0x1F801814, 0x03000000); // display on
    const std::uint32_t status = Read(bus, 0x1F801814);
    EXPECT_NE(status & (1u << 20), 0u) << "PAL";
    EXPECT_EQ((status >> 17) & 3, 1u) << "320 wide";
    EXPECT_EQ(status & (1u << 23), 0u) << "display on";
    // Without interlace the odd-line bit follows the line being drawn: it changes over a frame.
    bool seenOdd = false;
    bool seenEven = false;
    for (int i = 0; i < 20; ++i) {
        Wait(machine, 700);
        (Read(bus, 0x1F801814) >> 31 ? seenOdd : seenEven) = true;
    }
    EXPECT_TRUE(seenOdd && seenEven);
}

TEST(Hardware, SpuStatusMirrorsItsControl) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F801DAA, 0xC03F, 2);
    EXPECT_EQ(Read(bus, 0x1F801DAE, 2), 0x3Fu);
    Write(bus, 0x1F801DAA, 0xC001, 2);
    EXPECT_EQ(Read(bus, 0x1F801DAE, 2), 0x01u);
}

TEST(Hardware, VblankAndCounterTargetRaiseTheirInterrupts) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F801124, 0x0258); // counter 2: clock / 8, reset and IRQ at target, repeat
    Write(bus, 0x1F801128, 1000);
    Wait(machine, 10000); // 20000 clocks: the target passed
    EXPECT_NE(bus.interruptStatus() & (1u << 6), 0u);
    EXPECT_EQ(bus.interruptStatus() & 1u, 0u) << "no VBlank yet";
    Wait(machine, 300000);
    EXPECT_NE(bus.interruptStatus() & 1u, 0u);
    Write(bus, 0x1F801070, ~1u);
    EXPECT_EQ(bus.interruptStatus() & 1u, 0u) << "acknowledged";
}

TEST(Hardware, CdromReadsTheImagesSectors) {
    Bytes cooked(20 * 2048, 0);
    for (std::size_t i = 0; i < 2048; ++i)
        cooked[17 * 2048 + i] = static_cast<std::uint8_t>(i * 7);
    emu::MemorySectorSource disc(cooked, false, "disc.iso");
    emu::Machine machine(&disc);
    std::uint8_t interrupt = 0;
    EXPECT_EQ(CdCommand(machine, CdromCommand::Test, {0x20}, &interrupt).size(), 4u)
        << "the version";
    EXPECT_EQ(interrupt, 3);
    CdCommand(machine, CdromCommand::Setmode, {0x80}, &interrupt); // double speed, data only
    EXPECT_EQ(interrupt, 3);
    CdCommand(machine, CdromCommand::Setloc, {0x00, 0x02, 0x17},
              &interrupt); // 00:02:17 = sector 17
    EXPECT_EQ(interrupt, 3);
    CdCommand(machine, CdromCommand::ReadN, {}, &interrupt);
    EXPECT_EQ(interrupt, 3);
    Wait(machine, 150000); // a sector at double speed
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F801800, 1, 1);
    EXPECT_EQ(Read(bus, 0x1F801803, 1) & 7, 1u) << "INT1: data ready";
    Write(bus, 0x1F801800, 0, 1);
    Write(bus, 0x1F801803, 0x80, 1); // want data
    // DMA channel 3 moves the sector into RAM.
    Write(bus, 0x1F8010B0, 0x00030000);
    Write(bus, 0x1F8010B4, 0x00010200); // 512 words
    Write(bus, 0x1F8010B8, 0x11000000);
    for (std::uint32_t i = 0; i < 2048; ++i)
        ASSERT_EQ(bus.Peek8(0x80030000 + i), static_cast<std::uint8_t>(i * 7)) << i;
}

TEST(Hardware, WithoutADiscTheDriveSaysSo) {
    emu::Machine machine(nullptr);
    std::uint8_t interrupt = 0;
    const auto status = CdCommand(machine, CdromCommand::Getstat, {}, &interrupt);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0] & 0x10, 0) << "shell open";
    CdCommand(machine, CdromCommand::GetID, {}, &interrupt); // acknowledged, then no disc
    Wait(machine, 100000);
    emu::Bus& bus = machine.bus();
    Write(bus, 0x1F801800, 1, 1);
    EXPECT_EQ(Read(bus, 0x1F801803, 1) & 7, 5u) << "INT5: no disc";
    CdCommand(machine, CdromCommand::ReadN, {}, &interrupt);
    EXPECT_EQ(interrupt, 5) << "a read is refused";
}
