// The geometry engine (emu/gte.cpp): every command over many random register sets against the
// plain model in gte_reference.cpp, register read and write rules, cases worked by hand from the
// hardware documentation, and the engine driven by the CPU's COP2 instructions.
#include <random>

#include <gtest/gtest.h>

#include "emu/gte.h"
#include "emu/machine.h"
#include "tests/core/emu/gte_reference.h"

using namespace kestrin;
using namespace kestrin::test;
using emu::CopOp;
using emu::Exception;
using emu::Gte;
using emu::Op;
using emu::Special;
namespace reg = emu::reg;
namespace d = emu::gte_data;
namespace c = emu::gte_control;

namespace {

constexpr std::uint32_t kSf = 1u << 19;
constexpr std::uint32_t kLm = 1u << 10;

/// A register word of one of four shapes, so that the sums stay in range as often as they
/// saturate: any 32 bits; two halves near the 1.0 (1000h) of the matrices; two small halves;
/// a small signed word.
std::uint32_t RandomWord(std::mt19937& random) {
    const std::uint32_t word = random();
    auto half = [](std::uint32_t bits, std::uint32_t mask) {
        const std::int32_t magnitude = static_cast<std::int32_t>(bits & mask);
        return static_cast<std::uint32_t>((bits & 0x8000) ? -magnitude : magnitude) & 0xFFFF;
    };
    switch (random() % 4) {
    case 0:
        return word;
    case 1:
        return (half(word >> 16, 0x1FFF) << 16) | half(word, 0x1FFF);
    case 2:
        return (half(word >> 16, 0xFF) << 16) | half(word, 0xFF);
    default: {
        const std::int32_t small = static_cast<std::int32_t>(word & 0x3FFFF);
        return static_cast<std::uint32_t>((word & 0x80000000) ? -small : small);
    }
    }
}

/// Registers as a game sets them: matrices within +-1.0, vertices and offsets of screen
/// size, points in front of the camera, colours of 8 bits; the commands mostly stay in range.
GteRegisters RealisticRegisters(std::mt19937& random) {
    auto in = [&random](std::int32_t low, std::int32_t high) {
        return static_cast<std::uint32_t>(
            low + static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(high - low + 1)));
    };
    auto pair = [&in](std::int32_t low, std::int32_t high) {
        return (in(low, high) << 16) | (in(low, high) & 0xFFFF);
    };
    GteRegisters w{};
    for (int i = 0; i < 3; ++i) {
        w[static_cast<std::size_t>(d::VXY0 + 2 * i)] = pair(-0x400, 0x400);
        w[static_cast<std::size_t>(d::VZ0 + 2 * i)] = in(-0x400, 0x400);
    }
    w[d::RGBC] = random();
    w[d::OTZ] = in(0, 0xFFFF);
    w[d::IR0] = in(0, 0x1000);
    for (int i = d::IR1; i <= d::IR3; ++i)
        w[static_cast<std::size_t>(i)] = in(-0x1000, 0x1000);
    for (int i = d::SXY0; i <= d::SXY2; ++i)
        w[static_cast<std::size_t>(i)] = pair(-0x400, 0x3FF);
    for (int i = d::SZ0; i <= d::SZ3; ++i)
        w[static_cast<std::size_t>(i)] = in(0, 0xFFFF);
    for (int i = d::RGB0; i <= d::RES1; ++i)
        w[static_cast<std::size_t>(i)] = random();
    for (int i = d::MAC0; i <= d::MAC3; ++i)
        w[static_cast<std::size_t>(i)] = in(-0x4000, 0x4000);
    w[d::LZCS] = random();
    for (int base : {c::RT, c::LLM, c::LCM}) {
        for (int i = 0; i < 4; ++i)
            w[static_cast<std::size_t>(32 + base + i)] = pair(-0x1000, 0x1000);
        w[static_cast<std::size_t>(32 + base + 4)] = in(-0x1000, 0x1000);
    }
    w[32 + c::TRX] = in(-0x400, 0x400);
    w[32 + c::TRY] = in(-0x400, 0x400);
    w[32 + c::TRZ] = in(0x800, 0x4000);
    for (int i = 0; i < 3; ++i) {
        w[static_cast<std::size_t>(32 + c::RBK + i)] = in(0, 0x800);
        w[static_cast<std::size_t>(32 + c::RFC + i)] = in(0, 0xFF0);
    }
    w[32 + c::OFX] = in(0, 320) << 16;
    w[32 + c::OFY] = in(0, 240) << 16;
    w[32 + c::H] = in(200, 1000);
    w[32 + c::DQA] = in(-0x100, 0x100);
    w[32 + c::DQB] = in(0, 0x1000000);
    w[32 + c::ZSF3] = in(0, 0x555);
    w[32 + c::ZSF4] = in(0, 0x400);
    return w;
}

bool WrittenByTheTable(int index) {
    return index != d::SXYP && index != d::IRGB && index != d::ORGB && index != d::LZCR;
}

GteRegisters ReadAll(const Gte& gte) {
    GteRegisters out{};
    for (int i = 0; i < 32; ++i) {
        out[static_cast<std::size_t>(i)] = gte.ReadData(i);
        out[static_cast<std::size_t>(32 + i)] = gte.ReadControl(i);
    }
    return out;
}

