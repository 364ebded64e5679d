/*
 * Emulates the geometry coprocessor: its register file, whose reads and writes have side effects,
 * and its fixed-point vector commands. Execute clears FLAG, decodes the shift and limit bits and
 * runs one command on the register arrays. Most arithmetic runs through CheckMac, SaturateIr,
 * SetMacAndIr and SetMac0, which record overflow in FLAG while results are stored. Steps within a
 * command hand data on through IR1..IR3, so the lighting helpers have to run in their given order.
 * Screen points, depths and colours go into small FIFOs kept in the data registers, oldest entry
 * first.
 */
#include "emu/gte.h"

#include <algorithm>
#include <bit>

namespace kestrin::emu {

namespace {

using namespace gte_data;
using namespace gte_control;

// The range of a signed 44-bit sum. CheckMac compares against it in 64-bit arithmetic, so a sum
// beyond it is still held exactly when the flag is set.
constexpr std::int64_t kMacMax = (std::int64_t{1} << 43) - 1;
constexpr std::int64_t kMacMin = -(std::int64_t{1} << 43);

// Copies bit 15 into the upper half: 8000h becomes FFFF8000h and 7FFFh stays as it is.
inline std::uint32_t SignExtend16(std::uint32_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(value)));
}

constexpr std::array<std::uint8_t, 257> MakeReciprocalTable() {
    std::array<std::uint8_t, 257> table{};
    // Entry 0 is (400h + 1) / 2 - 101h = FFh. Entry 256 comes to 100h - 101h = -1, and without the
    // max it would wrap to FFh instead of 0.
    for (int i = 0; i < 257; ++i)
        table[i] = static_cast<std::uint8_t>(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
    return table;
}

constexpr std::array<std::uint8_t, 257> kReciprocalTable = MakeReciprocalTable();

/// The registers that keep only 16 bits and read them sign-extended.
constexpr bool IsSignedHalfData(int index) {
    // WriteData extends these when they are stored, so ReadData can return the stored word as it
    // stands.
    return index == VZ0 || index == VZ1 || index == VZ2 || (index >= IR0 && index <= IR3);
}
// RT33, L33 and LB3 are the ninth matrix elements, alone in their words. H is extended like the
// rest, but GteDivide masks it back to 16 unsigned bits.
constexpr bool IsSignedHalfControl(int index) {
    return index == RT33 || index == L33 || index == LB3 || index == H || index == DQA ||
           index == ZSF3 || index == ZSF4;
}

} // namespace

const std::array<std::uint8_t, 257>& GteReciprocalTable() {
    return kReciprocalTable;
}

std::uint32_t GteDivide(std::uint32_t h, std::uint32_t sz3, bool& overflow) {
    // Drops the sign extension that the control register gives H, so a stored FFFF8000h divides as
    // 8000h.
    h &= 0xFFFF;
    sz3 &= 0xFFFF;
    // This also catches a zero divisor, since any h is at least 0. Below this point sz3 is
    // nonzero, and its leading zero count is at most 15.
    if (h >= sz3 * 2) {
        overflow = true;
        return 0x1FFFF;
    }
    overflow = false;
    // Normalise the divisor to 8000h..FFFFh, take a first reciprocal from the table and refine
    // it with one Newton-Raphson step.
    const int z = std::countl_zero(static_cast<std::uint16_t>(sz3));
    const std::uint64_t n = static_cast<std::uint64_t>(h) << z;
    std::uint64_t d = static_cast<std::uint64_t>(sz3) << z;
    // The index runs from (8000h - 7FC0h) >> 7 = 0 to (FFFFh - 7FC0h) >> 7 = 256, which is why the
    // table has 257 entries. Adding 101h restores the offset the table was built with.
    const std::uint64_t u = kReciprocalTable[(d - 0x7FC0) >> 7] + 0x101u;
    // With h = sz3 = 1, d is 8000h and u is 200h. This line gives 10000h, the next 20000h, and the
    // return (8000h * 20000h + 8000h) >> 16 = 10000h, which is 1.0.
    d = (0x2000080 - d * u) >> 8;
    d = (0x0000080 + d * u) >> 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(0x1FFFF, (n * d + 0x8000) >> 16));
}

