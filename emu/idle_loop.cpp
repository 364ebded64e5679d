/*
 * Finds loops in which the emulated CPU only waits, and skips whole iterations of them at once.
 * IterationsToSkip checks the loop proven before or has Prove look for one at the current pc;
 * Prove lets Follow interpret an iteration symbolically, without writing to the machine. Each
 * value is a base plus a step per iteration, so a loop that counts qualifies as well as one that
 * changes nothing. Skip then advances the counting registers and memory words in one go, and
 * SteadyUntil and PcAt answer from the recorded path where the loop will be. DueForSearch and
 * Forget space out the searches that fail.
 */
#include "emu/idle_loop.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "emu/bus.h"
#include "emu/cpu.h"
#include "emu/opcodes.h"

namespace kestrin::emu {

namespace {

// In instructions: Follow gives up when the path has not come back to its head after this many.
constexpr std::uint64_t kLongestIteration = 256;
// The distinct memory words an iteration may touch. They are looked up by linear search and
// compared again whenever the loop is checked.
constexpr std::size_t kMostWords = 64;
// More iterations than any stretch between two events holds.
constexpr std::uint64_t kSteadyForEver = std::uint64_t{1} << 30;
// The ceiling for the doubling in Forget, counted in calls of DueForSearch that are turned down.
constexpr std::uint32_t kLongestPause = 256;
// Searches from a proven loop's path that may fail in a row before the pauses hold there too.
constexpr std::uint32_t kMostMissesOnProvenPaths = 8;
// Bounds the sorted address list; Prove empties it when a new path would take it past this.
constexpr std::size_t kMostProvenPathAddresses = 1024;
// HI and LO follow the 32 general registers in the 34-element arrays, so one loop over the array
// covers them all.
constexpr int kHi = 32;
constexpr int kLo = 33;
// While this status bit is set, stores go to the cache and not to RAM, which Follow's picture of
// memory does not cover. Prove refuses to start then.
constexpr std::uint32_t kSrIsolateCache = 1u << 16;

LoopValue Add(LoopValue a, LoopValue b) {
    if (a.varying || b.varying)
        return LoopValue::Varying();
    // Bases and steps wrap modulo 2^32, as the registers do. A value going up by 1 plus one going
    // down by 1 (step FFFFFFFFh) has step 0 and counts as constant.
    return {a.base + b.base, a.step + b.step, false};
}

LoopValue Subtract(LoopValue a, LoopValue b) {
    if (a.varying || b.varying)
        return LoopValue::Varying();
    return {a.base - b.base, a.step - b.step, false};
}

/// An operation the loop may only do on known values: anything else is varying.
template <typename F> LoopValue Known2(LoopValue a, LoopValue b, F f) {
    if (a.known() && b.known())
        return LoopValue::Known(f(a.base, b.base));
    return LoopValue::Varying();
}

/// The first iteration i >= 1 at which `first + i * step` (as 64-bit integers) changes sign
/// from its sign at i = 0, or kSteadyForEver.
std::uint64_t FirstSignChange(std::int64_t first, std::int64_t step) {
    // Rounds up, since reaching 0 already ends the negative run: -5 with step 2 is -1 at i = 2 and
    // 1 at i = 3, so the answer is 3.
    if (first < 0 && step > 0)
        return static_cast<std::uint64_t>((-first + step - 1) / step);
    // Zero belongs to the non-negative side, so the value has to pass it: 4 with step -2 is 0 at i
    // = 2 and -2 at i = 3, which gives 3.
    if (first >= 0 && step < 0)
        return static_cast<std::uint64_t>(first / -step + 1);
    return kSteadyForEver;
}

/// The first iteration at which a counting value leaves the range it is read in (signed or
/// unsigned 32 bits): the compares below hold only while no value wraps.
std::uint64_t FirstWrap(std::int64_t first, std::int64_t step, bool isSigned) {
    const std::int64_t lowest = isSigned ? std::numeric_limits<std::int32_t>::min() : 0;
    const std::int64_t highest = isSigned ? std::numeric_limits<std::int32_t>::max()
                                          : std::numeric_limits<std::uint32_t>::max();
    // The last value in range plus one iteration: an unsigned FFFFFFFEh with step 1 still fits at
    // i = 1 and wraps at i = 2, so the result is 2.
    if (step > 0)
        return static_cast<std::uint64_t>((highest - first) / step + 1);
    if (step < 0)
        return static_cast<std::uint64_t>((first - lowest) / -step + 1);
    return kSteadyForEver;
}

std::int64_t AsWide(std::uint32_t value, bool isSigned) {
    return isSigned ? static_cast<std::int32_t>(value) : static_cast<std::int64_t>(value);
}

/// For how many iterations from the first `a < b` keeps its first outcome.
std::uint64_t SteadyLess(LoopValue a, LoopValue b, bool isSigned) {
    // Steps are read as signed even for an unsigned compare, so a step of FFFFFFFFh is a count
    // down by 1 and not a huge step up.
    const auto stepA = static_cast<std::int64_t>(static_cast<std::int32_t>(a.step));
    const auto stepB = static_cast<std::int64_t>(static_cast<std::int32_t>(b.step));
    const std::int64_t firstA = AsWide(a.base, isSigned);
    const std::int64_t firstB = AsWide(b.base, isSigned);
    // Example for the whole calculation: a = 0 with step 1 against a constant 10 starts at a
    // difference of -10, which reaches 0 at i = 10. Iterations 0..9 give "less", so the result is
    // 10.
    std::uint64_t steady =
        std::min(FirstWrap(firstA, stepA, isSigned), FirstWrap(firstB, stepB, isSigned));
    // Without a wrap a - b is a straight line in i: its sign is the outcome.
    steady = std::min(steady, FirstSignChange(firstA - firstB, stepA - stepB));
    return std::min(steady, kSteadyForEver);
}

/// The inverse of an odd number modulo 2^32.
std::uint32_t OddInverse(std::uint32_t odd) {
    std::uint32_t inverse = odd; // right in its lowest 3 bits; each step doubles them
    // Four steps take the 3 correct bits to 6, 12, 24 and 48, which covers all 32.
    for (int i = 0; i < 4; ++i)
        inverse *= 2 - odd * inverse;
    return inverse;
}

/// For how many iterations from the first `a == b` keeps its first outcome: the first i >= 1
/// with (a - b) + i * step == 0 modulo 2^32.
std::uint64_t SteadyEqual(LoopValue a, LoopValue b) {
    const std::uint32_t difference = a.base - b.base;
    const std::uint32_t step = a.step - b.step;
    // The difference stays what it is, so the outcome cannot change.
    if (step == 0)
        return kSteadyForEver;
    // Equal now and moving apart, so the very next iteration differs.
    if (difference == 0)
        return 1;
    // Splits the step into a power of two and an odd factor, because only the odd part has an
    // inverse modulo 2^32. The loop ends because step is nonzero here.
    int shift = 0;
    while (((step >> shift) & 1) == 0)
        ++shift;
    // Multiples of the step have zeros in these low bits, so they cannot cancel a difference that
    // has a one there. For example, an odd difference with an even step.
    if (difference & ((1u << shift) - 1))
        return kSteadyForEver; // never zero
    // With the power of two divided out, the equation holds modulo 2^(32 - shift). For a = 0 with
    // step 4 against 40, the shift is 2, the negated difference is 40 >> 2 = 10 and the odd part
    // is 1, so they meet at i = 10.
    const std::uint64_t period = std::uint64_t{1} << (32 - shift);
    const std::uint64_t i = static_cast<std::uint32_t>((0u - difference) >> shift) *
                            static_cast<std::uint64_t>(OddInverse(step >> shift)) % period;
    return std::min(i == 0 ? period : i, kSteadyForEver);
}

/// The state of one pass over an iteration.
struct Pass {
    // The general registers, then HI and LO, as the instruction being followed sees them.
    std::array<LoopValue, 34> r{};
    // The register that a load by the previous instruction will fill once the current one has run;
    // 0 means none. The current instruction still reads the old value.
    int pendingReg = 0;
    LoopValue pendingValue;
    // The load issued by the current instruction. Follow moves it to the pending pair after the
    // instruction, which gives the one-instruction load delay.
    int newReg = 0;
    LoopValue newValue;
    // How many iterations the compares met so far keep their outcome; Less and Equal can only
    // lower it.
    std::uint64_t steady = kSteadyForEver;