void WriteAll(Gte& gte, const GteRegisters& written) {
    for (int i = 0; i < 32; ++i)
        if (WrittenByTheTable(i))
            gte.WriteData(i, written[static_cast<std::size_t>(i)]);
    for (int i = 0; i < 32; ++i)
        gte.WriteControl(i, written[static_cast<std::size_t>(32 + i)]);
}

/// The registers after running `command` on a fresh engine given `written` (see WriteAll).
GteRegisters RunCommand(const GteRegisters& written, std::uint32_t command) {
    Gte gte;
    WriteAll(gte, written);
    gte.Execute(command);
    return ReadAll(gte);
}

std::string RegisterName(std::size_t index) {
    return (index < 32 ? "data " : "control ") + std::to_string(index % 32);
}

std::uint32_t Pair(std::int16_t low, std::int16_t high) {
    return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
           static_cast<std::uint16_t>(low);
}

} // namespace

// Every command with sf and lm both ways (MVMVA with every matrix, vector and translation),
// numbers that name no command, and the ignored bits 20..24 set at random: all 64 registers,
// FLAG included, as the reference model computes them. Half the rounds take registers as a
// game sets them, half any values, which mostly saturate.
TEST(Gte, EveryCommandAgreesWithTheReferenceOnRandomRegisters) {
    struct Variant {
        const char* name;
        std::uint32_t number;
    };
    const Variant commands[] = {
        {"RTPS", 0x01},     {"RTPT", 0x30},  {"NCLIP", 0x06},    {"OP", 0x0C},
        {"DPCS", 0x10},     {"INTPL", 0x11}, {"NCDS", 0x13},     {"CDP", 0x14},
        {"NCDT", 0x16},     {"NCCS", 0x1B},  {"CC", 0x1C},       {"NCS", 0x1E},
        {"NCT", 0x20},      {"SQR", 0x28},   {"DCPL", 0x29},     {"DPCT", 0x2A},
        {"AVSZ3", 0x2D},    {"AVSZ4", 0x2E}, {"GPF", 0x3D},      {"GPL", 0x3E},
        {"NCCT", 0x3F},     {"MVMVA", 0x12}, {"none 00h", 0x00}, {"none 02h", 0x02},
        {"none 3Ch", 0x3C},
    };
    std::mt19937 random(20261218);
    int compared = 0;
    for (const Variant& command : commands) {
        const bool mvmva = command.number == 0x12;
        for (std::uint32_t selection = 0; selection < (mvmva ? 64u : 1u); ++selection) {
            for (std::uint32_t sfLm = 0; sfLm < 4; ++sfLm) {
                const int rounds = mvmva ? 40 : 300;
                for (int round = 0; round < rounds; ++round) {
                    GteRegisters written{};
                    if (round % 2)
                        written = RealisticRegisters(random);
                    else
                        for (std::uint32_t& word : written)
                            word = RandomWord(random);
                    const std::uint32_t word = command.number | (selection << 13) |
                                               ((sfLm & 1) ? kSf : 0) | ((sfLm & 2) ? kLm : 0) |
                                               ((random() & 0x1F) << 20);
                    const GteRegisters expected = ReferenceGte(written, word);
                    const GteRegisters actual = RunCommand(written, word);
                    ++compared;
                    bool same = true;
                    for (std::size_t i = 0; i < 64; ++i) {
                        if (expected[i] == actual[i])
                            continue;
                        ADD_FAILURE()
                            << command.name << " (command " << std::hex << word << ", round "
                            << std::dec << round << "): " << RegisterName(i) << " is " << std::hex
                            << actual[i] << ", the reference says " << expected[i];
                        same = false;
                    }
                    if (!same)
                        return;
                }
            }
        }
    }
    EXPECT_GT(compared, 0);
}

// The reciprocal table the engine generates is the one the documentation lists, and its
// division agrees with the reference's over a sweep of H and SZ3.
TEST(Gte, PerspectiveDivisionFollowsTheDocumentedTable) {
    EXPECT_EQ(emu::GteReciprocalTable(), kDocumentedReciprocals);
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t h = random() & 0xFFFF;
        const std::uint32_t sz3 = (i & 1) ? random() & 0xFFFF : random() & 0xFF;
        bool overflow = false, expectedOverflow = false;
        const std::uint32_t quotient = emu::GteDivide(h, sz3, overflow);
        ASSERT_EQ(quotient, ReferenceDivide(h, sz3, expectedOverflow)) << h << " / " << sz3;
        ASSERT_EQ(overflow, expectedOverflow) << h << " / " << sz3;
    }
}