// Some registers are views of others: SXYP shows the newest screen point, IRGB and ORGB are packed
// from IR1..IR3 on the spot, and LZCR is counted from LZCS. Their own slots in data_ are not
// consulted.
std::uint32_t Gte::ReadData(int index) const {
    switch (index) {
    case SXYP:
        return data_[SXY2];
    case IRGB:
    case ORGB: {
        std::uint32_t packed = 0;
        for (int i = 0; i < 3; ++i) {
            // Each IR becomes a 5-bit level: F80h gives 1Fh, 1000h would give 20h and is held at
            // 1Fh, and a negative value gives 0.
            const int level = std::clamp(DataLow(IR1 + i) >> 7, 0, 0x1F);
            packed |= static_cast<std::uint32_t>(level) << (5 * i);
        }
        return packed;
    }
    case LZCR: {
        // Counts the leading bits equal to the sign bit by inverting negative values first: 1
        // gives 31, F0000000h gives 4, and both 0 and FFFFFFFFh give 32.
        const std::uint32_t source = data_[LZCS];
        return static_cast<std::uint32_t>(
            std::countl_zero(static_cast<std::int32_t>(source) < 0 ? ~source : source));
    }
    default:
        return data_[index];
    }
}

void Gte::WriteData(int index, std::uint32_t value) {
    if (IsSignedHalfData(index)) {
        data_[index] = SignExtend16(value);
        return;
    }
    switch (index) {
    case OTZ:
    case SZ0:
    case SZ1:
    case SZ2:
    case SZ3:
        // Depths are kept zero-extended, because the averaging commands add these words directly
        // as unsigned numbers.
        data_[index] = value & 0xFFFF;
        return;
    case SXYP:
        // A write to SXYP pushes: the oldest point is lost and the new one lands in SXY2. The
        // moves must run from old to new, or one point would be copied over the others. Writing
        // SXY2 itself moves nothing.
        data_[SXY0] = data_[SXY1];
        data_[SXY1] = data_[SXY2];
        data_[SXY2] = value;
        return;
    // The reverse of the packing in ReadData: a level of 1Fh becomes F80h in its IR register,
    // which reads back as 1Fh.
    case IRGB:
        for (int i = 0; i < 3; ++i)
            data_[IR1 + i] = ((value >> (5 * i)) & 0x1F) * 0x80;
        return;
    case ORGB:
    case LZCR:
        return; // read-only
    default:
        data_[index] = value;
        return;
    }
}

// FLAG lives in flag_, because commands rebuild it; its slot in control_ is neither written nor
// read.
std::uint32_t Gte::ReadControl(int index) const {
    return index == FLAG ? flag_ : control_[index];
}

void Gte::WriteControl(int index, std::uint32_t value) {
    if (index == FLAG) {
        // Bit 31 is masked off here and derived again from the error bits, so software cannot set
        // it alone. Writing only the IR3, colour or IR0 flags leaves it clear, as those are
        // outside kErrorBits.
        flag_ = value & gte_flag::kWritable;
        if (flag_ & gte_flag::kErrorBits)
            flag_ |= gte_flag::kError;
        return;
    }
    control_[index] = IsSignedHalfControl(index) ? SignExtend16(value) : value;
}

std::int16_t Gte::MatrixElement(int base, int row, int column) const {
    // Elements are numbered by rows, two to a word. Row 1, column 1 is element 4, the low half of
    // base + 2; row 2, column 2 is element 8, the low half of base + 4.
    const int element = row * 3 + column;
    const std::uint32_t word = control_[base + element / 2];
    return static_cast<std::int16_t>((element & 1) ? word >> 16 : word);
}

