#pragma once

#include <array>
#include <cstdint>

namespace kestrin::emu {

/// The geometry engine's data registers (coprocessor 2, 0..31) by name.
namespace gte_data {
inline constexpr int VXY0 = 0, VZ0 = 1, VXY1 = 2, VZ1 = 3, VXY2 = 4, VZ2 = 5, RGBC = 6, OTZ = 7,
                     IR0 = 8, IR1 = 9, IR2 = 10, IR3 = 11, SXY0 = 12, SXY1 = 13, SXY2 = 14,
                     SXYP = 15, SZ0 = 16, SZ1 = 17, SZ2 = 18, SZ3 = 19, RGB0 = 20, RGB1 = 21,
                     RGB2 = 22, RES1 = 23, MAC0 = 24, MAC1 = 25, MAC2 = 26, MAC3 = 27, IRGB = 28,
                     ORGB = 29, LZCS = 30, LZCR = 31;
}

/// The geometry engine's control registers (coprocessor 2, 32..63 as 0..31) by name. The 3x3
/// matrices hold two 16-bit elements a word, the first in the low half; the last element of
/// each has a word of its own.
namespace gte_control {
inline constexpr int RT = 0, RT33 = 4, TRX = 5, TRY = 6, TRZ = 7, LLM = 8, L33 = 12, RBK = 13,
                     GBK = 14, BBK = 15, LCM = 16, LB3 = 20, RFC = 21, GFC = 22, BFC = 23, OFX = 24,
                     OFY = 25, H = 26, DQA = 27, DQB = 28, ZSF3 = 29, ZSF4 = 30, FLAG = 31;
}

/// A geometry command's low six bits: what the engine computes.
enum class GteCommand : std::uint32_t {
    Rtps = 0x01,
    Nclip = 0x06,
    Op = 0x0C,
    Dpcs = 0x10,
    Intpl = 0x11,
    Mvmva = 0x12,
    Ncds = 0x13,
    Cdp = 0x14,
    Ncdt = 0x16,
    Nccs = 0x1B,
    Cc = 0x1C,
    Ncs = 0x1E,
    Nct = 0x20,
    Sqr = 0x28,
    Dcpl = 0x29,
    Dpct = 0x2A,
    Avsz3 = 0x2D,
    Avsz4 = 0x2E,
    Rtpt = 0x30,
    Gpf = 0x3D,
    Gpl = 0x3E,
    Ncct = 0x3F,
};

/// The fields of a geometry command word besides its number.
namespace gte_bits {
inline constexpr std::uint32_t kShiftFraction = 1u << 19; ///< sf: results shifted right by 12
inline constexpr std::uint32_t kLimitPositive = 1u << 10; ///< lm: IR1..IR3 saturate at 0
inline constexpr int kMatrixShift = 17;                   ///< MVMVA's matrix: RT, LLM, LCM, garbage
inline constexpr int kVectorShift = 15;                   ///< MVMVA's vector: V0, V1, V2, IR
inline constexpr int kTranslationShift = 13; ///< MVMVA's addend: TR, BK, FC (faulty), none
} // namespace gte_bits

/// FLAG's bits: what saturated or overflowed during the last command.
namespace gte_flag {
inline constexpr std::uint32_t kMac1Positive = 1u << 30, kMac2Positive = 1u << 29,
                               kMac3Positive = 1u << 28, kMac1Negative = 1u << 27,
                               kMac2Negative = 1u << 26, kMac3Negative = 1u << 25, kIr1 = 1u << 24,
                               kIr2 = 1u << 23, kIr3 = 1u << 22, kColorR = 1u << 21,
                               kColorG = 1u << 20, kColorB = 1u << 19, kSz3Otz = 1u << 18,
                               kDivide = 1u << 17, kMac0Positive = 1u << 16,
                               kMac0Negative = 1u << 15, kSx2 = 1u << 14, kSy2 = 1u << 13,
                               kIr0 = 1u << 12;
/// The bits bit 31 summarises.
inline constexpr std::uint32_t kErrorBits = 0x7F87E000;
inline constexpr std::uint32_t kError = 1u << 31;
/// The bits software can write.
inline constexpr std::uint32_t kWritable = 0x7FFFF000;
} // namespace gte_flag

/// The perspective division's reciprocal table (257 entries): the engine divides by
/// Newton-Raphson from this first guess rather than exactly.
const std::array<std::uint8_t, 257>& GteReciprocalTable();

/// H / SZ3 as the engine's perspective division computes it, in 1.16 fixed point saturated at
/// 1FFFFh; `overflow` is set when H >= 2 * SZ3 (the point is at or in front of the near plane).
std::uint32_t GteDivide(std::uint32_t h, std::uint32_t sz3, bool& overflow);

/// The PlayStation's geometry engine (coprocessor 2): its 32 data and 32 control registers
/// with their read and write rules, and its commands.
class Gte {
public:
    /// A data register as MFC2 and SWC2 read it.
    std::uint32_t ReadData(int index) const;
    /// A data register written by MTC2 or LWC2.
    void WriteData(int index, std::uint32_t value);
    /// A control register as CFC2 reads it.
    std::uint32_t ReadControl(int index) const;
    /// A control register written by CTC2.
    void WriteControl(int index, std::uint32_t value);