    void Set(int index, LoopValue value) {
        if (index == 0)
            return;
        r[index] = value;
        // The instruction in a load's delay slot writes later than the load, so its result stands
        // and the loaded value is dropped.
        if (pendingReg == index)
            pendingReg = 0;
    }
    void ScheduleLoad(int index, LoopValue value) {
        if (index == 0)
            return;
        // Two loads in a row to the same register: only the second takes effect.
        if (pendingReg == index)
            pendingReg = 0;
        newReg = index;
        newValue = value;
    }
    /// `a < b` as a value, bounding the iterations over which it holds.
    LoopValue Less(LoopValue a, LoopValue b, bool isSigned) {
        if (a.varying || b.varying)
            return LoopValue::Varying();
        // The outcome of iteration 0, taken from the bases. It may be handed out as a known value
        // because steady limits how long the proof relies on it.
        const bool less =
            isSigned ? static_cast<std::int32_t>(a.base) < static_cast<std::int32_t>(b.base)
                     : a.base < b.base;
        if (a.step != 0 || b.step != 0)
            steady = std::min(steady, SteadyLess(a, b, isSigned));
        return LoopValue::Known(less ? 1 : 0);
    }
    /// A branch's outcome; false in `ok` when it depends on a varying value.
    bool Equal(LoopValue a, LoopValue b, bool& ok) {
        // ok is cleared but not set here, so the caller has to start it as true.
        if (a.varying || b.varying) {
            ok = false;
            return false;
        }
        if (a.step != 0 || b.step != 0)
            steady = std::min(steady, SteadyEqual(a, b));
        return a.base == b.base;
    }
};

/// How a port reads between two events: the same each time, differently (a clock), or with an
/// effect that rules the loop out.
enum class PortKind { Steady, Varying, Unsafe };

PortKind KindOfPort(std::uint32_t physical) {
    // The unsigned subtraction wraps for addresses below the base, so a single compare checks both
    // ends of the range.
    if (physical - kIoBase >= kIoSize)
        return PortKind::Unsafe;
    const std::uint32_t offset = physical - kIoBase;
    if (io::kInterruptController.Holds(offset))
        return PortKind::Steady;
    // The four ports repeat through the low two bits of the offset. The FIFO ports are ruled out
    // because a read would take data from them.
    if (io::kCdrom.Holds(offset)) {
        const std::uint32_t port = (offset - io::kCdrom.base) & 3;
        return port == 0 || port == 3 ? PortKind::Steady : PortKind::Unsafe; // 1, 2: FIFOs
    }
    // Offsets from 4 up are the status word, which changes as the GPU runs. Below that is the data
    // port, where a read can consume data.
    if (io::kGpu.Holds(offset))
        return offset - io::kGpu.base >= 4 ? PortKind::Varying : PortKind::Unsafe; // GPUSTAT
    if (io::kTimers.Holds(offset)) {
        switch ((offset - io::kTimers.base) & 0xF) {
        case 0: // the count goes on with the clock
            return PortKind::Varying;
        case 8: // the target
            return PortKind::Steady;
        default: // the mode: reading it clears its reached flags
            return PortKind::Unsafe;
        }
    }
    // A port not named above stops the proof, so a new device has to be classified here before
    // loops that poll it can qualify.
    return PortKind::Unsafe;
}

/// The word at a key (a RAM offset or a scratchpad address), read straight from RAM when it is
/// there: the check at every event reads a few dozen of them.
std::uint32_t WordAt(const Bus& bus, std::uint32_t key) {
    // RAM keys are offsets below kRamSize. Scratchpad keys are full physical addresses and take
    // the path over the bus.
    if (key < kRamSize) {
        std::uint32_t value;
        std::memcpy(&value, bus.ram() + key, 4);
        return value;
    }
    return bus.Peek32(key);
}

// The window may hold more than one image of RAM. The callers fold an address with kRamSize - 1 so
// that mirrored addresses share one key.
bool InRam(std::uint32_t physical) {
    return physical < kRamWindow;
}
// As with the ports, addresses below the base wrap to large numbers and fail the compare; InBios
// works the same way.
bool InScratchpad(std::uint32_t physical) {
    return physical - kScratchpadBase < kScratchpadSize;
}
bool InBios(std::uint32_t physical) {
    return physical - kBiosBase < kBiosSize;
}

} // namespace

bool IdleLoop::DueForSearch(std::uint32_t pc) {
    // Reset on each call: Forget reads it to tell whether the failed search ran ahead of the
    // pause.
    searchingOnProvenPath_ = false;
    if (pause_ == 0)
        return true;
    // Code on a path that has looped before is worth a search at once, even during a pause, until
    // too many such searches fail in a row. The binary search relies on Prove keeping provenPaths_
    // sorted.
    if (missesOnProvenPaths_ < kMostMissesOnProvenPaths &&
        std::binary_search(provenPaths_.begin(), provenPaths_.end(), pc)) {
        searchingOnProvenPath_ = true;
        return true;
    }
    // A pause is used up by the calls it turns down, not by time.
    --pause_;
    return false;
}

// Called by IterationsToSkip when neither the old proof nor a new one holds. Clearing headAt_
// makes SteadyUntil answer 0.
void IdleLoop::Forget() {
    proven_ = false;
    headAt_ = 0;
    if (searchingOnProvenPath_) {
        // The pause it jumped keeps running.
        ++missesOnProvenPaths_;
        searchingOnProvenPath_ = false;
        return;
    }
    // Prove resets nextPause_ to 1, so the failures after a proof pause for 1, 2, 4 and so on, up
    // to 256 calls.
    pause_ = nextPause_;
    nextPause_ = std::min(nextPause_ * 2, kLongestPause);
}

// Interprets one iteration from head_ with the register values in first and returns true when it
// comes back to head_ in a state that repeats. With learned, it records what each register and
// word changed by; without it, it checks that everything moved by exactly its step. Memory writes
// stay in words_. Failure can leave the lists half filled, so they mean something only after
// success.
bool IdleLoop::Follow(Bus& bus, const std::array<LoopValue, 34>& first,
                      std::array<LoopValue, 34>* learned) {
    Pass pass;
    pass.r = first;
    // countingWords_ is deliberately left alone: the first pass fills it and the second needs it.
    // Prove clears it before the two.
    words_.clear();
    ports_.clear();
    code_.clear();
    path_.clear();
    // Finds the record of a word or makes one from actual memory on first touch. The pointer is
    // good only until the next record is added, as that can move the vector's elements; the
    // callers use it at once.
    const auto wordAt = [&](std::uint32_t key) -> Word* {
        for (Word& word : words_)
            if (word.key == key)
                return &word;
        if (words_.size() >= kMostWords)
            return nullptr;
        LoopValue value = LoopValue::Known(WordAt(bus, key));
        // In the second pass, words the first one saw changing start with their step, so that
        // arithmetic on them carries the step along.
        for (const auto& [countingKey, step] : countingWords_)
            if (countingKey == key)
                value.step = step;
        // The two copies are the value at the start of the iteration and the value now. StillHolds
        // and Skip work from the first, loads and stores from the second.
        words_.push_back({key, value, value, false});
        return &words_.back();
    };
    const auto isCode = [&](std::uint32_t key) {
        return std::any_of(code_.begin(), code_.end(),
                           [key](const auto& entry) { return entry.first == key; });
    };
    // A load's value; false when the loop may not read there.
    const auto load = [&](std::uint32_t address, unsigned size, bool signExtend, LoopValue& value) {
        // A misaligned access raises an exception, which would leave the loop.
        if (address & (size - 1))
            return false;
        const std::uint32_t physical = PhysicalAddress(address);
        LoopValue word;
        if (InRam(physical) || InScratchpad(physical)) {
            const std::uint32_t key =
                InRam(physical) ? (physical & (kRamSize - 1) & ~3u) : (physical & ~3u);
            Word* at = wordAt(key);
            if (!at)
                return false;
            word = at->now;
        } else if (InBios(physical)) {
            // The BIOS is ROM, so these words are not recorded for a later check.
            word = LoopValue::Known(bus.Peek32(physical & ~3u));
        } else {
            const PortKind kind = KindOfPort(physical);
            if (kind == PortKind::Unsafe)
                return false;
            // The port is not read at all. The loop may still qualify if the value is overwritten
            // before the iteration ends and no branch depends on it.
            if (kind == PortKind::Varying) {
                value = LoopValue::Varying();
                return true;
            }
            std::uint32_t read = 0;
            // Reads the actual port. The value goes into ports_, and StillHolds reads the port
            // again to see whether it has changed.
            if (!bus.Read(physical, static_cast<int>(size), read))
                return false;
            if (size < 4)
                read &= (1u << (8 * size)) - 1;
            ports_.push_back({physical, static_cast<int>(size), read});
            // Puts the value in its byte lanes, so that the extraction below suits ports and
            // memory alike: a halfword 1234h read at an address ending in 2 becomes 12340000h and
            // is shifted down by 16 again.
            word = LoopValue::Known(read << (8 * (physical & 3)));
        }
        // A byte or halfword of a counting word does not itself move by a fixed step, because
        // carries cross its edge, so only whole-word loads keep the step.
        if (size == 4 || word.varying || !word.known()) {
            value = size == 4 ? word : LoopValue::Varying();
            return true;
        }
        std::uint32_t part = word.base >> (8 * (address & 3));
        if (size == 1)
            part = signExtend ? static_cast<std::uint32_t>(static_cast<std::int8_t>(part))
                              : (part & 0xFF);
        else
            part = signExtend ? static_cast<std::uint32_t>(static_cast<std::int16_t>(part))
                              : (part & 0xFFFF);
        value = LoopValue::Known(part);
        return true;
    };
    const auto store = [&](std::uint32_t address, unsigned size, LoopValue value) {
        if (address & (size - 1))
            return false;
        const std::uint32_t physical = PhysicalAddress(address);
        // A store to a port would act on a device, and repeating the iteration would repeat that,
        // so only RAM and the scratchpad are accepted.
        if (!InRam(physical) && !InScratchpad(physical))
            return false;
        const std::uint32_t key =
            InRam(physical) ? (physical & (kRamSize - 1) & ~3u) : (physical & ~3u);
        // Refuses a store over an instruction already followed. The fetch below covers the other
        // order, an instruction read from a word stored earlier.
        if (isCode(key))
            return false;
        Word* at = wordAt(key);
        if (!at)
            return false;
        at->written = true;
        if (size == 4) {
            at->now = value;
        } else if (value.known() && at->now.known()) {
            // Little-endian byte lanes: a byte stored at an address ending in 1 gives shift 8 and
            // mask FF00h, and the other three bytes keep their value.
            const std::uint32_t shift = 8 * (address & 3);
            const std::uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            at->now = LoopValue::Known((at->now.base & ~mask) | ((value.base << shift) & mask));
        } else {
            // Merging with a value that counts or varies has no base-and-step form. A later
            // full-word store can still make the word known again.
            at->now = LoopValue::Varying();
        }
        return true;
    };

    std::uint32_t pc = head_;
    // Two counters model the branch delay slot: a branch changes nextPc only, so the instruction
    // after it runs before the target does.
    std::uint32_t nextPc = head_ + 4;
    bool nextInDelaySlot = false;
    auto& r = pass.r;
    for (std::uint64_t count = 1; count <= kLongestIteration; ++count) {
        const bool inDelaySlot = nextInDelaySlot;
        nextInDelaySlot = false;
        if (pc & 3)
            return false;
        // One address per instruction, so after a proof path_ has length_ entries and PcAt can
        // index it by instruction count.
        path_.push_back(pc);
        const std::uint32_t physicalPc = PhysicalAddress(pc);
        std::uint32_t word;
        if (InRam(physicalPc)) {
            const std::uint32_t key = physicalPc & (kRamSize - 1);
            for (const Word& written : words_)
                if (written.key == key && written.written)
                    return false; // the loop writes its own code
            word = WordAt(bus, key);
            // Recorded so that StillHolds notices when something outside the loop replaces its
            // instructions.
            code_.emplace_back(key, word);
        } else if (InBios(physicalPc)) {
            word = bus.Peek32(physicalPc);
        } else {
            return false;
        }
        // From here on pc is the address of the delay slot. Branch offsets count from it, and a
        // link address is pc + 4, which is 8 past the branch.
        pc = nextPc;
        nextPc += 4;
        const int rs = static_cast<int>(Rs(word));
        const int rt = static_cast<int>(Rt(word));
        const int rd = static_cast<int>(Rd(word));
        const std::uint32_t shamt = Shamt(word);
        const LoopValue immediate = LoopValue::Known(ImmediateSigned(word));
        const LoopValue immediateUnsigned = LoopValue::Known(ImmediateUnsigned(word));
        bool ok = true;
        // A branch inside a delay slot ends the search. For a branch at 80010008h with offset -2,
        // pc is 8001000Ch and the target 80010004h. The next instruction is a delay slot whether
        // or not the branch is taken.
        const auto branch = [&](bool taken) {
            if (inDelaySlot)
                ok = false;
            nextInDelaySlot = true;
            if (taken)
                nextPc = pc + (ImmediateSigned(word) << 2);
        };
        // The target has to be the same in each iteration; a counting one would leave the recorded
        // path.
        const auto jumpTo = [&](LoopValue target) {
            if (inDelaySlot || !target.known())
                ok = false;
            nextInDelaySlot = true;
            nextPc = target.base;
        };
        switch (OpOf(word)) {
        case Op::Special:
            switch (static_cast<Special>(word & 0x3F)) {
            // A word of zero, the usual NOP, lands here too: its destination is register 0, which
            // Set ignores.
            case Special::Sll:
                pass.Set(rd, Known2(r[rt], {}, [&](auto a, auto) { return a << shamt; }));
                break;
            case Special::Srl:
                pass.Set(rd, Known2(r[rt], {}, [&](auto a, auto) { return a >> shamt; }));
                break;
            case Special::Sra:
                pass.Set(rd, Known2(r[rt], {}, [&](auto a, auto) {
                             return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >>
                                                               shamt);
                         }));
                break;
            case Special::Sllv:
                // The hardware uses only the low five bits of the amount, and a C++ shift by 32 or
                // more would be undefined.
                pass.Set(rd, Known2(r[rt], r[rs], [](auto a, auto b) { return a << (b & 31); }));
                break;
            case Special::Srlv:
                pass.Set(rd, Known2(r[rt], r[rs], [](auto a, auto b) { return a >> (b & 31); }));
                break;
            case Special::Srav:
                pass.Set(rd, Known2(r[rt], r[rs], [](auto a, auto b) {
                             return static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >>
                                                               (b & 31));
                         }));
                break;
            case Special::Jr:
                jumpTo(r[rs]);
                break;
            case Special::Jalr: {
                // Read before the link is written, because rd and rs may be the same register.
                const LoopValue target = r[rs];
                pass.Set(rd, LoopValue::Known(pc + 4));
                jumpTo(target);
                break;
            }
            case Special::Mfhi:
                pass.Set(rd, r[kHi]);
                break;
            case Special::Mthi:
                r[kHi] = r[rs];
                break;
            case Special::Mflo:
                pass.Set(rd, r[kLo]);
                break;
            case Special::Mtlo:
                r[kLo] = r[rs];
                break;
            case Special::Mult:
            case Special::Multu:
            case Special::Div:
            case Special::Divu:
                // The products and quotients of counting values are not counted: the loop may
                // only leave them unused.
                if (r[rs].known() && r[rt].known()) {
                    const std::uint32_t a = r[rs].base;
                    const std::uint32_t b = r[rt].base;
                    std::uint32_t hi = 0;
                    std::uint32_t lo = 0;
                    switch (static_cast<Special>(word & 0x3F)) {
                    case Special::Mult: {
                        const std::int64_t product =
                            static_cast<std::int64_t>(static_cast<std::int32_t>(a)) *
                            static_cast<std::int32_t>(b);
                        lo = static_cast<std::uint32_t>(product);
                        hi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(product) >> 32);
                        break;
                    }
                    case Special::Multu: {
                        const std::uint64_t product = static_cast<std::uint64_t>(a) * b;
                        lo = static_cast<std::uint32_t>(product);
                        hi = static_cast<std::uint32_t>(product >> 32);
                        break;
                    }
                    case Special::Div: {
                        const auto n = static_cast<std::int32_t>(a);
                        const auto d = static_cast<std::int32_t>(b);
                        // Division by zero does not trap on this CPU. It leaves the dividend in
                        // HI, and -1 or 1 in LO depending on the dividend's sign: 7 / 0 gives LO =
                        // FFFFFFFFh and HI = 7.
                        if (d == 0) {
                            lo = n >= 0 ? 0xFFFFFFFFu : 1u;
                            hi = static_cast<std::uint32_t>(n);
                        } else if (n == std::numeric_limits<std::int32_t>::min() && d == -1) {
                            // The quotient 2^31 does not fit, and the C++ division would be
                            // undefined, so the hardware's result is written out.
                            lo = 0x80000000u;
                            hi = 0;
                        } else {
                            lo = static_cast<std::uint32_t>(n / d);
                            hi = static_cast<std::uint32_t>(n % d);
                        }
                        break;
                    }
                    default:
                        // The unsigned case by zero gives all ones and the dividend, whatever the
                        // dividend is.
                        lo = b == 0 ? 0xFFFFFFFFu : a / b;
                        hi = b == 0 ? a : a % b;
                        break;
                    }
                    r[kHi] = LoopValue::Known(hi);
                    r[kLo] = LoopValue::Known(lo);
                } else {
                    // Not a failure yet: the loop is lost only if a branch or address needs these,
                    // or if they are still there at the end of the iteration.
                    r[kHi] = LoopValue::Varying();
                    r[kLo] = LoopValue::Varying();
                }
                break;
            case Special::Add:
            case Special::Sub: {
                // Trapping arithmetic: only on known values that do not overflow.
                if (!r[rs].known() || !r[rt].known())
                    return false;
                const std::uint32_t a = r[rs].base;
                const std::uint32_t b = r[rt].base;
                const bool add = static_cast<Special>(word & 0x3F) == Special::Add;
                const std::uint32_t result = add ? a + b : a - b;
                // The top bit is set when the result's sign is impossible: for an addition, both
                // operands share a sign the result lacks; for a subtraction, the operands differ
                // in sign and the result departs from a. 7FFFFFFFh + 1 = 80000000h sets it.
                const std::uint32_t overflow =
                    add ? (~(a ^ b) & (a ^ result)) : ((a ^ b) & (a ^ result));
                if (overflow & 0x80000000)
                    return false;
                pass.Set(rd, LoopValue::Known(result));
                break;
            }
            case Special::Addu:
                // Counting values pass through addition and subtraction with their step kept,
                // while the shifts and logical operations turn them into varying ones.
                pass.Set(rd, Add(r[rs], r[rt]));
                break;
            case Special::Subu:
                pass.Set(rd, Subtract(r[rs], r[rt]));
                break;
            case Special::And:
                pass.Set(rd, Known2(r[rs], r[rt], [](auto a, auto b) { return a & b; }));
                break;
            case Special::Or:
                pass.Set(rd, Known2(r[rs], r[rt], [](auto a, auto b) { return a | b; }));
                break;
            case Special::Xor:
                pass.Set(rd, Known2(r[rs], r[rt], [](auto a, auto b) { return a ^ b; }));
                break;
            case Special::Nor:
                pass.Set(rd, Known2(r[rs], r[rt], [](auto a, auto b) { return ~(a | b); }));
                break;
            case Special::Slt:
                pass.Set(rd, pass.Less(r[rs], r[rt], true));
                break;
            case Special::Sltu:
                pass.Set(rd, pass.Less(r[rs], r[rt], false));
                break;
            default: // SYSCALL, BREAK and the reserved functions
                return false;
            }
            break;
        case Op::Regimm: {
            // Tested first, since the base of a varying result says nothing about the outcome.
            if (r[rs].varying)
                return false;
            const bool greaterOrEqual = (rt & 1) != 0;
            // The compare comes before the link write, because rs may be the return address
            // register.
            const bool less = pass.Less(r[rs], LoopValue::Known(0), true).base != 0;
            // The linking forms write the return address even when the branch is not taken.
            if ((rt & 0x1E) == 0x10)
                pass.Set(reg::ra, LoopValue::Known(pc + 4));
            branch(greaterOrEqual ? !less : less);
            break;
        }
        case Op::Jal:
            pass.Set(reg::ra, LoopValue::Known(pc + 4));
            [[fallthrough]];
        case Op::J:
            // The jump keeps the top four bits of the delay slot's address, which pc holds by now.
            jumpTo(LoopValue::Known((pc & 0xF0000000) | ((word & 0x03FFFFFF) << 2)));
            break;
        case Op::Beq:
        case Op::Bne: {
            const bool equal = pass.Equal(r[rs], r[rt], ok);
            branch(OpOf(word) == Op::Beq ? equal : !equal);
            break;
        }
        case Op::Blez:
        case Op::Bgtz: {
            if (r[rs].varying)
                return false;
            // Both branches use the one compare 0 < rs: BGTZ takes it as it is and BLEZ its
            // opposite, so zero falls to BLEZ.
            const bool positive = pass.Less(LoopValue::Known(0), r[rs], true).base != 0;
            branch(OpOf(word) == Op::Bgtz ? positive : !positive);
            break;
        }
        case Op::Addi: {
            // Like ADD, this traps on overflow, so a counter is accepted only through ADDIU.
            if (!r[rs].known())
                return false;
            const std::uint32_t a = r[rs].base;
            const std::uint32_t b = immediate.base;
            const std::uint32_t sum = a + b;
            if (~(a ^ b) & (a ^ sum) & 0x80000000)
                return false;
            pass.Set(rt, LoopValue::Known(sum));
            break;
        }
        case Op::Addiu:
            pass.Set(rt, Add(r[rs], immediate));
            break;
        case Op::Slti:
            pass.Set(rt, pass.Less(r[rs], immediate, true));
            break;
        case Op::Sltiu:
            pass.Set(rt, pass.Less(r[rs], immediate, false));
            break;
        case Op::Andi:
            pass.Set(rt, Known2(r[rs], immediateUnsigned, [](auto a, auto b) { return a & b; }));
            break;
        case Op::Ori:
            pass.Set(rt, Known2(r[rs], immediateUnsigned, [](auto a, auto b) { return a | b; }));
            break;
        case Op::Xori:
            pass.Set(rt, Known2(r[rs], immediateUnsigned, [](auto a, auto b) { return a ^ b; }));
            break;
        case Op::Lui:
            pass.Set(rt, LoopValue::Known(ImmediateUnsigned(word) << 16));
            break;
        case Op::Lb:
        case Op::Lh:
        case Op::Lw:
        case Op::Lbu:
        case Op::Lhu: {
            // The address must be the same in each iteration. A loop that walks through memory has
            // a counting address and is turned down here.
            const LoopValue address = Add(r[rs], immediate);
            if (!address.known())
                return false;
            const Op op = OpOf(word);
            const unsigned size = op == Op::Lw ? 4 : (op == Op::Lh || op == Op::Lhu) ? 2 : 1;
            LoopValue value;
            if (!load(address.base, size, op == Op::Lb || op == Op::Lh, value))
                return false;
            // Goes through the load delay even when the target is register 0, where the access is
            // still recorded but the value is dropped.
            pass.ScheduleLoad(rt, value);
            break;
        }
        case Op::Sb:
        case Op::Sh:
        case Op::Sw: {
            const LoopValue address = Add(r[rs], immediate);
            if (!address.known())
                return false;
            const Op op = OpOf(word);
            const unsigned size = op == Op::Sw ? 4 : op == Op::Sh ? 2 : 1;
            // r[rt] does not yet hold a value still being loaded, so a store in a load's delay
            // slot writes the old contents, as on the CPU.
            if (!store(address.base, size, r[rt]))
                return false;
            break;
        }
        default: // the coprocessors, the unaligned halves, the trap words, the reserved ones
            return false;
        }
        // Catches what branch, jumpTo and Equal report through ok, before any of it is used to
        // continue.
        if (!ok)
            return false;
        // The load from the previous instruction lands now, after the current one has read its
        // operands, and the current one's load moves up. With nothing pending this writes register
        // 0, which is cleared below.
        r[pass.pendingReg] = pass.pendingValue;
        pass.pendingReg = pass.newReg;
        pass.pendingValue = pass.newValue;
        pass.newReg = 0;
        r[0] = LoopValue::Known(0);
        // The iteration is complete only when the state is the one it began with: at the head, not
        // in a delay slot, no load under way and no jump outstanding. Otherwise the next round
        // would not start like the first.
        if (pc == head_ && !nextInDelaySlot && pass.pendingReg == 0 && nextPc == head_ + 4) {
            length_ = count;
            steadyIterations_ = pass.steady;
            // A second pass overwrites this and words_ with versions that include the steps, which
            // StillHolds and Skip rely on.
            registers_ = first;
            if (learned) {
                // What one iteration changed, and by how much: the counting values.
                for (int i = 0; i < 34; ++i) {
                    // A varying value left over at the end has no step, so later iterations could
                    // not be predicted.
                    if (r[i].varying)
                        return false;
                    (*learned)[i].step = r[i].base - first[i].base;
                }
                for (const Word& touched : words_) {
                    if (touched.now.varying)
                        return false;
                    // Words written back with their old value are left out; those that moved give
                    // the second pass their step, modulo 2^32.
                    if (touched.now.base != touched.first.base)
                        countingWords_.emplace_back(touched.key,
                                                    touched.now.base - touched.first.base);
                }
                return true;
            }
            // Back at the head: it qualifies when every value it leaves is where the next
            // iteration expects it, unchanged or one step on.
            const auto onTrack = [](const LoopValue& from, const LoopValue& to) {
                // A value that began at 5 with step 1 has to end as 6 with step 1. One that
                // happened to change by 1 on the first pass but does not do so regularly fails
                // here.
                return !to.varying && !from.varying && to.step == from.step &&
                       to.base == from.base + from.step;
            };
            for (int i = 0; i < 34; ++i)
                if (!onTrack(first[i], r[i]))
                    return false;
            for (const Word& touched : words_)
                if (!onTrack(touched.first, touched.now))
                    return false;
            return true;
        }
    }
    // The path did not close within the limit.
    return false;
}