// Vectors 0..2 take two registers each, with x and y sharing the first word and z in the second.
// Selection 3 is the current IR1..IR3.
Gte::Vector Gte::InputVector(int which) const {
    if (which == 3)
        return Ir();
    return {DataLow(VXY0 + 2 * which), DataHigh(VXY0 + 2 * which), DataLow(VZ0 + 2 * which)};
}

// Returns a copy, so a command can go on using the old components while SetMacAndIr overwrites the
// registers.
Gte::Vector Gte::Ir() const {
    return {DataLow(IR1), DataLow(IR2), DataLow(IR3)};
}

// Only flags the overflow and does not clip: the caller goes on with the full 64-bit value. The
// flags for MAC1, MAC2 and MAC3 lie in descending bits, hence the right shift by n - 1.
std::int64_t Gte::CheckMac(int n, std::int64_t value) {
    if (value > kMacMax)
        flag_ |= gte_flag::kMac1Positive >> (n - 1);
    else if (value < kMacMin)
        flag_ |= gte_flag::kMac1Negative >> (n - 1);
    return value;
}

std::int64_t Gte::SaturateIr(int n, std::int64_t value, bool lm) {
    // With lm set, a negative value is out of range as well, so it both becomes 0 and raises the
    // flag.
    const std::int64_t low = lm ? 0 : -0x8000;
    if (value < low || value > 0x7FFF) {
        flag_ |= gte_flag::kIr1 >> (n - 1);
        return std::clamp<std::int64_t>(value, low, 0x7FFF);
    }
    return value;
}

Gte::Vector Gte::SetMacAndIr(const Vector& sums, int shift, bool lm) {
    const std::int64_t values[3] = {sums.x, sums.y, sums.z};
    std::int64_t macs[3];
    for (int n = 1; n <= 3; ++n) {
        // Overflow is tested on the sum before the shift, and IR saturates from the whole shifted
        // value, not from the 32 bits kept in MAC. A sum of 8000000h with shift 12 leaves 8000h in
        // MAC but 7FFFh in IR, with the IR flag raised.
        macs[n - 1] = CheckMac(n, values[n - 1]) >> shift;
        data_[MAC1 + n - 1] = static_cast<std::uint32_t>(macs[n - 1]);
        data_[IR1 + n - 1] = static_cast<std::uint32_t>(SaturateIr(n, macs[n - 1], lm));
    }
    return {macs[0], macs[1], macs[2]};
}

// Returns the value untruncated, so callers that shift it down to a coordinate or a depth work on
// the whole result even when MAC0 overflowed.
std::int64_t Gte::SetMac0(std::int64_t value) {
    if (value > INT32_MAX)
        flag_ |= gte_flag::kMac0Positive;
    else if (value < INT32_MIN)
        flag_ |= gte_flag::kMac0Negative;
    data_[MAC0] = static_cast<std::uint32_t>(value);
    return value;
}

void Gte::PushColor(const Vector& mac) {
    static constexpr std::uint32_t kFlags[3] = {gte_flag::kColorR, gte_flag::kColorG,
                                                gte_flag::kColorB};
    const std::int64_t values[3] = {mac.x, mac.y, mac.z};
    // The top byte of RGBC travels with each pushed colour; only the three low bytes are computed.
    std::uint32_t color = data_[RGBC] & 0xFF000000;
    for (int i = 0; i < 3; ++i) {
        // MAC carries four more fraction bits than a colour byte: FF0h gives FFh, while 1000h
        // gives 100h, which is flagged and held at FFh. These flags do not contribute to bit 31.
        const std::int64_t level = values[i] >> 4;
        if (level < 0 || level > 0xFF)
            flag_ |= kFlags[i];
        color |= static_cast<std::uint32_t>(std::clamp<std::int64_t>(level, 0, 0xFF)) << (8 * i);
    }
    data_[RGB0] = data_[RGB1];
    data_[RGB1] = data_[RGB2];
    data_[RGB2] = color;
}