// Division cases from the documentation, in 1.16 fixed point.
TEST(Gte, PerspectiveDivisionHandCases) {
    struct Case {
        std::uint32_t h, sz3, quotient;
        bool overflow;
    };
    const Case cases[] = {
        // 500/1000: z = 6, n = 32000, d = FA00h, table[(FA00h-7FC0h)>>7 = 244] = 05h, u = 106h,
        // d = (2000080h - FA00h*106h) >> 8 = 65572, d = (80h + 65572*106h) >> 8 = 67109,
        // (32000*67109 + 8000h) >> 16 = 32768: one half.
        {500, 1000, 0x8000, false},
        // 1/1 uses the biggest multiplier, d = 20000h: exactly one.
        {1, 1, 0x10000, false},
        {0, 1, 0, false},
        // These come out as 20000h and are limited to 1FFFFh without the overflow flag.
        {0xFE3F, 0x7F20, 0x1FFFF, false},
        {0xF015, 0x780B, 0x1FFFF, false},
        // H >= 2 * SZ3, SZ3 = 0: the near plane, 1FFFFh and the flag.
        {0x100, 0x80, 0x1FFFF, true},
        {0, 0, 0x1FFFF, true},
        {0xFFFF, 0x7FFF, 0x1FFFF, true},
    };
    for (const Case& c : cases) {
        bool overflow = !c.overflow;
        EXPECT_EQ(emu::GteDivide(c.h, c.sz3, overflow), c.quotient) << c.h << " / " << c.sz3;
        EXPECT_EQ(overflow, c.overflow) << c.h << " / " << c.sz3;
    }
}

// How each kind of register keeps and returns what is written to it.
TEST(Gte, RegistersKeepWhatTheirWidthAndRulesAllow) {
    struct Case {
        const char* name;
        bool control;
        int index;
        std::uint32_t written, read;
    };
    const Case cases[] = {
        {"VZ0, signed 16 bits (12008900h reads FFFF8900h)", false, d::VZ0, 0x12008900, 0xFFFF8900},
        {"IR2, signed 16 bits", false, d::IR2, 0x00017FFF, 0x00007FFF},
        {"VXY1, two halves", false, d::VXY1, 0x80017FFF, 0x80017FFF},
        {"OTZ, unsigned 16 bits", false, d::OTZ, 0x12348900, 0x00008900},
        {"SZ2, unsigned 16 bits", false, d::SZ2, 0xFFFFFFFF, 0x0000FFFF},
        {"RES1, all 32 bits", false, d::RES1, 0xDEADBEEF, 0xDEADBEEF},
        {"MAC2, all 32 bits", false, d::MAC2, 0x80000001, 0x80000001},
        {"RT33, signed 16 bits", true, c::RT33, 0x0001FFFF, 0xFFFFFFFF},
        {"TRY, all 32 bits", true, c::TRY, 0x87654321, 0x87654321},
        {"LB3, signed 16 bits", true, c::LB3, 0x12345678, 0x00005678},
        {"H, unsigned but read sign-extended", true, c::H, 0x00008000, 0xFFFF8000},
        {"H below 8000h", true, c::H, 0x12340001, 0x00000001},
        {"DQA, signed 16 bits", true, c::DQA, 0x0000FF00, 0xFFFFFF00},
        {"DQB, all 32 bits", true, c::DQB, 0x01000000, 0x01000000},
        {"ZSF4, signed 16 bits", true, c::ZSF4, 0xFFFF0400, 0x00000400},
        {"OFX, all 32 bits", true, c::OFX, 0xFF600000, 0xFF600000},
        {"FLAG keeps bits 12..30", true, c::FLAG, 0x7FFFFFFF, 0xFFFFF000},
        {"FLAG: IR0's bit is not summed in bit 31", true, c::FLAG, 0x00001000, 0x00001000},
        {"FLAG: SY2's bit is", true, c::FLAG, 0x00002000, 0x80002000},
        {"FLAG: colour B's bit is not", true, c::FLAG, 0x00080000, 0x00080000},
        {"FLAG: IR2's bit is", true, c::FLAG, 0x00800000, 0x80800000},
        {"FLAG: bit 31 is not written", true, c::FLAG, 0x80000000, 0x00000000},
    };
    for (const Case& k : cases) {
        Gte gte;
        if (k.control)
            gte.WriteControl(k.index, k.written);
        else
            gte.WriteData(k.index, k.written);
        EXPECT_EQ(k.control ? gte.ReadControl(k.index) : gte.ReadData(k.index), k.read) << k.name;
    }
}

TEST(Gte, WritingSxypMovesTheScreenFifo) {
    Gte gte;
    gte.WriteData(d::SXY0, 0x00010001);
    gte.WriteData(d::SXY1, 0x00020002);
    gte.WriteData(d::SXY2, 0x00030003);
    EXPECT_EQ(gte.ReadData(d::SXY0), 0x00010001u) << "writing SXY2 moves nothing";
    EXPECT_EQ(gte.ReadData(d::SXYP), 0x00030003u) << "SXYP reads SXY2";
    gte.WriteData(d::SXYP, 0xFFFC0004);
    EXPECT_EQ(gte.ReadData(d::SXY0), 0x00020002u);
    EXPECT_EQ(gte.ReadData(d::SXY1), 0x00030003u);
    EXPECT_EQ(gte.ReadData(d::SXY2), 0xFFFC0004u);
    EXPECT_EQ(gte.ReadData(d::SXYP), 0xFFFC0004u);
}