    /// Runs the command in the low 25 bits of a COP2 command word. Numbers that name no
    /// command change nothing.
    void Execute(std::uint32_t command);

private:
    struct Vector {
        std::int64_t x, y, z;
    };

    std::int16_t DataLow(int index) const { return static_cast<std::int16_t>(data_[index]); }
    std::int16_t DataHigh(int index) const { return static_cast<std::int16_t>(data_[index] >> 16); }
    /// Element (row, column) of the matrix whose first word is control register `base`.
    std::int16_t MatrixElement(int base, int row, int column) const;
    Vector InputVector(int which) const;
    Vector Ir() const;

    /// Records MACn's 44-bit overflow for the sum `value` (n = 1..3) and returns it.
    std::int64_t CheckMac(int n, std::int64_t value);
    /// Sets MAC1..MAC3 from the sums shifted by `shift` and IR1..IR3 from them; returns the
    /// shifted sums whole (the registers keep their low 32 bits).
    Vector SetMacAndIr(const Vector& sums, int shift, bool lm);
    /// `value` saturated for IRn (n = 1..3) to -8000h or 0 (lm) .. 7FFFh, recording it.
    std::int64_t SaturateIr(int n, std::int64_t value, bool lm);
    /// Records MAC0's 32-bit overflow and stores it.
    std::int64_t SetMac0(std::int64_t value);
    /// Pushes `mac` / 16 into the colour FIFO with RGBC's code.
    void PushColor(const Vector& mac);

    /// MAC and IR = (translation * 1000h + matrix * vector) >> shift for MVMVA's selections;
    /// the far colour (translation 2) drops the translation and the first column from the
    /// result, but not from the flags.
    Vector MultiplyAdd(int matrix, const Vector& vector, int translation, int shift, bool lm);
    /// One RTPS step on vertex `vertex` (0..2): rotate, translate, project, depth cue.
    void TransformPerspective(int vertex, int shift, bool lm);
    /// MAC1..3 = MAC + (FC - MAC) * IR0, from the unshifted products in `mac`.
    void InterpolateToFarColor(const Vector& mac, int shift, bool lm);
    /// NCS, NCC and NCD on one normal vector: the light, the colour matrix, and then (by
    /// `colorMode`: 0 none, 1 colour, 2 colour and depth cue) the primary colour.
    void NormalColor(int vertex, int colorMode, int shift, bool lm);
    /// LCM * IR + BK, into MAC and IR.
    Vector ColorMatrixWithBackground(int shift, bool lm);
    /// [R*IR1, G*IR2, B*IR3] << 4 from RGBC.
    Vector ColorTimesIr() const;
    /// MAC and IR from the unshifted sums, then the colour FIFO from MAC.
    void FinishColor(const Vector& mac, int shift, bool lm);
    /// DPCS on one colour (its low three bytes): towards the far colour by IR0.
    void DepthCue(std::uint32_t rgb, int shift, bool lm);

    std::array<std::uint32_t, 32> data_{};
    std::array<std::uint32_t, 32> control_{};
    std::uint32_t flag_ = 0;
};

} // namespace kestrin::emu