Gte::Vector Gte::MultiplyAdd(int matrix, const Vector& vector, int translation, int shift,
                             bool lm) {
    // Matrix 3 is no matrix: the engine multiplies with whatever its lines carry.
    const std::int64_t red = data_[RGBC] & 0xFF;
    // Built on each call because the rows depend on the current RGBC, IR0 and rotation matrix.
    // They are used only when matrix is 3.
    const std::int64_t garbage[3][3] = {
        {-red * 16, red * 16, DataLow(IR0)},
        {MatrixElement(RT, 0, 2), MatrixElement(RT, 0, 2), MatrixElement(RT, 0, 2)},
        {MatrixElement(RT, 1, 1), MatrixElement(RT, 1, 1), MatrixElement(RT, 1, 1)},
    };
    static constexpr int kMatrixBase[3] = {RT, LLM, LCM};
    static constexpr int kTranslationBase[3] = {TRX, RBK, RFC};
    const std::int64_t v[3] = {vector.x, vector.y, vector.z};
    std::int64_t sums[3];
    for (int row = 0; row < 3; ++row) {
        std::int64_t m[3];
        for (int column = 0; column < 3; ++column)
            m[column] = matrix == 3 ? garbage[row][column]
                                    : MatrixElement(kMatrixBase[matrix], row, column);
        // Translations are whole 32-bit words in three consecutive registers. Multiplying by 1000h
        // brings them to the scale of the products, where a matrix element of 1000h stands for
        // 1.0.
        const std::int64_t t =
            translation == 3
                ? 0
                : static_cast<std::int32_t>(control_[kTranslationBase[translation] + row]);
        if (translation == 2) {
            // The far colour's path is faulty: the translation and the first column are
            // summed and checked, then dropped from the result.
            const std::int64_t dropped = CheckMac(row + 1, t * 0x1000 + m[0] * v[0]);
            SaturateIr(row + 1, dropped >> shift, lm);
            sums[row] = m[1] * v[1] + m[2] * v[2];
        } else {
            sums[row] = t * 0x1000 + m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
        }
    }
    return SetMacAndIr({sums[0], sums[1], sums[2]}, shift, lm);
}