TEST(Gte, IrgbAndOrgbConvertBetweenIrAndFifteenBitColour) {
    Gte gte;
    // 1234h: red 14h, green 11h, blue 04h, each times 80h into IR1..IR3.
    gte.WriteData(d::IRGB, 0xFFFF1234);
    EXPECT_EQ(gte.ReadData(d::IR1), 0x0A00u);
    EXPECT_EQ(gte.ReadData(d::IR2), 0x0880u);
    EXPECT_EQ(gte.ReadData(d::IR3), 0x0200u);
    EXPECT_EQ(gte.ReadData(d::IRGB), 0x1234u);
    EXPECT_EQ(gte.ReadData(d::ORGB), 0x1234u);

    // IR / 80h limited to 0..1Fh: negative is 0, 0F80h and above 1Fh, 0F7Fh 1Eh.
    gte.WriteData(d::IR1, 0xFFFF);
    gte.WriteData(d::IR2, 0x7FFF);
    gte.WriteData(d::IR3, 0x0F7F);
    EXPECT_EQ(gte.ReadData(d::ORGB), (0x1Eu << 10) | (0x1Fu << 5) | 0x00u);
    gte.WriteData(d::ORGB, 0x7FFF);
    EXPECT_EQ(gte.ReadData(d::IR1), 0xFFFFFFFFu) << "ORGB is read-only";
}

TEST(Gte, LzcrCountsTheLeadingBitsEqualToTheSign) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x00000000, 32}, {0xFFFFFFFF, 32}, {0x00000001, 31}, {0x80000000, 1},
        {0x40000000, 1},  {0x0000FFFF, 16}, {0xFFFF0000, 16}, {0xFFFE0000, 15},
    };
    for (const auto& [source, count] : cases) {
        Gte gte;
        gte.WriteData(d::LZCS, source);
        gte.WriteData(d::LZCR, 7); // read-only
        EXPECT_EQ(gte.ReadData(d::LZCS), source);
        EXPECT_EQ(gte.ReadData(d::LZCR), count) << std::hex << source;
    }
}

// RTPS of V0 = (100, -50, 0) with RT = identity (1000h = 1.0), TR = (0, 0, 1000), H = 500,
// OFX = 160.0, OFY = 120.0 (16.16), DQA = -1.0 (-100h, 8.8), DQB = 1.0 (1000000h, 8.24), sf=1:
//   MAC = IR = (100, -50, 1000), SZ3 = 1000
//   H/SZ3 = 500/1000 = 8000h (0.5)
//   SX2 = (8000h * 100 + 160 << 16) >> 16 = 50 + 160 = 210
//   SY2 = (8000h * -50 + 120 << 16) >> 16 = -25 + 120 = 95
//   MAC0 = 8000h * -100h + 1000000h = 800000h, IR0 = 800000h >> 12 = 800h (0.5)
// Moved to TRZ = 200, SZ3 = 200 is at the near plane (500 >= 2 * 200): H/SZ3 = 1FFFFh with
// FLAG bit 17, SX2 = (1FFFFh * 100 + A00000h) >> 16 = 359, SY2 = (1FFFFh * -50 + 780000h) >> 16
// = 20, MAC0 = 1FFFFh * -100h + 1000000h = -FFFF00h, whose >> 12 (-1000h) saturates IR0 to 0
// with bit 12.
TEST(Gte, RtpsProjectsAKnownVertex) {
    struct Case {
        const char* name;
        std::uint32_t trz;
        std::uint32_t sxy2, sz3, ir0, mac0, flag;
    };
    const Case cases[] = {
        {"in front", 1000, Pair(210, 95), 1000, 0x800, 0x00800000, 0},
        {"at the near plane", 200, Pair(359, 20), 200, 0, static_cast<std::uint32_t>(-0xFFFF00),
         0x80021000},
    };
    for (const Case& k : cases) {
        Gte gte;
        gte.WriteData(d::VXY0, Pair(100, -50));
        gte.WriteData(d::VZ0, 0);
        gte.WriteData(d::SXY2, 0x00070007);
        gte.WriteData(d::SZ3, 0x1234);
        gte.WriteControl(c::RT + 0, Pair(0x1000, 0));
        gte.WriteControl(c::RT + 2, Pair(0x1000, 0));
        gte.WriteControl(c::RT33, 0x1000);
        gte.WriteControl(c::TRZ, k.trz);
        gte.WriteControl(c::H, 500);
        gte.WriteControl(c::OFX, 160 << 16);
        gte.WriteControl(c::OFY, 120 << 16);
        gte.WriteControl(c::DQA, static_cast<std::uint32_t>(-0x100));
        gte.WriteControl(c::DQB, 0x1000000);
        gte.Execute(0x0180001); // RTPS, sf=1
        EXPECT_EQ(gte.ReadData(d::SXY2), k.sxy2) << k.name;
        EXPECT_EQ(gte.ReadData(d::SXY1), 0x00070007u) << k.name << ": the FIFO moved on";
        EXPECT_EQ(gte.ReadData(d::SZ3), k.sz3) << k.name;
        EXPECT_EQ(gte.ReadData(d::SZ2), 0x1234u) << k.name;
        EXPECT_EQ(gte.ReadData(d::IR1), 100u) << k.name;
        EXPECT_EQ(gte.ReadData(d::IR2), static_cast<std::uint32_t>(-50)) << k.name;
        EXPECT_EQ(gte.ReadData(d::IR3), k.sz3) << k.name;
        EXPECT_EQ(gte.ReadData(d::MAC0), k.mac0) << k.name;
        EXPECT_EQ(gte.ReadData(d::IR0), k.ir0) << k.name;
        EXPECT_EQ(gte.ReadControl(c::FLAG), k.flag) << k.name;
    }
}