// Tries to prove a loop whose head is the CPU's current pc, from the registers and memory as they
// are now. On success, head_, length_, registers_ and the lists describe the loop until the next
// attempt; on failure proven_ stays false.
bool IdleLoop::Prove(const Cpu& cpu, Bus& bus) {
    proven_ = false;
    if (cpu.sr() & kSrIsolateCache)
        return false;
    head_ = cpu.pc();
    sr_ = cpu.sr();
    std::array<LoopValue, 34> first{};
    for (int i = 0; i < 32; ++i)
        first[i] = LoopValue::Known(cpu.Reg(i));
    first[kHi] = LoopValue::Known(cpu.hi());
    first[kLo] = LoopValue::Known(cpu.lo());
    // The first pass takes every value as it is and learns what an iteration changes; when it
    // changes something, the second takes those values as counting by what they changed by
    // and proves the loop over them.
    countingWords_.clear();
    // Starts as a copy of the current values; Follow fills in only the steps.
    std::array<LoopValue, 34> counting = first;
    if (!Follow(bus, first, &counting))
        return false;
    const bool counts =
        !countingWords_.empty() ||
        std::any_of(counting.begin(), counting.end(), [](const LoopValue& v) { return v.step; });
    // When nothing counts, one pass is enough: the iteration ended exactly as it began, so it
    // repeats for as long as its inputs do.
    if (counts && !Follow(bus, counting, nullptr))
        return false;
    proven_ = true;
    // No skip has been made from this proof yet, so SteadyUntil has nothing to count from and
    // answers 0.
    headAt_ = 0;
    ++loopsProven_;
    // A success ends the backing off: the next failure pauses for one call only.
    nextPause_ = 1;
    missesOnProvenPaths_ = 0;
    searchingOnProvenPath_ = false;
    // The whole list goes instead of single entries; the path just proven is then added to the
    // empty list.
    if (provenPaths_.size() + path_.size() > kMostProvenPathAddresses)
        provenPaths_.clear();
    // Insertion at the sorted position keeps the list fit for binary search, and addresses already
    // there are not added twice.
    for (const std::uint32_t address : path_)
        if (!std::binary_search(provenPaths_.begin(), provenPaths_.end(), address))
            provenPaths_.insert(std::upper_bound(provenPaths_.begin(), provenPaths_.end(), address),
                                address);
    // Iterations are counted from the state just proven, which is iteration 0.
    done_ = 0;
    return true;
}

