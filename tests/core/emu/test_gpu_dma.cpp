// The GPU through the bus and DMA: display lists walked through RAM, blocks to and from VRAM,
// lists that loop or run on and must end with a reason, and a real game's start drawing its
// display area.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disc/psx_exe.h"
#include "emu/dma.h"
#include "emu/machine.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;

namespace {

// The GPU's DMA channel (2) and the GPU ports.
constexpr std::uint32_t kGpuMadr = 0x1F8010A0;
constexpr std::uint32_t kGpuBcr = 0x1F8010A4;
constexpr std::uint32_t kGpuChcr = 0x1F8010A8;
constexpr std::uint32_t kGp0 = 0x1F801810;
constexpr std::uint32_t kGp1 = 0x1F801814;
// CHCR: start; linked list; block; from RAM to the device.
constexpr std::uint32_t kStart = 1u << 24;
constexpr std::uint32_t kLinkedList = 2u << 9;
constexpr std::uint32_t kBlocks = 1u << 9;
constexpr std::uint32_t kFromRam = 1u;

void Write(emu::Bus& bus, std::uint32_t port, std::uint32_t value) {
    EXPECT_TRUE(bus.Write(port, 4, value));
}

std::uint32_t Read(emu::Bus& bus, std::uint32_t port) {
    std::uint32_t value = 0;
    EXPECT_TRUE(bus.Read(port, 4, value));
    return value;
}

/// Puts words into RAM from `address` on.
void Poke(emu::Bus& bus, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t word : words) {
        bus.Poke32(0x80000000 | address, word);
        address += 4;
    }
}

std::uint16_t Pixel(const emu::Gpu& gpu, int x, int y) {
    return gpu.vram()[static_cast<std::size_t>(y) * emu::kVramWidth + x];
}

constexpr std::uint32_t Xy(int x, int y) {
    return (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x);
}

} // namespace

TEST(GpuDma, DisplayListIsWalkedThroughRamToItsEndMark) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    bus.gpu().SetDrawing(true);
    // Three nodes out of address order; the last one's next address has bit 23 set, which ends
    // the list whatever the rest says: a walk on to address 0 would fill a line in blue.
    Poke(bus, 0x3000, {0x02002000, 0xE3000000, 0xE4000000 | (511u << 10) | 1023u});
    Poke(bus, 0x2000, {0x03001000, 0x020000F8, Xy(0, 0), Xy(16, 1)}); // red fill, 16 x 1
    Poke(bus, 0x1000, {0x02800000, 0x6800F800, Xy(4, 4)});            // green 1x1 at (4,4)
    Poke(bus, 0x0000, {0x03FFFFFF, 0x02F80000, Xy(0, 8), Xy(16, 1)});
    Write(bus, kGpuMadr, 0x3000);
    Write(bus, kGpuChcr, kStart | kLinkedList | kFromRam);
    EXPECT_EQ(Read(bus, kGpuChcr) & kStart, 0u) << "done at once";
    const emu::Gpu& gpu = bus.gpu();
    EXPECT_EQ(Pixel(gpu, 15, 0), 0x001F);
    EXPECT_EQ(Pixel(gpu, 16, 0), 0);
    EXPECT_EQ(Pixel(gpu, 4, 4), 0x03E0);
    EXPECT_EQ(Pixel(gpu, 0, 8), 0) << "the walk stopped at the end mark";
    EXPECT_TRUE(gpu.transferCut().empty());
}

TEST(GpuDma, BlocksGoToVramAndComeBack) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    // 6 x 4 pixels: three blocks of four words.
    for (std::uint32_t i = 0; i < 12; ++i)
        bus.Poke32(0x80004000 + 4 * i, ((0x100 + 2 * i + 1) << 16) | (0x100 + 2 * i));
    Write(bus, kGp1, 0x04000002); // DMA to the GPU
    Write(bus, kGp0, 0xA0000000);
    Write(bus, kGp0, Xy(500, 300));
    Write(bus, kGp0, Xy(6, 4));
    Write(bus, kGpuMadr, 0x4000);
    Write(bus, kGpuBcr, (3u << 16) | 4u);
    Write(bus, kGpuChcr, kStart | kBlocks | kFromRam);
    EXPECT_EQ(Pixel(bus.gpu(), 500, 300), 0x100);
    EXPECT_EQ(Pixel(bus.gpu(), 505, 300), 0x105);
    EXPECT_EQ(Pixel(bus.gpu(), 500, 301), 0x106);
    EXPECT_EQ(Pixel(bus.gpu(), 505, 303), 0x117);

    Write(bus, kGp1, 0x04000003); // DMA from the GPU
    Write(bus, kGp0, 0xC0000000);
    Write(bus, kGp0, Xy(500, 300));
    Write(bus, kGp0, Xy(6, 4));
    EXPECT_NE(Read(bus, kGp1) & (1u << 25), 0u) << "DMA requested: VRAM waits to be read";
    Write(bus, kGpuMadr, 0x8000);
    Write(bus, kGpuBcr, (2u << 16) | 6u);
    Write(bus, kGpuChcr, kStart | kBlocks);
    for (std::uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(bus.Peek32(0x80008000 + 4 * i), bus.Peek32(0x80004000 + 4 * i)) << i;
    EXPECT_EQ(Read(bus, kGp1) & (1u << 27), 0u) << "all read";
}