// SX2 and SY2 are limited to -400h..3FFh: with V0 = 0 and TR = (0, 0, 1000) the projected point
// is the screen offset itself, so OFX and OFY put it on each side of the limits.
TEST(Gte, RtpsLimitsTheScreenPoint) {
    struct Case {
        std::int32_t ofx, ofy;
        std::uint32_t sxy2, flag;
    };
    const Case cases[] = {
        {0x3FF, -0x400, Pair(0x3FF, -0x400), 0},
        {0x400, -0x401, Pair(0x3FF, -0x400), 0x80006000}, // SX2 (bit 14), SY2 (bit 13)
        {-0x401, 0x400, Pair(-0x400, 0x3FF), 0x80006000},
    };
    for (const Case& k : cases) {
        Gte gte;
        gte.WriteControl(c::TRZ, 1000);
        gte.WriteControl(c::H, 500);
        gte.WriteControl(c::OFX, static_cast<std::uint32_t>(k.ofx) << 16);
        gte.WriteControl(c::OFY, static_cast<std::uint32_t>(k.ofy) << 16);
        gte.Execute(0x0180001);
        EXPECT_EQ(gte.ReadData(d::SXY2), k.sxy2) << k.ofx << ", " << k.ofy;
        EXPECT_EQ(gte.ReadControl(c::FLAG), k.flag) << k.ofx << ", " << k.ofy;
    }
}

// NCLIP = SX0*SY1 + SX1*SY2 + SX2*SY0 - SX0*SY2 - SX1*SY0 - SX2*SY1.
TEST(Gte, NclipGivesTheWindingOfATriangle) {
    struct Case {
        std::uint32_t sxy0, sxy1, sxy2, mac0;
    };
    const Case cases[] = {
        // (0,0) (10,0) (0,10): 10*10 = 100
        {Pair(0, 0), Pair(10, 0), Pair(0, 10), 100},
        // the same triangle the other way round: -100
        {Pair(0, 0), Pair(0, 10), Pair(10, 0), static_cast<std::uint32_t>(-100)},
        // (-5,3) (7,-2) (1,9): -5*-2 + 7*9 + 1*3 - -5*9 - 7*3 - 1*-2 = 10+63+3+45-21+2 = 102
        {Pair(-5, 3), Pair(7, -2), Pair(1, 9), 102},
        // a line: 0
        {Pair(1, 1), Pair(2, 2), Pair(3, 3), 0},
    };
    for (const Case& k : cases) {
        Gte gte;
        gte.WriteData(d::SXY0, k.sxy0);
        gte.WriteData(d::SXY1, k.sxy1);
        gte.WriteData(d::SXY2, k.sxy2);
        gte.Execute(0x1400006);
        EXPECT_EQ(gte.ReadData(d::MAC0), k.mac0);
        EXPECT_EQ(gte.ReadControl(c::FLAG), 0u);
    }
}

// AVSZ3: MAC0 = ZSF3 * (SZ1+SZ2+SZ3), OTZ = MAC0 >> 12; AVSZ4 with ZSF4 and SZ0 too.
TEST(Gte, AverageZScalesTheSumOfTheDepths) {
    struct Case {
        const char* name;
        std::uint32_t command;
        std::uint32_t zsf, sz0, sz, mac0, otz, flag;
    };
    const Case cases[] = {
        // 555h * (100+200+300) = 1365 * 600 = 819000, >> 12 = 199
        {"AVSZ3", 0x158002D, 0x555, 0, 0, 819000, 199, 0},
        // 400h * (400+100+200+300) = 1024000, >> 12 = 250
        {"AVSZ4", 0x168002E, 0x400, 400, 0, 1024000, 250, 0},
        // 7FFFh * 3 * FFFFh = 6442156035: MAC0 overflows (bit 16, keeps the low 32 bits
        // 7FFB8003h), OTZ saturates to FFFFh (bit 18)
        {"AVSZ3 saturating", 0x158002D, 0x7FFF, 0, 0xFFFF, 0x7FFB8003, 0xFFFF, 0x80050000},
        // a negative scale: -600 >> 12 = -1, saturated to 0
        {"AVSZ3 negative", 0x158002D, 0xFFFF, 0, 0, static_cast<std::uint32_t>(-600), 0,
         0x80040000},
    };
    for (const Case& k : cases) {
        Gte gte;
        gte.WriteData(d::SZ0, k.sz0);
        gte.WriteData(d::SZ1, k.sz ? k.sz : 100);
        gte.WriteData(d::SZ2, k.sz ? k.sz : 200);
        gte.WriteData(d::SZ3, k.sz ? k.sz : 300);
        gte.WriteControl(c::ZSF3, k.zsf);
        gte.WriteControl(c::ZSF4, k.zsf);
        gte.Execute(k.command);
        EXPECT_EQ(gte.ReadData(d::MAC0), k.mac0) << k.name;
        EXPECT_EQ(gte.ReadData(d::OTZ), k.otz) << k.name;
        EXPECT_EQ(gte.ReadControl(c::FLAG), k.flag) << k.name;
    }
}