// Checks that the machine is where the proof puts it after the given number of iterations.
// Registers and words must equal base + iteration * step; the status register, the pc, the
// instructions and the ports must be unchanged. An interrupt handler that touched any of them
// makes this fail.
bool IdleLoop::StillHolds(const Cpu& cpu, Bus& bus, std::uint64_t iteration) const {
    const auto at = [iteration](const LoopValue& value) {
        // Wraps modulo 2^32 like the registers, so cutting the iteration count to 32 bits does not
        // change the result.
        return value.base + static_cast<std::uint32_t>(iteration) * value.step;
    };
    if (cpu.sr() != sr_ || cpu.pc() != head_)
        return false;
    for (int i = 0; i < 32; ++i)
        if (cpu.Reg(i) != at(registers_[i]))
            return false;
    if (cpu.hi() != at(registers_[kHi]) || cpu.lo() != at(registers_[kLo]))
        return false;
    for (const Word& word : words_)
        if (WordAt(bus, word.key) != at(word.first))
            return false;
    for (const auto& [key, value] : code_)
        if (WordAt(bus, key) != value)
            return false;
    // Only ports classed as steady were recorded, so reading them again has no effect on the
    // device.
    for (const PortRead& port : ports_) {
        std::uint32_t value = 0;
        if (!bus.Read(port.physical, port.size, value))
            return false;
        // Masked as in Follow, so that both sides compare the same bits.
        if (port.size < 4)
            value &= (1u << (8 * port.size)) - 1;
        if (value != port.value)
            return false;
    }
    return true;
}

