#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kestrin::emu {

class Bus;
class Cpu;

/// A value the loop computes, seen over its iterations: `base` in the first, `base + i * step`
/// in iteration i (a counter), or one that may differ from one iteration to the next (a clock
/// read) and so may steer nothing and be left nowhere.
struct LoopValue {
    std::uint32_t base = 0;
    std::uint32_t step = 0;
    bool varying = false;

    static LoopValue Known(std::uint32_t value) { return {value, 0, false}; }
    static LoopValue Varying() { return {0, 0, true}; }
    bool known() const { return !varying && step == 0; }
    bool operator==(const LoopValue&) const = default;
};

/// Finds the loops a start spins in while it waits for the hardware (a VBlank count, a flag an
/// interrupt handler sets, a drive's status), proves what each iteration does, and lets the CPU
/// jump over whole iterations to the next hardware event as if it had run them.
///
/// An iteration is followed once, instruction by instruction, from the address the CPU is at
/// back to it, with every value tracked as known, counting (by a fixed step each iteration) or
/// varying. It qualifies when it takes the same path every time, writes only RAM or the
/// scratchpad, reads only memory and ports that no iteration and no clock can change between
/// two events (varying ports such as GPUSTAT and the counters only where what they read is
/// dropped), and ends where it began with every register and memory word it touched either
/// unchanged or counted. A compare on a counting value bounds how many iterations may be
/// skipped: up to the one where its outcome would change.
class IdleLoop {
public:
    /// The CPU is between instructions at the loop's head, with no branch or load pending and
    /// no interrupt due: how many whole iterations may be skipped from here within `room`
    /// instructions (0: none, or not a loop this can prove).
    std::uint64_t IterationsToSkip(const Cpu& cpu, Bus& bus, std::uint64_t room);
    /// Skips `iterations` whole iterations: the instruction count, the counting registers and
    /// memory words move on as if the CPU had run them.
    void Skip(Cpu& cpu, Bus& bus, std::uint64_t iterations);

    /// A proven loop whose head the CPU should run to before asking again.
    bool hasLoop() const { return proven_; }
    std::uint32_t head() const { return head_; }
    std::uint64_t length() const { return length_; }
    /// The CPU left the loop or went elsewhere: find a loop afresh, after a pause.
    void Forget();
    /// False while pausing after a failed search: searching at every event would cost more than
    /// the loops it finds save. A CPU at `pc` on the path of a loop proven before is searched
    /// at once: a start that computes between its waits comes back to the same loop each frame,
    /// and pausing would let it spin there unskipped.
    bool DueForSearch(std::uint32_t pc);

    /// While the CPU goes round the loop from the head its last skip left it at, less than an
    /// iteration ago: the instruction count up to which it keeps going round unchanged (every
    /// compare keeping its outcome) if nothing outside the CPU changes. 0 otherwise.
    std::uint64_t SteadyUntil(std::uint64_t instructions) const;
    /// The address of the instruction the CPU runs next at `instructions`, a count within the
    /// span SteadyUntil gave.
    std::uint32_t PcAt(std::uint64_t instructions) const;

    std::uint64_t skippedInstructions() const { return skippedInstructions_; }
    std::uint64_t loopsProven() const { return loopsProven_; }

private:
    struct Word {
        std::uint32_t key = 0; ///< the physical address of a RAM or scratchpad word
        LoopValue first;       ///< its value when the iteration begins
        LoopValue now;         ///< its value as the iteration goes on
        bool written = false;
    };
    struct PortRead {
        std::uint32_t physical = 0;
        int size = 0;
        std::uint32_t value = 0;
    };
    /// One pass over an iteration from the head, from the values in `first`; false when it does
    /// not qualify. With `learned`, the pass only learns each value's step into it.
    bool Follow(Bus& bus, const std::array<LoopValue, 34>& first,
                std::array<LoopValue, 34>* learned);
    bool Prove(const Cpu& cpu, Bus& bus);
    bool StillHolds(const Cpu& cpu, Bus& bus, std::uint64_t iteration) const;

    bool proven_ = false;
    std::uint32_t head_ = 0;
    std::uint64_t length_ = 0;
    std::uint32_t sr_ = 0;
    /// Iterations from the proof's first over which every compare keeps its outcome.
    std::uint64_t steadyIterations_ = 0;
    /// Iterations run or skipped since the proof's first.
    std::uint64_t done_ = 0;
    std::array<LoopValue, 34> registers_{}; ///< r0..r31, HI, LO at the proof's first iteration
    std::vector<Word> words_;
    std::vector<PortRead> ports_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> code_; ///< RAM words run: key, value
    std::vector<std::uint32_t> path_; ///< the address of each instruction of an iteration
    /// The instruction count at which the last skip left the CPU at the head; 0 when none since
    /// the loop was proven.
    std::uint64_t headAt_ = 0;
    /// Words found counting in the first pass: key, step.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> countingWords_;

    std::uint32_t pause_ = 0;
    std::uint32_t nextPause_ = 1;
    /// The addresses on the paths of the loops proven so far, sorted; searches from there that
    /// failed one after another (the CPU passing through, not waiting).
    std::vector<std::uint32_t> provenPaths_;
    std::uint32_t missesOnProvenPaths_ = 0;
    bool searchingOnProvenPath_ = false;
    std::uint64_t skippedInstructions_ = 0;
    std::uint64_t loopsProven_ = 0;
};

} // namespace kestrin::emu