// Stores MAC and IR itself instead of calling SetMacAndIr, because IR3 raises its flag by a
// different rule. The order matters: the depth must be in SZ3 before the division, and IR1 and IR2
// must be saturated before the projection uses them.
void Gte::TransformPerspective(int vertex, int shift, bool lm) {
    const Vector v = InputVector(vertex);
    std::int64_t sums[3];
    for (int row = 0; row < 3; ++row) {
        sums[row] = CheckMac(row + 1,
                             std::int64_t{static_cast<std::int32_t>(control_[TRX + row])} * 0x1000 +
                                 MatrixElement(RT, row, 0) * v.x + MatrixElement(RT, row, 1) * v.y +
                                 MatrixElement(RT, row, 2) * v.z);
        data_[MAC1 + row] = static_cast<std::uint32_t>(sums[row] >> shift);
    }
    data_[IR1] = static_cast<std::uint32_t>(SaturateIr(1, sums[0] >> shift, lm));
    data_[IR2] = static_cast<std::uint32_t>(SaturateIr(2, sums[1] >> shift, lm));
    // IR3 is stored by lm, but its flag always checks the depth in 12-bit units against the
    // signed range.
    const std::int64_t depth = sums[2] >> 12;
    if (depth < -0x8000 || depth > 0x7FFF)
        flag_ |= gte_flag::kIr3;
    data_[IR3] = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(sums[2] >> shift, lm ? 0 : -0x8000, 0x7FFF));

    if (depth < 0 || depth > 0xFFFF)
        flag_ |= gte_flag::kSz3Otz;
    // The depth FIFO is four deep, one more than the screen FIFO, so after three vertices SZ0
    // still holds the depth pushed before them.
    data_[SZ0] = data_[SZ1];
    data_[SZ1] = data_[SZ2];
    data_[SZ2] = data_[SZ3];
    data_[SZ3] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(depth, 0, 0xFFFF));

    bool overflow = false;
    const std::int64_t scale = GteDivide(control_[H], data_[SZ3], overflow);
    if (overflow)
        flag_ |= gte_flag::kDivide;

    // Scale and OFX both have 16 fraction bits. With scale 10000h, IR1 = 100 and OFX = 160 << 16,
    // the sum shifted down gives x = 260.
    const std::int64_t x =
        SetMac0(scale * DataLow(IR1) + static_cast<std::int32_t>(control_[OFX])) >> 16;
    const std::int64_t y =
        SetMac0(scale * DataLow(IR2) + static_cast<std::int32_t>(control_[OFY])) >> 16;
    if (x < -0x400 || x > 0x3FF)
        flag_ |= gte_flag::kSx2;
    if (y < -0x400 || y > 0x3FF)
        flag_ |= gte_flag::kSy2;
    data_[SXY0] = data_[SXY1];
    data_[SXY1] = data_[SXY2];
    // x is masked so that the sign bits of a negative x do not spill into the half that holds y.
    data_[SXY2] = (static_cast<std::uint32_t>(std::clamp<std::int64_t>(y, -0x400, 0x3FF)) << 16) |
                  (static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, -0x400, 0x3FF)) & 0xFFFF);

    // Computed last, so MAC0 ends up holding this sum instead of the screen coordinates. IR0 runs
    // from 0 to 1000h, where 1000h is the full weight for InterpolateToFarColor.
    const std::int64_t cue = SetMac0(scale * static_cast<std::int16_t>(control_[DQA]) +
                                     static_cast<std::int32_t>(control_[DQB])) >>
                             12;
    if (cue < 0 || cue > 0x1000)
        flag_ |= gte_flag::kIr0;
    data_[IR0] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(cue, 0, 0x1000));
}

Gte::Vector Gte::ColorTimesIr() const {
    const std::uint32_t rgbc = data_[RGBC];
    // The factor 16 matches the scale of PushColor: FFh * 1000h * 16 = FF0000h, which is FF0h
    // after a shift of 12 and FFh once pushed.
    return {static_cast<std::int64_t>(rgbc & 0xFF) * DataLow(IR1) * 16,
            static_cast<std::int64_t>((rgbc >> 8) & 0xFF) * DataLow(IR2) * 16,
            static_cast<std::int64_t>((rgbc >> 16) & 0xFF) * DataLow(IR3) * 16};
}

void Gte::FinishColor(const Vector& mac, int shift, bool lm) {
    PushColor(SetMacAndIr(mac, shift, lm));
}

void Gte::InterpolateToFarColor(const Vector& mac, int shift, bool lm) {
    const std::int64_t values[3] = {mac.x, mac.y, mac.z};
    // IR0 is the weight. At 0 the input passes unchanged; at 1000h with shift 12 the sum comes to
    // about far * 1000h. IR1..IR3 are not written before FinishColor, only their flags can be
    // raised here.
    const std::int64_t ir0 = DataLow(IR0);
    std::int64_t sums[3];
    for (int n = 1; n <= 3; ++n) {
        const std::int64_t far = static_cast<std::int32_t>(control_[RFC + n - 1]);
        // The distance to the far colour saturates as if lm were clear.
        const std::int64_t distance =
            SaturateIr(n, CheckMac(n, far * 0x1000 - values[n - 1]) >> shift, false);
        sums[n - 1] = CheckMac(n, distance * ir0 + values[n - 1]);
    }
    FinishColor({sums[0], sums[1], sums[2]}, shift, lm);
}