// SQR: MAC = IR * IR >> (sf*12), IR = MAC saturated to 7FFFh.
TEST(Gte, SqrSquaresIr) {
    Gte gte;
    gte.WriteData(d::IR1, 0x1000);
    gte.WriteData(d::IR2, static_cast<std::uint32_t>(-0x2000));
    gte.WriteData(d::IR3, 0x7FFF);
    gte.Execute(0x0A00428 | kSf);
    // 1000h^2 >> 12 = 1000h; 2000h^2 >> 12 = 4000h; 7FFFh^2 >> 12 = 3FFF0001h >> 12 = 3FFF0
    EXPECT_EQ(gte.ReadData(d::MAC1), 0x1000u);
    EXPECT_EQ(gte.ReadData(d::MAC2), 0x4000u);
    EXPECT_EQ(gte.ReadData(d::MAC3), 0x3FFF0u);
    EXPECT_EQ(gte.ReadData(d::IR1), 0x1000u);
    EXPECT_EQ(gte.ReadData(d::IR2), 0x4000u);
    EXPECT_EQ(gte.ReadData(d::IR3), 0x7FFFu);
    // IR3 saturated: bit 22, which is not among the bits that bit 31 sums up
    EXPECT_EQ(gte.ReadControl(c::FLAG), 0x00400000u);

    gte.WriteData(d::IR1, 3);
    gte.WriteData(d::IR2, static_cast<std::uint32_t>(-4));
    gte.WriteData(d::IR3, 0x100);
    gte.Execute(0x0A00428); // sf=0: 9, 16, 10000h (saturated)
    EXPECT_EQ(gte.ReadData(d::MAC1), 9u);
    EXPECT_EQ(gte.ReadData(d::MAC2), 16u);
    EXPECT_EQ(gte.ReadData(d::MAC3), 0x10000u);
    EXPECT_EQ(gte.ReadData(d::IR3), 0x7FFFu);
    EXPECT_EQ(gte.ReadControl(c::FLAG), 0x00400000u);
}

// MVMVA with a zero matrix and TR = (-8001h, 8000h, -8000h), sf=1: MAC = TR. IR saturates to
// -8000h..7FFFh with lm clear and to 0..7FFFh with lm set, flagging each value it changed.
TEST(Gte, IrSaturatesByTheLmBit) {
    struct Case {
        bool lm;
        std::uint32_t ir1, ir2, ir3, flag;
    };
    const Case cases[] = {
        {false, 0xFFFF8000, 0x7FFF, 0xFFFF8000, 0x81800000}, // IR1, IR2 flagged
        {true, 0, 0x7FFF, 0, 0x81C00000},                    // IR1, IR2, IR3 flagged
    };
    for (const Case& k : cases) {
        Gte gte;
        gte.WriteControl(c::TRX, static_cast<std::uint32_t>(-0x8001));
        gte.WriteControl(c::TRY, 0x8000);
        gte.WriteControl(c::TRZ, static_cast<std::uint32_t>(-0x8000));
        gte.Execute(0x0400012 | (k.lm ? kLm : 0) | kSf); // MVMVA RT * V0 + TR
        EXPECT_EQ(gte.ReadData(d::MAC1), static_cast<std::uint32_t>(-0x8001)) << k.lm;
        EXPECT_EQ(gte.ReadData(d::MAC2), 0x8000u) << k.lm;
        EXPECT_EQ(gte.ReadData(d::IR1), k.ir1) << k.lm;
        EXPECT_EQ(gte.ReadData(d::IR2), k.ir2) << k.lm;
        EXPECT_EQ(gte.ReadData(d::IR3), k.ir3) << k.lm;
        EXPECT_EQ(gte.ReadControl(c::FLAG), k.flag) << k.lm;
    }
}

// MVMVA RT * V0 with V0 = (1, 2, 3), RT = identity, sf=1: adding TR = FC's values
// (7FFFFFFFh, 6, 7) gives (TR*1000h + V) >> 12; selecting FC keeps only the last two columns:
// (0, 2, 3). The first column and the translation still count in FLAG: 7FFFFFFFh * 1000h + 1000h
// = 2^43 overflows MAC1 (bit 30) and saturates IR1 (bit 24).
TEST(Gte, MvmvaWithTheFarColourDropsTheTranslation) {
    struct Case {
        const char* name;
        std::uint32_t translation; // bits 13..14
        std::uint32_t mac1, mac2, mac3, flag;
    };
    const Case cases[] = {
        {"TR", 0, 0x80000000, 6 + 2, 7 + 3, 0xC1000000}, // 2^43 >> 12, low 32 bits
        {"FC", 2, 0, 2, 3, 0xC1000000},
        {"none", 3, 1, 2, 3, 0},
    };
    for (const Case& k : cases) {
        Gte gte;
        gte.WriteData(d::VXY0, Pair(1, 2));
        gte.WriteData(d::VZ0, 3);
        gte.WriteControl(c::RT + 0, Pair(0x1000, 0));
        gte.WriteControl(c::RT + 2, Pair(0x1000, 0));
        gte.WriteControl(c::RT33, 0x1000);
        for (int base : {c::TRX, c::RFC}) {
            gte.WriteControl(base, 0x7FFFFFFF);
            gte.WriteControl(base + 1, 6);
            gte.WriteControl(base + 2, 7);
        }
        gte.Execute(0x0400012 | kSf | (k.translation << 13)); // RT * V0 + the translation
        EXPECT_EQ(gte.ReadData(d::MAC1), k.mac1) << k.name;
        EXPECT_EQ(gte.ReadData(d::MAC2), k.mac2) << k.name;
        EXPECT_EQ(gte.ReadData(d::MAC3), k.mac3) << k.name;
        EXPECT_EQ(gte.ReadControl(c::FLAG), k.flag) << k.name;
    }
}

