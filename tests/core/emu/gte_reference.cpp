/*
 * Computes what a GTE command leaves in the 64 registers, as a plain model to compare an emulator
 * with. ReferenceGte unpacks the words into a State of wide integers, runs the command on it, and
 * packs it back, deriving the mirror and read-only registers on the way. The commands are built
 * from a few shared steps, which store MAC and IR, push the FIFOs and gather FLAG bits in the
 * State. Later steps read the IR values that earlier ones left, so their order matters. Sums are
 * held in 128 bits, so limits are tested on the whole value before a register cuts it.
 */
#include "tests/core/emu/gte_reference.h"

namespace kestrin::test {

// UnrDivide indexes this with (d - 0x7FC0) / 0x80 for d from 0x8000 to 0xFFFF, which gives 0 to
// 256 and so needs 257 entries.
const std::array<std::uint8_t, 257> kDocumentedReciprocals = {
    0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1, 0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3,
    0xE1, 0xDF, 0xDD, 0xDC, 0xDA, 0xD8, 0xD6, 0xD5, 0xD3, 0xD1, 0xD0, 0xCE, 0xCD, 0xCB, 0xC9, 0xC8,
    0xC6, 0xC5, 0xC3, 0xC1, 0xC0, 0xBE, 0xBD, 0xBB, 0xBA, 0xB8, 0xB7, 0xB5, 0xB4, 0xB2, 0xB1, 0xB0,
    0xAE, 0xAD, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA4, 0xA3, 0xA2, 0xA0, 0x9F, 0x9E, 0x9C, 0x9B, 0x9A,
    0x99, 0x97, 0x96, 0x95, 0x94, 0x92, 0x91, 0x90, 0x8F, 0x8D, 0x8C, 0x8B, 0x8A, 0x89, 0x87, 0x86,
    0x85, 0x84, 0x83, 0x82, 0x81, 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x77, 0x75, 0x74,
    0x73, 0x72, 0x71, 0x70, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x68, 0x67, 0x66, 0x65, 0x64,
    0x63, 0x62, 0x61, 0x60, 0x5F, 0x5E, 0x5D, 0x5D, 0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57, 0x56, 0x55,
    0x54, 0x53, 0x53, 0x52, 0x51, 0x50, 0x4F, 0x4E, 0x4D, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x48, 0x48,
    0x47, 0x46, 0x45, 0x44, 0x43, 0x43, 0x42, 0x41, 0x40, 0x3F, 0x3F, 0x3E, 0x3D, 0x3C, 0x3C, 0x3B,
    0x3A, 0x39, 0x39, 0x38, 0x37, 0x36, 0x36, 0x35, 0x34, 0x33, 0x33, 0x32, 0x31, 0x31, 0x30, 0x2F,
    0x2E, 0x2E, 0x2D, 0x2C, 0x2C, 0x2B, 0x2A, 0x2A, 0x29, 0x28, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24,
    0x24, 0x23, 0x22, 0x22, 0x21, 0x20, 0x20, 0x1F, 0x1E, 0x1E, 0x1D, 0x1D, 0x1C, 0x1B, 0x1B, 0x1A,
    0x19, 0x19, 0x18, 0x18, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x12, 0x12, 0x11, 0x11,
    0x10, 0x0F, 0x0F, 0x0E, 0x0E, 0x0D, 0x0D, 0x0C, 0x0C, 0x0B, 0x0A, 0x0A, 0x09, 0x09, 0x08, 0x08,
    0x07, 0x07, 0x06, 0x06, 0x05, 0x05, 0x04, 0x04, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00,
    0x00,
};

namespace {

// 128 bits hold the sums and products of these registers without overflow; __extension__ keeps
// pedantic builds from warning about the type.
__extension__ typedef __int128 Wide;

/// value / 2^bits rounded towards minus infinity, by division rather than by shifting.
Wide FloorDiv(Wide value, int bits) {
    const Wide divisor = Wide{1} << bits;
    Wide quotient = value / divisor;
    // C++ division rounds towards zero, so a negative value with a remainder needs one less: -5 /
    // 4 gives -1, and the floor is -2.
    if (value % divisor != 0 && value < 0)
        quotient -= 1;
    return quotient;
}

Wide Clamp(Wide value, Wide low, Wide high) {
    return value < low ? low : value > high ? high : value;
}

std::int16_t Low16(std::uint32_t word) {
    return static_cast<std::int16_t>(word & 0xFFFF);
}
std::int16_t High16(std::uint32_t word) {
    return static_cast<std::int16_t>(word >> 16);
}

/// Every register, unpacked.
struct State {
    // data
    Wide vx[3], vy[3], vz[3];
    Wide r, g, b, code;
    Wide otz;
    Wide ir0, ir1, ir2, ir3;
    Wide sx[3], sy[3];
    Wide sz[4];
    std::uint32_t rgbFifo[3];
    std::uint32_t res1;
    // MAC registers are kept as raw words, since they hold only the low 32 bits of a result; a
    // command that reads them back has to restore the sign.
    std::uint32_t mac0, mac1, mac2, mac3;
    std::uint32_t lzcs;
    // control
    Wide rt[3][3], llm[3][3], lcm[3][3];
    Wide trX, trY, trZ, bkR, bkG, bkB, fcR, fcG, fcB;
    Wide ofx, ofy, h, dqa, dqb, zsf3, zsf4;
    std::uint32_t flag;
    // what a command sees of its sf and lm bits
    int shift = 0;
    bool lm = false;
};

void UnpackMatrix(const GteRegisters& w, int first, Wide (&m)[3][3]) {
    // Five words: 11 12 | 13 21 | 22 23 | 31 32 | 33.
    m[0][0] = Low16(w[first]);
    m[0][1] = High16(w[first]);
    m[0][2] = Low16(w[first + 1]);
    m[1][0] = High16(w[first + 1]);
    m[1][1] = Low16(w[first + 2]);
    m[1][2] = High16(w[first + 2]);
    m[2][0] = Low16(w[first + 3]);
    m[2][1] = High16(w[first + 3]);
    // The upper half of the fifth word is ignored here, and PackMatrix fills it with the sign of
    // this element.
    m[2][2] = Low16(w[first + 4]);
}

// Words 0 to 31 are the data registers and 32 to 63 the control registers. Signed 16-bit fields
// are sign-extended here, so that the arithmetic can use them as they are.
State Unpack(const GteRegisters& w) {
    State s{};
    for (int i = 0; i < 3; ++i) {
        s.vx[i] = Low16(w[2 * i]);
        s.vy[i] = High16(w[2 * i]);
        s.vz[i] = Low16(w[2 * i + 1]);
    }
    s.r = w[6] & 0xFF;
    s.g = (w[6] >> 8) & 0xFF;
    s.b = (w[6] >> 16) & 0xFF;
    s.code = w[6] >> 24;
    s.otz = w[7] & 0xFFFF;
    s.ir0 = Low16(w[8]);
    s.ir1 = Low16(w[9]);
    s.ir2 = Low16(w[10]);
    s.ir3 = Low16(w[11]);
    for (int i = 0; i < 3; ++i) {
        s.sx[i] = Low16(w[12 + i]);
        s.sy[i] = High16(w[12 + i]);
    }
    for (int i = 0; i < 4; ++i)
        s.sz[i] = w[16 + i] & 0xFFFF;
    for (int i = 0; i < 3; ++i)
        s.rgbFifo[i] = w[20 + i];
    s.res1 = w[23];
    s.mac0 = w[24];
    s.mac1 = w[25];
    s.mac2 = w[26];
    s.mac3 = w[27];
    s.lzcs = w[30];
    UnpackMatrix(w, 32 + 0, s.rt);
    s.trX = static_cast<std::int32_t>(w[32 + 5]);
    s.trY = static_cast<std::int32_t>(w[32 + 6]);
    s.trZ = static_cast<std::int32_t>(w[32 + 7]);
    UnpackMatrix(w, 32 + 8, s.llm);
    s.bkR = static_cast<std::int32_t>(w[32 + 13]);
    s.bkG = static_cast<std::int32_t>(w[32 + 14]);
    s.bkB = static_cast<std::int32_t>(w[32 + 15]);
    UnpackMatrix(w, 32 + 16, s.lcm);
    s.fcR = static_cast<std::int32_t>(w[32 + 21]);
    s.fcG = static_cast<std::int32_t>(w[32 + 22]);
    s.fcB = static_cast<std::int32_t>(w[32 + 23]);
    s.ofx = static_cast<std::int32_t>(w[32 + 24]);
    s.ofy = static_cast<std::int32_t>(w[32 + 25]);
    s.h = w[32 + 26] & 0xFFFF; // unsigned in the division
    s.dqa = Low16(w[32 + 27]);
    s.dqb = static_cast<std::int32_t>(w[32 + 28]);
    s.zsf3 = Low16(w[32 + 29]);
    s.zsf4 = Low16(w[32 + 30]);
    // Bit 31 is dropped because Pack works it out again from the other bits; bits 0 to 11 read as
    // zero.
    s.flag = w[32 + 31] & 0x7FFFF000;
    return s;
}

// Only the low 16 bits of the value count, so an unsigned H of 0x8000 becomes 0xFFFF8000.
std::uint32_t SignExtended(Wide value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
}

// The low half is masked so that its sign bits don't spill into the high one: -1 and 2 pack to
// 0x0002FFFF.
std::uint32_t PackPair(Wide low, Wide high) {
    return (static_cast<std::uint32_t>(high) << 16) | (static_cast<std::uint32_t>(low) & 0xFFFF);
}

void PackMatrix(GteRegisters& w, int first, const Wide (&m)[3][3]) {
    w[first] = PackPair(m[0][0], m[0][1]);
    w[first + 1] = PackPair(m[0][2], m[1][0]);
    w[first + 2] = PackPair(m[1][1], m[1][2]);
    w[first + 3] = PackPair(m[2][0], m[2][1]);
    w[first + 4] = SignExtended(m[2][2]);
}

std::uint32_t ColorLevel(Wide ir) {
    // IRn / 80h, limited to 0..1Fh.
    return static_cast<std::uint32_t>(Clamp(FloorDiv(ir, 7), 0, 0x1F));
}

GteRegisters Pack(const State& s) {
    GteRegisters w{};
    for (int i = 0; i < 3; ++i) {
        w[2 * i] = PackPair(s.vx[i], s.vy[i]);
        w[2 * i + 1] = SignExtended(s.vz[i]);
    }
    w[6] = static_cast<std::uint32_t>(s.r | (s.g << 8) | (s.b << 16) | (s.code << 24));
    w[7] = static_cast<std::uint32_t>(s.otz);
    w[8] = SignExtended(s.ir0);
    w[9] = SignExtended(s.ir1);
    w[10] = SignExtended(s.ir2);
    w[11] = SignExtended(s.ir3);
    for (int i = 0; i < 3; ++i)
        w[12 + i] = PackPair(s.sx[i], s.sy[i]);
    // Register 15 reads as the newest screen position, the same as register 14.
    w[15] = w[14];
    for (int i = 0; i < 4; ++i)
        w[16 + i] = static_cast<std::uint32_t>(s.sz[i]);
    for (int i = 0; i < 3; ++i)
        w[20 + i] = s.rgbFifo[i];
    w[23] = s.res1;
    w[24] = s.mac0;
    w[25] = s.mac1;
    w[26] = s.mac2;
    w[27] = s.mac3;
    // Registers 28 and 29 both give IR1 to IR3 as three 5-bit levels; the limiting here sets no
    // flag.
    w[28] = ColorLevel(s.ir1) | (ColorLevel(s.ir2) << 5) | (ColorLevel(s.ir3) << 10);
    w[29] = w[28];
    w[30] = s.lzcs;
    // Leading zeroes of a positive word, leading ones of a negative one.
    std::uint32_t count = 0;
    const bool ones = (s.lzcs >> 31) != 0;
    // Counts the bits equal to the sign bit from the top: 0x00FFFFFF gives 8, while 0 and
    // 0xFFFFFFFF give 32. The count is tested first so that the shift never becomes negative.
    while (count < 32 && (((s.lzcs >> (31 - count)) & 1) != 0) == ones)
        ++count;
    w[31] = count;
    PackMatrix(w, 32, s.rt);
    w[32 + 5] = static_cast<std::uint32_t>(s.trX);
    w[32 + 6] = static_cast<std::uint32_t>(s.trY);
    w[32 + 7] = static_cast<std::uint32_t>(s.trZ);
    PackMatrix(w, 32 + 8, s.llm);
    w[32 + 13] = static_cast<std::uint32_t>(s.bkR);
    w[32 + 14] = static_cast<std::uint32_t>(s.bkG);
    w[32 + 15] = static_cast<std::uint32_t>(s.bkB);
    PackMatrix(w, 32 + 16, s.lcm);
    w[32 + 21] = static_cast<std::uint32_t>(s.fcR);
    w[32 + 22] = static_cast<std::uint32_t>(s.fcG);
    w[32 + 23] = static_cast<std::uint32_t>(s.fcB);
    w[32 + 24] = static_cast<std::uint32_t>(s.ofx);
    w[32 + 25] = static_cast<std::uint32_t>(s.ofy);
    w[32 + 26] = SignExtended(s.h); // H reads back sign-extended
    w[32 + 27] = SignExtended(s.dqa);
    w[32 + 28] = static_cast<std::uint32_t>(s.dqb);
    w[32 + 29] = SignExtended(s.zsf3);
    w[32 + 30] = SignExtended(s.zsf4);
    std::uint32_t flag = s.flag;
    // Bit 31 sums up bits 30 to 23 and 18 to 13. IR3 (22), the colour FIFO (21 to 19) and IR0 (12)
    // set their own bits without raising it.
    if (flag & ((0xFFu << 23) | (0x3Fu << 13)))
        flag |= 0x80000000u;
    w[32 + 31] = flag;
    return w;
}

// The FLAG bits by what they report.
constexpr std::uint32_t MacPositiveBit(int n) {
    return 1u << (31 - n); // MAC1 30, MAC2 29, MAC3 28
}
constexpr std::uint32_t MacNegativeBit(int n) {
    return 1u << (28 - n); // MAC1 27, MAC2 26, MAC3 25
}
constexpr std::uint32_t IrBit(int n) {
    return 1u << (25 - n); // IR1 24, IR2 23, IR3 22
}

/// An accumulator result: flags it when it needs more than 44 bits (43 and a sign).
Wide Acc(State& s, int n, Wide value) {
    if (value >= (Wide{1} << 43))
        s.flag |= MacPositiveBit(n);
    if (value < -(Wide{1} << 43))
        s.flag |= MacNegativeBit(n);
    // The value goes back whole, not wrapped to 44 bits: overflow is only reported.
    return value;
}

/// IRn from a value, saturated by lm (or as if lm were clear).
Wide IrLimit(State& s, int n, Wide value, bool lm) {
    const Wide low = lm ? 0 : -0x8000;
    if (value < low || value > 0x7FFF)
        s.flag |= IrBit(n);
    return Clamp(value, low, 0x7FFF);
}

Wide Mac0(State& s, Wide value) {
    if (value > 0x7FFFFFFF)
        s.flag |= 1u << 16;
    if (value < -Wide{0x80000000LL})
        s.flag |= 1u << 15;
    // The register keeps the low 32 bits, but the caller gets the whole value and shifts that, so
    // a result past 32 bits still saturates in the right direction.
    s.mac0 = static_cast<std::uint32_t>(value);
    return value;
}

/// MAC1..3 = the three sums SAR (sf*12), IR1..3 = MAC1..3 saturated by lm. The MAC registers
/// keep the low 32 bits; IR and the colour FIFO see the whole value.
struct Triple {
    Wide a, b, c;
};

Triple StoreMacIr(State& s, Triple sums) {
    // The 44-bit test is on the sums before the shift, the IR limit on the values after it. With a
    // shift of 12, a sum of 0x8000000 gives MAC 0x8000, so IR becomes 0x7FFF and its flag is set.
    const Triple mac = {FloorDiv(Acc(s, 1, sums.a), s.shift), FloorDiv(Acc(s, 2, sums.b), s.shift),
                        FloorDiv(Acc(s, 3, sums.c), s.shift)};
    s.mac1 = static_cast<std::uint32_t>(mac.a);
    s.mac2 = static_cast<std::uint32_t>(mac.b);
    s.mac3 = static_cast<std::uint32_t>(mac.c);
    s.ir1 = IrLimit(s, 1, mac.a, s.lm);
    s.ir2 = IrLimit(s, 2, mac.b, s.lm);
    s.ir3 = IrLimit(s, 3, mac.c, s.lm);
    return mac;
}

/// Color FIFO = [MAC1/16, MAC2/16, MAC3/16, CODE], each saturated to 0..FFh.
void ColorFifo(State& s, Triple mac) {
    const Wide levels[3] = {FloorDiv(mac.a, 4), FloorDiv(mac.b, 4), FloorDiv(mac.c, 4)};
    std::uint32_t color = static_cast<std::uint32_t>(s.code) << 24;
    for (int i = 0; i < 3; ++i) {
        // The flags are bit 21 for red, 20 for green and 19 for blue. A MAC of 0x1000 gives level
        // 0x100, which is stored as 0xFF and flagged.
        if (levels[i] < 0 || levels[i] > 0xFF)
            s.flag |= 1u << (21 - i);
        color |= static_cast<std::uint32_t>(Clamp(levels[i], 0, 0xFF)) << (8 * i);
    }
    // Entry 0 is the oldest and drops out; the new colour goes in at entry 2.
    s.rgbFifo[0] = s.rgbFifo[1];
    s.rgbFifo[1] = s.rgbFifo[2];
    s.rgbFifo[2] = color;
}

std::uint32_t UnrDivide(std::uint32_t h, std::uint32_t sz3, bool& overflow) {
    // This also catches sz3 = 0, as no h is below 0, so the loop below always finds a set bit.
    // Both inputs must fit in 16 bits.
    overflow = !(h < sz3 * 2);
    if (overflow)
        return 0x1FFFF;
    std::uint32_t z = 0;
    // Shifts the divisor up until bit 15 is set, which brings it into the range the table covers;
    // h takes the same shift, so the quotient is unchanged.
    while (((sz3 << z) & 0x8000) == 0)
        ++z;
    const std::uint64_t n = static_cast<std::uint64_t>(h) << z;
    std::uint64_t d = static_cast<std::uint64_t>(sz3) << z;
    const std::uint64_t u = kDocumentedReciprocals[(d - 0x7FC0) / 0x80] + 0x101u;
    // Two steps refine the table's estimate into a reciprocal. For h = sz3 = 1, z is 15, d is
    // 0x8000 and u is 0x200; d then becomes 0x10000 and 0x20000, and the quotient is 0x10000,
    // which is 1.0 with 16 fraction bits.
    d = (0x2000080 - d * u) / 0x100;
    d = (0x0000080 + d * u) / 0x100;
    const std::uint64_t q = (n * d + 0x8000) / 0x10000;
    return static_cast<std::uint32_t>(q > 0x1FFFF ? 0x1FFFF : q);
}

// RTPS on vertex i: IR = MAC = (TR*1000h + RT*V) SAR (sf*12), SZ3 = MAC3 SAR ((1-sf)*12),
// then SX2, SY2 from H/SZ3 and the offsets, IR0 from DQA and DQB.
void Rtp(State& s, int i) {
    // The matrix has 12 fraction bits, so the translation is multiplied by 0x1000 to line up with
    // the products.
    const Wide m1 = Acc(
        s, 1, s.trX * 0x1000 + s.rt[0][0] * s.vx[i] + s.rt[0][1] * s.vy[i] + s.rt[0][2] * s.vz[i]);
    const Wide m2 = Acc(
        s, 2, s.trY * 0x1000 + s.rt[1][0] * s.vx[i] + s.rt[1][1] * s.vy[i] + s.rt[1][2] * s.vz[i]);
    const Wide m3 = Acc(
        s, 3, s.trZ * 0x1000 + s.rt[2][0] * s.vx[i] + s.rt[2][1] * s.vy[i] + s.rt[2][2] * s.vz[i]);
    s.mac1 = static_cast<std::uint32_t>(FloorDiv(m1, s.shift));
    s.mac2 = static_cast<std::uint32_t>(FloorDiv(m2, s.shift));
    s.mac3 = static_cast<std::uint32_t>(FloorDiv(m3, s.shift));
    s.ir1 = IrLimit(s, 1, FloorDiv(m1, s.shift), s.lm);
    s.ir2 = IrLimit(s, 2, FloorDiv(m2, s.shift), s.lm);
    // IR3's flag as if lm were clear and on MAC3 in 12-bit units; its value by lm.
    State scratch = s;
    IrLimit(scratch, 3, FloorDiv(m3, 12), false);
    s.flag |= scratch.flag & IrBit(3);
    s.ir3 = Clamp(FloorDiv(m3, s.shift), s.lm ? 0 : -0x8000, 0x7FFF);

    const Wide z = FloorDiv(m3, 12);
    if (z < 0 || z > 0xFFFF)
        s.flag |= 1u << 18;
    // The new depth must be in entry 3 before the division, which reads it from there. A negative
    // depth is stored as 0 and so makes the division overflow too.
    s.sz[0] = s.sz[1];
    s.sz[1] = s.sz[2];
    s.sz[2] = s.sz[3];
    s.sz[3] = Clamp(z, 0, 0xFFFF);

    bool overflow = false;
    const Wide n =
        UnrDivide(static_cast<std::uint32_t>(s.h), static_cast<std::uint32_t>(s.sz[3]), overflow);
    if (overflow)
        s.flag |= 1u << 17;
    // The quotient multiplies the saturated IR1 and IR2, not MAC. The quotient and the offsets
    // have 16 fraction bits, which the division by 2^16 removes.
    const Wide x = FloorDiv(Mac0(s, n * s.ir1 + s.ofx), 16);
    const Wide y = FloorDiv(Mac0(s, n * s.ir2 + s.ofy), 16);
    if (x < -0x400 || x > 0x3FF)
        s.flag |= 1u << 14;
    if (y < -0x400 || y > 0x3FF)
        s.flag |= 1u << 13;
    s.sx[0] = s.sx[1];
    s.sy[0] = s.sy[1];
    s.sx[1] = s.sx[2];
    s.sy[1] = s.sy[2];
    s.sx[2] = Clamp(x, -0x400, 0x3FF);
    s.sy[2] = Clamp(y, -0x400, 0x3FF);
    // This is the last of three Mac0 calls, so MAC0 ends up with the depth sum and not a screen
    // coordinate, while the flags of all three remain.
    const Wide depth = FloorDiv(Mac0(s, n * s.dqa + s.dqb), 12);
    if (depth < 0 || depth > 0x1000)
        s.flag |= 1u << 12;
    s.ir0 = Clamp(depth, 0, 0x1000);
}

/// [MAC] = (T*1000h + M*V) SAR (sf*12), [IR] = [MAC]: MVMVA and the colour commands' matrix
/// steps. `farColorFault` keeps only the last two columns in the result.
Triple MatrixStep(State& s, const Wide (&m)[3][3], const Wide (&v)[3], const Wide (&t)[3],
                  bool farColorFault = false) {
    Wide sums[3];
    for (int row = 0; row < 3; ++row) {
        if (farColorFault) {
            // The translation and the first column are worked out only for the flags they raise;
            // the limited value is thrown away and the sum starts afresh from the other two
            // columns.
            const Wide first = Acc(s, row + 1, t[row] * 0x1000 + m[row][0] * v[0]);
            IrLimit(s, row + 1, FloorDiv(first, s.shift), s.lm);
            sums[row] = m[row][1] * v[1] + m[row][2] * v[2];
        } else {
            sums[row] = t[row] * 0x1000 + m[row][0] * v[0] + m[row][1] * v[1] + m[row][2] * v[2];
        }
    }
    return StoreMacIr(s, {sums[0], sums[1], sums[2]});
}

// Leaves the light levels in IR1 to IR3, where BackgroundStep picks them up as its vector.
void LightStep(State& s, int i) {
    const Wide v[3] = {s.vx[i], s.vy[i], s.vz[i]};
    const Wide none[3] = {0, 0, 0};
    MatrixStep(s, s.llm, v, none);
}

Triple BackgroundStep(State& s) {
    const Wide v[3] = {s.ir1, s.ir2, s.ir3};
    const Wide bk[3] = {s.bkR, s.bkG, s.bkB};
    return MatrixStep(s, s.lcm, v, bk);
}

/// [MAC] = [R*IR1, G*IR2, B*IR3] SHL 4.
Triple ColorTimesIr(const State& s) {
    // With a shift of 12, an IR of 0x1000 leaves the colour as it was: 0x80 * 0x1000 * 16 is
    // 0x800000, MAC becomes 0x800, and the FIFO's division by 16 gives 0x80 again.
    return {s.r * s.ir1 * 16, s.g * s.ir2 * 16, s.b * s.ir3 * 16};
}

/// [MAC] = MAC + (FC - MAC) * IR0, with (FC - MAC) passing through IR as if lm were clear.
Triple TowardsFarColor(State& s, Triple mac) {
    const Wide far[3] = {s.fcR, s.fcG, s.fcB};
    Wide in[3] = {mac.a, mac.b, mac.c};
    Wide out[3];
    for (int i = 0; i < 3; ++i) {
        const Wide ir =
            IrLimit(s, i + 1, FloorDiv(Acc(s, i + 1, far[i] * 0x1000 - in[i]), s.shift), false);
        // An IR0 of 0 returns the input unchanged. With a shift of 12, an IR0 of 0x1000 reaches
        // the far colour, apart from rounding and saturation. The MAC registers are not written
        // here; ToColor does that with the result.
        out[i] = Acc(s, i + 1, ir * s.ir0 + in[i]);
    }
    return {out[0], out[1], out[2]};
}

/// [MAC] SAR (sf*12), the colour FIFO, and [IR] = [MAC].
void ToColor(State& s, Triple mac) {
    ColorFifo(s, StoreMacIr(s, mac));
}

} // namespace

std::uint32_t ReferenceDivide(std::uint32_t h, std::uint32_t sz3, bool& overflow) {
    // Cuts both inputs to 16 bits, as UnrDivide requires.
    return UnrDivide(h & 0xFFFF, sz3 & 0xFFFF, overflow);
}

GteRegisters ReferenceGte(const GteRegisters& written, std::uint32_t command) {
    GteRegisters w = written;
    // Pack derives these four from other registers, so what was written to them must not count.
    w[15] = w[28] = w[29] = w[31] = 0;
    State s = Unpack(w);
    s.shift = ((command >> 19) & 1) ? 12 : 0;
    s.lm = ((command >> 10) & 1) != 0;
    // Flags start from zero for each known command; the old ones are kept for the default case,
    // which puts them back.
    const std::uint32_t flagBefore = s.flag;
    s.flag = 0;
    switch (command & 0x3F) {
    case 0x01: // RTPS
        Rtp(s, 0);
        break;
    case 0x30: // RTPT
        // Each pass pushes the FIFOs, so the vertices must go in order: vertex 0 ends in SX0, SY0
        // and SZ1. IR, MAC and IR0 are those of vertex 2, while the flags of the three passes add
        // up.
        Rtp(s, 0);
        Rtp(s, 1);
        Rtp(s, 2);
        break;
    case 0x06: // NCLIP
        // The cross product of two triangle edges, whose sign tells the winding: (0,0), (1,0),
        // (0,1) gives 1, and swapping two of the points gives -1.
        Mac0(s, s.sx[0] * s.sy[1] + s.sx[1] * s.sy[2] + s.sx[2] * s.sy[0] - s.sx[0] * s.sy[2] -
                    s.sx[1] * s.sy[0] - s.sx[2] * s.sy[1]);
        break;
    case 0x0C: { // OP: IR x (RT11, RT22, RT33)
        const Wide d1 = s.rt[0][0], d2 = s.rt[1][1], d3 = s.rt[2][2];
        // The three sums are complete before StoreMacIr overwrites the IR registers they read.
        StoreMacIr(s, {s.ir3 * d2 - s.ir2 * d3, s.ir1 * d3 - s.ir3 * d1, s.ir2 * d1 - s.ir1 * d2});
        break;
    }
    case 0x28: // SQR
        StoreMacIr(s, {s.ir1 * s.ir1, s.ir2 * s.ir2, s.ir3 * s.ir3});
        break;
    case 0x12: { // MVMVA
        const int mx = (command >> 17) & 3, vv = (command >> 15) & 3, cv = (command >> 13) & 3;
        // Selector 3 names no real matrix; the model uses this mix of R, IR0 and two rotation
        // elements in its place.
        Wide garbage[3][3] = {{-s.r * 16, s.r * 16, s.ir0},
                              {s.rt[0][2], s.rt[0][2], s.rt[0][2]},
                              {s.rt[1][1], s.rt[1][1], s.rt[1][1]}};
        const Wide(*m)[3][3] = mx == 0 ? &s.rt : mx == 1 ? &s.llm : mx == 2 ? &s.lcm : &garbage;
        Wide v[3];
        if (vv == 3) {
            v[0] = s.ir1;
            v[1] = s.ir2;
            v[2] = s.ir3;
        } else {
            v[0] = s.vx[vv];
            v[1] = s.vy[vv];
            v[2] = s.vz[vv];
        }
        // Selector 3 matches none of the branches below and leaves the translation zero.
        Wide t[3] = {0, 0, 0};
        if (cv == 0) {
            t[0] = s.trX;
            t[1] = s.trY;
            t[2] = s.trZ;
        } else if (cv == 1) {
            t[0] = s.bkR;
            t[1] = s.bkG;
            t[2] = s.bkB;
        } else if (cv == 2) {
            t[0] = s.fcR;
            t[1] = s.fcG;
            t[2] = s.fcB;
        }
        MatrixStep(s, *m, v, t, cv == 2);
        break;
    }
    case 0x2D:   // AVSZ3
    case 0x2E: { // AVSZ4
        // AVSZ3 leaves out entry 0, the oldest depth, so after an RTPT it averages the three new
        // ones. With a factor of 0x555 and three depths of 0x300, the result is 0x2FF.
        const Wide mac = (command & 0x3F) == 0x2D
                             ? Mac0(s, s.zsf3 * (s.sz[1] + s.sz[2] + s.sz[3]))
                             : Mac0(s, s.zsf4 * (s.sz[0] + s.sz[1] + s.sz[2] + s.sz[3]));
        const Wide otz = FloorDiv(mac, 12);
        if (otz < 0 || otz > 0xFFFF)
            s.flag |= 1u << 18;
        s.otz = Clamp(otz, 0, 0xFFFF);
        break;
    }
    case 0x10: // DPCS
        ToColor(s, TowardsFarColor(s, {s.r << 16, s.g << 16, s.b << 16}));
        break;
    case 0x2A: // DPCT: the colour from RGB0 each time
        for (int i = 0; i < 3; ++i) {
            // Read again on each pass: ToColor pushes a result and moves the next old colour into
            // entry 0, so three passes take the three entries in turn. The code byte still comes
            // from the RGBC register.
            const std::uint32_t c = s.rgbFifo[0];
            ToColor(s, TowardsFarColor(s, {Wide(c & 0xFF) << 16, Wide((c >> 8) & 0xFF) << 16,
                                           Wide((c >> 16) & 0xFF) << 16}));
        }
        break;
    case 0x11: // INTPL
        ToColor(s, TowardsFarColor(s, {s.ir1 << 12, s.ir2 << 12, s.ir3 << 12}));
        break;
    case 0x29: // DCPL
        ToColor(s, TowardsFarColor(s, ColorTimesIr(s)));
        break;
    case 0x14: // CDP
        BackgroundStep(s);
        ToColor(s, TowardsFarColor(s, ColorTimesIr(s)));
        break;
    case 0x1C: // CC
        BackgroundStep(s);
        ToColor(s, ColorTimesIr(s));
        break;
    case 0x1E: // NCS
    case 0x20: // NCT
        for (int i = 0; i < ((command & 0x3F) == 0x20 ? 3 : 1); ++i) {
            LightStep(s, i);
            // The FIFO gets the MAC of the background step directly, so the colour in RGBC is not
            // multiplied in; only its code byte is used.
            ColorFifo(s, BackgroundStep(s));
        }
        break;
    case 0x1B: // NCCS
    case 0x3F: // NCCT
        for (int i = 0; i < ((command & 0x3F) == 0x3F ? 3 : 1); ++i) {
            LightStep(s, i);
            BackgroundStep(s);
            ToColor(s, ColorTimesIr(s));
        }
        break;
    case 0x13: // NCDS
    case 0x16: // NCDT
        for (int i = 0; i < ((command & 0x3F) == 0x16 ? 3 : 1); ++i) {
            LightStep(s, i);
            BackgroundStep(s);
            ToColor(s, TowardsFarColor(s, ColorTimesIr(s)));
        }
        break;
    case 0x3D: // GPF
        ToColor(s, {s.ir1 * s.ir0, s.ir2 * s.ir0, s.ir3 * s.ir0});
        break;
    case 0x3E: { // GPL
        // MAC is shifted up by as much as StoreMacIr shifts down, so the old value is added in its
        // own units: with a shift of 12, MAC1 = 0x100 and a product of 0x1000 give 0x101.
        const Wide base[3] = {Acc(s, 1, Wide(static_cast<std::int32_t>(s.mac1)) << s.shift),
                              Acc(s, 2, Wide(static_cast<std::int32_t>(s.mac2)) << s.shift),
                              Acc(s, 3, Wide(static_cast<std::int32_t>(s.mac3)) << s.shift)};
        ToColor(s, {s.ir1 * s.ir0 + base[0], s.ir2 * s.ir0 + base[1], s.ir3 * s.ir0 + base[2]});
        break;
    }
    default:
        // An unknown command changes no state, but the registers still pass through Pack and come
        // back as they would read.
        s.flag = flagBefore;
        break;
    }
    return Pack(s);
}

} // namespace kestrin::test