Gte::Vector Gte::ColorMatrixWithBackground(int shift, bool lm) {
    return MultiplyAdd(2, Ir(), 1, shift, lm);
}

void Gte::NormalColor(int vertex, int colorMode, int shift, bool lm) {
    // The result is passed on through IR1..IR3: the light levels left here are the input of
    // ColorMatrixWithBackground, whose IR values ColorTimesIr reads in turn. Mode 0 pushes the MAC
    // values directly.
    MultiplyAdd(1, InputVector(vertex), 3, shift, lm);
    const Vector colored = ColorMatrixWithBackground(shift, lm);
    if (colorMode == 0)
        PushColor(colored);
    else if (colorMode == 1)
        FinishColor(ColorTimesIr(), shift, lm);
    else
        InterpolateToFarColor(ColorTimesIr(), shift, lm);
}

void Gte::DepthCue(std::uint32_t rgb, int shift, bool lm) {
    // Moves a byte to the scale of the unshifted products: FFh becomes FF0000h, the same as
    // ColorTimesIr gives for an IR of 1000h.
    InterpolateToFarColor({static_cast<std::int64_t>(rgb & 0xFF) << 16,
                           static_cast<std::int64_t>((rgb >> 8) & 0xFF) << 16,
                           static_cast<std::int64_t>((rgb >> 16) & 0xFF) << 16},
                          shift, lm);
}