// DPCS with RGBC = (80h, 40h, 20h, code 30h), FC = (FF0h, 0, 200h) (4-bit fractions: 255.0, 0,
// 32.0), IR0 = 800h (0.5), sf=1: MAC = RGB << 16, IR = (FC << 12 - MAC) >> 12, MAC = IR * IR0 +
// MAC, >> 12:
//   red   (FF0000h - 800000h) >> 12 = 7F0h;  7F0h * 800h + 800000h = BF8000h >> 12 = BF8h
//   green (0 - 400000h) >> 12 = -400h;       -400h * 800h + 400000h = 200000h >> 12 = 200h
//   blue  (200000h - 200000h) >> 12 = 0;     200000h >> 12 = 200h
// and the FIFO gets MAC / 16 = (BFh, 20h, 20h) with the code: 302020BFh.
TEST(Gte, DpcsMovesTheColourTowardsTheFarColour) {
    Gte gte;
    gte.WriteData(d::RGBC, 0x30204080);
    gte.WriteData(d::IR0, 0x800);
    gte.WriteData(d::RGB1, 0x11111111);
    gte.WriteData(d::RGB2, 0x22222222);
    gte.WriteControl(c::RFC, 0xFF0);
    gte.WriteControl(c::GFC, 0);
    gte.WriteControl(c::BFC, 0x200);
    gte.Execute(0x0780010);
    EXPECT_EQ(gte.ReadData(d::MAC1), 0xBF8u);
    EXPECT_EQ(gte.ReadData(d::MAC2), 0x200u);
    EXPECT_EQ(gte.ReadData(d::MAC3), 0x200u);
    EXPECT_EQ(gte.ReadData(d::IR1), 0xBF8u);
    EXPECT_EQ(gte.ReadData(d::RGB0), 0x11111111u);
    EXPECT_EQ(gte.ReadData(d::RGB1), 0x22222222u);
    EXPECT_EQ(gte.ReadData(d::RGB2), 0x302020BFu);
    EXPECT_EQ(gte.ReadControl(c::FLAG), 0u);
}

// A command starts FLAG afresh; a number that names no command leaves every register alone.
TEST(Gte, CommandsResetFlagAndUnknownNumbersChangeNothing) {
    Gte gte;
    gte.WriteControl(c::FLAG, 0x7FFFF000);
    gte.WriteData(d::MAC0, 5);
    gte.Execute(0x00); // no command
    EXPECT_EQ(gte.ReadControl(c::FLAG), 0xFFFFF000u);
    EXPECT_EQ(gte.ReadData(d::MAC0), 5u);
    gte.Execute(0x1400006); // NCLIP of three zero points
    EXPECT_EQ(gte.ReadControl(c::FLAG), 0u);
    EXPECT_EQ(gte.ReadData(d::MAC0), 0u);
}

namespace {

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kBuffer = 0x80020000;
constexpr std::uint32_t kNop = 0;
constexpr std::uint32_t kSrCop2 = 0x40000000;
constexpr int kT4 = 12, kT5 = 13;

std::uint32_t Cop2Command(std::uint32_t command) {
    return (static_cast<std::uint32_t>(Op::Cop2) << 26) | (1u << 25) | command;
}

struct Bench {
    emu::Machine machine{nullptr};
    emu::Cpu& cpu = machine.cpu();
    emu::Bus& bus = machine.bus();

    void Place(const std::vector<std::uint32_t>& words) {
        std::uint32_t at = kCode;
        for (std::uint32_t word : words) {
            bus.Poke32(at, word);
            at += 4;
        }
        cpu.JumpTo(kCode);
    }
    void Step(std::size_t count) { cpu.Run(cpu.instructions() + count); }
};

} // namespace