TEST(GpuDma, ListsThatLoopOrRunOnEndWithAReason) {
    struct Case {
        const char* name;
        std::initializer_list<std::uint32_t> list; // at 0x1000
        const char* reason;
    };
    const Case cases[] = {
        {"an empty node pointing at itself", {0x00001000}, "loops or has no end"},
        {"two nodes pointing at each other", {0x01001008, 0, 0x01001000, 0}, "loops or has no end"},
        // A looping list that draws the largest triangle spends the frame's work first.
        {"a loop drawing large triangles",
         {0x05001000, 0xE4000000 | (511u << 10) | 1023u, 0x20FFFFFF, Xy(0, 0), Xy(1023, 0),
          Xy(0, 511)},
         "the frame's GPU work was spent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::Machine machine(nullptr);
        emu::Bus& bus = machine.bus();
        bus.gpu().SetDrawing(true);
        Poke(bus, 0x1000, c.list);
        Write(bus, kGpuMadr, 0x1000);
        Write(bus, kGpuChcr, kStart | kLinkedList | kFromRam);
        EXPECT_EQ(Read(bus, kGpuChcr) & kStart, 0u);
        const emu::Gpu& gpu = bus.gpu();
        EXPECT_NE(gpu.transferCut().find(c.reason), std::string::npos) << gpu.transferCut();
        EXPECT_NE(gpu.transferCut().find("0x00001000"), std::string::npos) << gpu.transferCut();
        EXPECT_EQ(gpu.counters().transfersCut, 1u);
        EXPECT_LE(gpu.counters().words, emu::Dma::kTransferWordLimit);
    }
}

TEST(GpuDma, HugeBlockToTheGpuIsCut) {
    emu::Machine machine(nullptr);
    emu::Bus& bus = machine.bus();
    Write(bus, kGpuMadr, 0);
    Write(bus, kGpuBcr, 0xFFFFFFFF); // 65535 blocks of 65535 words
    Write(bus, kGpuChcr, kStart | kBlocks | kFromRam);
    EXPECT_NE(bus.gpu().transferCut().find("was cut after"), std::string::npos)
        << bus.gpu().transferCut();
    EXPECT_LE(bus.gpu().counters().words, emu::Dma::kTransferWordLimit);
}

TEST(GpuDma, RunRecordSaysWhyATransferWasCut) {
    // A program that starts a looping display list and spins: the run's record carries the cut.
    emu::Machine machine(nullptr);
    Bytes exe(kExeHeaderSize, 0);
    std::copy_n("PS-X EXE", 8, exe.begin());
    const std::uint32_t header[] = {0x80010000, 0, 0x80010000, 0x40};
    std::memcpy(exe.data() + 0x10, header, sizeof header);
    const std::uint32_t code[] = {
        0x3C081F80, // lui  t0, 0x1F80
        0x3C090010, // lui  t1, 0x0010
        0xAD0910A0, // sw   t1, 0x10A0(t0)   MADR
        0x3C0A0100, // lui  t2, 0x0100
        0x354A0401, // ori  t2, t2, 0x0401   start, linked list, from RAM
        0xAD0A10A8, // sw   t2, 0x10A8(t0)   CHCR
        0x1000FFFF, // b    .
        0x00000000, // nop
    };
    exe.resize(kExeHeaderSize + 0x40, 0);
    std::memcpy(exe.data() + kExeHeaderSize, code, sizeof code);
    const ExeHeaderResult read = ReadExeHeader(exe);
    ASSERT_TRUE(read.header);
    machine.Load(exe, *read.header);
    machine.bus().Poke32(0x80100000, 0x00100000); // the list: one node pointing at itself
    emu::RunLimits limits;
    limits.instructionBudget = 100'000;
    const emu::RunRecord record = machine.Run(limits);
    EXPECT_NE(record.gpuTransferCut.find("loops or has no end"), std::string::npos)
        << record.gpuTransferCut;
    EXPECT_EQ(record.gpu.transfersCut, 1u);
}

TEST(GpuDma, GameStartDrawsItsDisplayArea) {
    // A homebrew start that clears its screen with a fill and writes a greeting with textured
    // sprites from a font it uploads: the fill is there without drawing, the text only with it.
    KESTRIN_REQUIRE_FIXTURE(path, "cotordo_template.exe");
    const Bytes exe = ReadFile(path);
    const ExeHeaderResult read = ReadExeHeader(exe);
    ASSERT_TRUE(read.header);
    std::vector<std::uint16_t> shown[2];
    for (bool drawing : {false, true}) {
        emu::Machine machine(nullptr);
        machine.Load(exe, *read.header);
        machine.bus().gpu().SetDrawing(drawing);
        const emu::RunRecord record = machine.Run(emu::RunLimits{});
        EXPECT_EQ(record.end, emu::RunEnd::DisplaySettled);
        EXPECT_EQ(record.gpu.primitivesDrawn > 0, drawing);
        const emu::Gpu& gpu = machine.bus().gpu();
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < record.display.width(); ++x)
                shown[drawing].push_back(
                    Pixel(gpu, (gpu.displayAreaX() + x) & 1023, (gpu.displayAreaY() + y) & 511));
    }
    const auto lit = [](const std::vector<std::uint16_t>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(), [](std::uint16_t p) { return p != 0; });
    };
    EXPECT_EQ(lit(shown[0]), static_cast<std::ptrdiff_t>(shown[0].size())) << "filled";
    std::ptrdiff_t drawn = 0;
    for (std::size_t i = 0; i < shown[0].size(); ++i)
        drawn += shown[0][i] != shown[1][i];
    EXPECT_GT(drawn, 100) << "pixels the sprites changed";
}
