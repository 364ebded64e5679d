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
/// CPU ends every block in the state the interpreter would have reached.
///
/// Only on x86-64 hosts; elsewhere (or without executable memory) nothing is compiled.
class Recompiler {
public:
    Recompiler() = default;
    /// A copied CPU compiles its own blocks.
    Recompiler(const Recompiler&) : Recompiler() {}
    Recompiler& operator=(const Recompiler& other);
    ~Recompiler();

    /// Runs the block at the CPU's pc, and the blocks it leads to, if one may run now; false when
    /// the interpreter must run the next instruction.
    bool RunBlocks(Cpu& cpu);

    /// Blocks compiled so far, and the times compiled code was entered from the interpreter
    /// (it may run many blocks each time).
    std::uint64_t compiled() const { return compiled_; }
    std::uint64_t entries() const { return entries_; }

private:
    struct Fields;
    class BlockWriter;
    /// What lies just before each block's code.
    struct Header {
        std::uint32_t count; ///< its instructions
        std::uint32_t pc;    ///< virtual address of its first one
    };

    /// Compiles the block at `pc` (at `physical` in RAM) and enters it in the table; false when
    /// its first instruction is not one the compiler takes, or there is no room for it.
    bool Compile(const Cpu& cpu, std::uint32_t pc, std::uint32_t physical);
    /// Where the compiled code finds the CPU's fields.
    static Fields FieldsOf(const Cpu& cpu);
    /// Maps the executable area and the table, and writes the way into compiled code; false
    /// when they cannot be had.
    bool Prepare(const Fields& offsets);
    /// Drops every block.
    void Clear();
    /// DIV and DIVU, called from compiled code.
    static void Divide(Cpu* cpu, std::uint32_t dividend, std::uint32_t divisor);
    static void DivideUnsigned(Cpu* cpu, std::uint32_t dividend, std::uint32_t divisor);

    /// RAM word -> the code of the block that starts there (nullptr: none).
    const std::uint8_t** table_ = nullptr;
    std::uint8_t* area_ = nullptr;
    std::size_t used_ = 0;
    std::size_t enterSize_ = 0;
    bool unavailable_ = false;
    std::uint64_t compiled_ = 0;
    std::uint64_t entries_ = 0;
};

} // namespace kestrin::emu