// Returns how many whole iterations can be skipped from the current pc within room instructions,
// or 0. A caller passes the number on to Skip while the machine is still in this state, since the
// proof describes just this moment.
std::uint64_t IdleLoop::IterationsToSkip(const Cpu& cpu, Bus& bus, std::uint64_t room) {
    // After a skip the CPU runs on to the next event and back to the head: one iteration.
    if (proven_ && StillHolds(cpu, bus, done_ + 1)) {
        // Counts the iteration the CPU ran by itself since the last skip.
        ++done_;
    } else if (!Prove(cpu, bus)) {
        Forget();
        return 0;
    }
    // Past this point a compare may come out differently and the loop may end, so the CPU has to
    // run it. The check also keeps the subtraction below from wrapping.
    if (done_ >= steadyIterations_)
        return 0;
    // Rounds down, since a skip must end at the head: with 23 instructions of room and a length of
    // 5, it allows 4 iterations. length_ is at least 1 after a proof.
    return std::min(steadyIterations_ - done_, room / length_);
}

// Puts the machine in the state it would reach by running the iterations: only values with a step
// change, and the pc stays at the head. The count must not exceed what IterationsToSkip returned.
void IdleLoop::Skip(Cpu& cpu, Bus& bus, std::uint64_t iterations) {
    if (iterations == 0)
        return;
    // The products below wrap modulo 2^32, so the low 32 bits of the count are enough.
    const auto by = static_cast<std::uint32_t>(iterations);
    for (int i = 1; i < 32; ++i)
        if (registers_[i].step)
            cpu.regs_[i] += by * registers_[i].step;
    cpu.hi_ += by * registers_[kHi].step;
    cpu.lo_ += by * registers_[kLo].step;
    // Each counting word moves once by the whole distance; the stores in between are not replayed.
    for (const Word& word : words_)
        if (word.first.step)
            bus.Poke32(word.key, WordAt(bus, word.key) + by * word.first.step);
    // The skipped instructions count as executed, so whatever is timed by this counter sees them
    // pass.
    cpu.instructions_ += iterations * length_;
    done_ += iterations;
    skippedInstructions_ += iterations * length_;
    // Taken after the counter has moved: the instruction count at which the CPU stands at the
    // head, from which SteadyUntil and PcAt measure.
    headAt_ = cpu.instructions_;
}

// Gives the instruction count up to which the loop runs on unchanged, or 0 when that is not known.
// It answers only within the first iteration after a skip. With headAt_ = 1000, a length of 5 and
// 3 steady iterations left, counts 1000..1004 give 1015 and 1005 gives 0.
std::uint64_t IdleLoop::SteadyUntil(std::uint64_t instructions) const {
    if (!proven_ || headAt_ == 0 || instructions < headAt_ || instructions - headAt_ >= length_ ||
        done_ >= steadyIterations_ || path_.size() != length_)
        return 0;
    return headAt_ + (steadyIterations_ - done_) * length_;
}

std::uint32_t IdleLoop::PcAt(std::uint64_t instructions) const {
    // The path repeats every length_ instructions: with headAt_ = 1000 and a length of 5, count
    // 1007 is the third address of the path. Nothing is checked here, so call it only for counts
    // from headAt_ on and below a nonzero result of SteadyUntil.
    return path_[(instructions - headAt_) % length_];
}

} // namespace kestrin::emu