// A program that loads the engine's registers with LWC2 and CTC2, runs RTPS and stores the
// results with SWC2, MFC2 and CFC2: what it stores is what the reference computes from the same
// registers. MFC2's value arrives after the next instruction, as a load's does.
TEST(GteFromTheCpu, RtpsRunByAProgramAgreesWithTheReference) {
    std::mt19937 random(99);
    for (int round = 0; round < 50; ++round) {
        GteRegisters written{};
        const int controlUsed[] = {c::RT,  c::RT + 1, c::RT + 2, c::RT + 3, c::RT33, c::TRX, c::TRY,
                                   c::TRZ, c::OFX,    c::OFY,    c::H,      c::DQA,  c::DQB};
        for (int index : controlUsed)
            written[static_cast<std::size_t>(32 + index)] = RandomWord(random);
        written[d::VXY0] = RandomWord(random);
        written[d::VZ0] = RandomWord(random);

        Bench bench;
        bench.cpu.SetSr(kSrCop2);
        bench.bus.Poke32(kBuffer, written[d::VXY0]);
        bench.bus.Poke32(kBuffer + 4, written[d::VZ0]);
        std::vector<std::uint32_t> program = {
            IType(Op::Lwc2, reg::t0, d::VXY0, 0), // lwc2 $0, 0(t0)
            IType(Op::Lwc2, reg::t0, d::VZ0, 4),  // lwc2 $1, 4(t0)
        };
        // lui t1, high; ori t1, t1, low; ctc2 t1, $index
        for (int index : controlUsed) {
            const std::uint32_t value = written[static_cast<std::size_t>(32 + index)];
            program.push_back(IType(Op::Lui, 0, reg::t1, static_cast<std::int32_t>(value >> 16)));
            program.push_back(
                IType(Op::Ori, reg::t1, reg::t1, static_cast<std::int32_t>(value & 0xFFFF)));
            program.push_back(CopType(Op::Cop2, CopOp::Ctc, reg::t1, index));
        }
        program.insert(program.end(), {
                                          Cop2Command(0x0180001),                // RTPS
                                          IType(Op::Swc2, reg::t0, d::SXY2, 8),  // swc2 $14
                                          IType(Op::Swc2, reg::t0, d::SZ3, 12),  // swc2 $19
                                          IType(Op::Swc2, reg::t0, d::MAC0, 16), // swc2 $24
                                          CopType(Op::Cop2, CopOp::Mfc, reg::t2, d::IR0),
                                          RType(Special::Addu, reg::t2, 0, reg::t3), // old t2
                                          CopType(Op::Cop2, CopOp::Cfc, kT4, c::FLAG), kNop,
                                          RType(Special::Addu, kT4, 0, kT5), // FLAG
                                      });
        bench.Place(program);
        bench.cpu.SetReg(reg::t0, kBuffer);
        bench.cpu.SetReg(reg::t2, 0xAAAAAAAA);
        bench.Step(program.size());

        const GteRegisters expected = ReferenceGte(written, 0x0180001);
        EXPECT_EQ(bench.bus.Peek32(kBuffer + 8), expected[d::SXY2]) << round;
        EXPECT_EQ(bench.bus.Peek32(kBuffer + 12), expected[d::SZ3]) << round;
        EXPECT_EQ(bench.bus.Peek32(kBuffer + 16), expected[d::MAC0]) << round;
        EXPECT_EQ(bench.cpu.Reg(reg::t2), expected[d::IR0]) << round;
        EXPECT_EQ(bench.cpu.Reg(reg::t3), 0xAAAAAAAAu) << round << ": MFC2's load delay";
        EXPECT_EQ(bench.cpu.Reg(kT5), expected[32 + c::FLAG]) << round;
        EXPECT_EQ(bench.cpu.instructions(), program.size()) << round << ": no exception";
    }
}

// With SR's COP2 bit clear every COP2 instruction raises "coprocessor unusable" naming
// coprocessor 2 in Cause, and changes nothing in the engine.
TEST(GteFromTheCpu, Cop2NeedsItsUsableBit) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"mtc2", CopType(Op::Cop2, CopOp::Mtc, reg::t1, d::MAC1)},
        {"ctc2", CopType(Op::Cop2, CopOp::Ctc, reg::t1, c::TRX)},
        {"mfc2", CopType(Op::Cop2, CopOp::Mfc, reg::t2, d::MAC1)},
        {"cfc2", CopType(Op::Cop2, CopOp::Cfc, reg::t2, c::TRX)},
        {"lwc2", IType(Op::Lwc2, reg::t0, d::MAC1, 0)},
        {"swc2", IType(Op::Swc2, reg::t0, d::MAC1, 0)},
        {"command", Cop2Command(0x0A00428 | kSf)}, // SQR
    };
    for (const auto& [name, word] : cases) {
        Bench bench;
        bench.cpu.SetSr(0x00000401);
        bench.bus.Poke32(kBuffer, 0x12345678);
        bench.Place({word, kNop});
        bench.cpu.gte().WriteData(d::IR1, 0x100);
        bench.cpu.SetReg(reg::t0, kBuffer);
        bench.cpu.SetReg(reg::t1, 0x5555);
        bench.cpu.SetReg(reg::t2, 77);
        bench.Step(1);
        EXPECT_EQ((bench.cpu.cause() >> 2) & 31,
                  static_cast<std::uint32_t>(Exception::CoprocessorUnusable))
            << name;
        EXPECT_EQ((bench.cpu.cause() >> 28) & 3, 2u) << name;
        EXPECT_EQ(bench.cpu.epc(), kCode) << name;
        EXPECT_EQ(bench.cpu.Cop2Data(d::MAC1), 0u) << name;
        EXPECT_EQ(bench.cpu.Cop2Control(c::TRX), 0u) << name;
        EXPECT_EQ(bench.cpu.Cop2Data(d::IR1), 0x100u) << name;
        EXPECT_EQ(bench.bus.Peek32(kBuffer), 0x12345678u) << name;
        bench.Step(1);
        EXPECT_EQ(bench.cpu.Reg(reg::t2), 77u) << name;
    }
}
