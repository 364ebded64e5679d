#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrin::emu {

class Cpu;

/// Translates straight runs of RAM code into x86-64 code and runs them, for the CPU's ordinary
/// stretch between two events. A block holds the instructions up to a branch and its delay slot:
/// arithmetic, branches, jumps and the loads and stores that reach RAM, with the load delay slot
/// laid out as the interpreter has it. Everything else (coprocessors, unaligned halves, traps,
/// SYSCALL) ends a block, and an access that is not to RAM, misaligned, overflowing or that
/// writes the block's own code leaves it just before that instruction: the interpreter runs it,
/// exception and all. A block is entered only where its words are still those it was made from,
/// with no interrupt due, no load or branch under way and room in the run for all of it, so the
/// CPU ends every block in the state the interpreter would have reached. A block goes on to the
/// next without coming back: each of its ways out looks its target up in a table of the blocks
/// by RAM address, and the next block makes the same checks on its way in.
///
/// The blocks belong to the thread, not to a CPU: the machines a thread runs one after the other
/// (copies of one machine, with other patches) run the same code, and each block checks its
/// words against the RAM of the machine that enters it.
///
/// Only on x86-64 hosts; elsewhere (or without executable memory) nothing is compiled.
class Recompiler {
public:
    Recompiler() = default;
    /// A copied CPU counts its own blocks.
    Recompiler(const Recompiler&) : Recompiler() {}
    Recompiler& operator=(const Recompiler&) {
        compiled_ = 0;
        entries_ = 0;
        return *this;
    }

    enum class Outcome : std::uint8_t {
        Ran,     ///< it ran blocks, and stopped at the start of another
        NotHere, ///< the interpreter must run the next instruction
        NoRoom,  ///< the run ends before a block here would: the interpreter runs the rest
    };
    /// Runs the block at the CPU's pc, and the blocks it leads to, if one may run now.
    Outcome RunBlocks(Cpu& cpu);

    /// Blocks this CPU compiled so far, and the times compiled code was entered from its
    /// interpreter (it may run many blocks each time).
    std::uint64_t compiled() const { return compiled_; }
    std::uint64_t entries() const { return entries_; }

private:
    struct Fields;
    class BlockWriter;
    class Cache;

    /// Compiles the block at `pc` (at `physical` in RAM) into `cache`; false when its first
    /// instruction is not one the compiler takes, or there is no room for it.
    bool Compile(const Cpu& cpu, Cache& cache, std::uint32_t pc, std::uint32_t physical);
    /// Where the compiled code finds the CPU's fields.
    static Fields FieldsOf(const Cpu& cpu);
    /// DIV and DIVU, called from compiled code.
    static void Divide(Cpu* cpu, std::uint32_t dividend, std::uint32_t divisor);
    static void DivideUnsigned(Cpu* cpu, std::uint32_t dividend, std::uint32_t divisor);

    std::uint64_t compiled_ = 0;
    std::uint64_t entries_ = 0;
};

} // namespace kestrin::emu