void Gte::Execute(std::uint32_t command) {
    const int shift = (command & gte_bits::kShiftFraction) ? 12 : 0;
    const bool lm = (command & gte_bits::kLimitPositive) != 0;
    // Kept so that an unknown command number can put FLAG back; the commands themselves start from
    // an empty FLAG.
    const std::uint32_t before = flag_;
    flag_ = 0;
    switch (static_cast<GteCommand>(command & 0x3F)) {
    case GteCommand::Rtps:
        TransformPerspective(0, shift, lm);
        break;
    case GteCommand::Rtpt:
        for (int vertex = 0; vertex < 3; ++vertex)
            TransformPerspective(vertex, shift, lm);
        break;
    case GteCommand::Nclip: {
        const std::int64_t x0 = DataLow(SXY0), y0 = DataHigh(SXY0);
        const std::int64_t x1 = DataLow(SXY1), y1 = DataHigh(SXY1);
        const std::int64_t x2 = DataLow(SXY2), y2 = DataHigh(SXY2);
        // The cross product of two triangle edges, twice the signed area, so its sign tells the
        // winding. Points (0,0), (1,0), (0,1) give 1, and swapping the last two gives -1.
        SetMac0(x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1);
        break;
    }
    // The cross product of the rotation matrix's diagonal with IR. IR is copied first because the
    // result overwrites it.
    case GteCommand::Op: {
        const Vector ir = Ir();
        const std::int64_t d1 = MatrixElement(RT, 0, 0);
        const std::int64_t d2 = MatrixElement(RT, 1, 1);
        const std::int64_t d3 = MatrixElement(RT, 2, 2);
        SetMacAndIr({ir.z * d2 - ir.y * d3, ir.x * d3 - ir.z * d1, ir.y * d1 - ir.x * d2}, shift,
                    lm);
        break;
    }
    case GteCommand::Sqr: {
        const Vector ir = Ir();
        SetMacAndIr({ir.x * ir.x, ir.y * ir.y, ir.z * ir.z}, shift, lm);
        break;
    }
    case GteCommand::Mvmva: {
        const int matrix = static_cast<int>((command >> gte_bits::kMatrixShift) & 3);
        const int vector = static_cast<int>((command >> gte_bits::kVectorShift) & 3);
        const int translation = static_cast<int>((command >> gte_bits::kTranslationShift) & 3);
        MultiplyAdd(matrix, InputVector(vector), translation, shift, lm);
        break;
    }
    case GteCommand::Avsz3:
    case GteCommand::Avsz4: {
        const bool four = static_cast<GteCommand>(command & 0x3F) == GteCommand::Avsz4;
        // Widened to 64 bits before adding. With a scale of 555h, about a third of 1000h, three
        // depths of 1000h average to FFFh.
        const std::int64_t sum = std::int64_t{data_[SZ1]} + data_[SZ2] + data_[SZ3] +
                                 (four ? std::int64_t{data_[SZ0]} : 0);
        const std::int64_t scale = static_cast<std::int16_t>(control_[four ? ZSF4 : ZSF3]);
        const std::int64_t otz = SetMac0(scale * sum) >> 12;
        if (otz < 0 || otz > 0xFFFF)
            flag_ |= gte_flag::kSz3Otz;
        data_[OTZ] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(otz, 0, 0xFFFF));
        break;
    }
    case GteCommand::Dpcs:
        DepthCue(data_[RGBC], shift, lm);
        break;
    case GteCommand::Dpct:
        // Three times on the bottom of the colour FIFO, which each pass moves on.
        for (int i = 0; i < 3; ++i)
            DepthCue(data_[RGB0], shift, lm);
        break;
    case GteCommand::Intpl: {
        const Vector ir = Ir();
        InterpolateToFarColor({ir.x * 0x1000, ir.y * 0x1000, ir.z * 0x1000}, shift, lm);
        break;
    }
    case GteCommand::Dcpl:
        InterpolateToFarColor(ColorTimesIr(), shift, lm);
        break;
    case GteCommand::Cdp:
        // Its return value is not needed: ColorTimesIr picks the result up from IR1..IR3.
        ColorMatrixWithBackground(shift, lm);
        InterpolateToFarColor(ColorTimesIr(), shift, lm);
        break;
    case GteCommand::Cc:
        ColorMatrixWithBackground(shift, lm);
        FinishColor(ColorTimesIr(), shift, lm);
        break;
    case GteCommand::Ncs:
        NormalColor(0, 0, shift, lm);
        break;
    case GteCommand::Nct:
        for (int vertex = 0; vertex < 3; ++vertex)
            NormalColor(vertex, 0, shift, lm);
        break;
    case GteCommand::Nccs:
        NormalColor(0, 1, shift, lm);
        break;
    case GteCommand::Ncct:
        for (int vertex = 0; vertex < 3; ++vertex)
            NormalColor(vertex, 1, shift, lm);
        break;
    case GteCommand::Ncds:
        NormalColor(0, 2, shift, lm);
        break;
    case GteCommand::Ncdt:
        for (int vertex = 0; vertex < 3; ++vertex)
            NormalColor(vertex, 2, shift, lm);
        break;
    case GteCommand::Gpf: {
        const Vector ir = Ir();
        const std::int64_t ir0 = DataLow(IR0);
        FinishColor({ir.x * ir0, ir.y * ir0, ir.z * ir0}, shift, lm);
        break;
    }
    case GteCommand::Gpl: {
        // MAC1..3 come back in the units of the products before the shift.
        const Vector ir = Ir();
        const std::int64_t ir0 = DataLow(IR0);
        // Undoes the shift that an earlier command applied to MAC, so the stored values can be
        // added to fresh products. All three are read before FinishColor replaces them.
        auto base = [this, shift](int n) {
            return CheckMac(n,
                            std::int64_t{static_cast<std::int32_t>(data_[MAC1 + n - 1])} << shift);
        };
        FinishColor({base(1) + ir.x * ir0, base(2) + ir.y * ir0, base(3) + ir.z * ir0}, shift, lm);
        break;
    }
    default:
        flag_ = before; // no such command: nothing changes
        return;
    }
    // Done after the command so that it sees the flags of all its steps, including those of all
    // three vertices in the triple commands.
    if (flag_ & gte_flag::kErrorBits)
        flag_ |= gte_flag::kError;
}

} // namespace kestrin::emu
