#pragma once

#include <array>
#include <cstdint>

#include "emu/gte.h"
#include "emu/idle_loop.h"
#include "emu/opcodes.h"
#include "emu/recompiler.h"
#include "emu/tripwire.h"

namespace kestrin::emu {

class Bus;

/// The causes an R3000A exception records in Cause bits 2..6.
enum class Exception : std::uint8_t {
    Interrupt = 0,
    AddressErrorLoad = 4,
    AddressErrorStore = 5,
    BusErrorFetch = 6,
    BusErrorData = 7,
    Syscall = 8,
    Break = 9,
    ReservedInstruction = 10,
    CoprocessorUnusable = 11,
    Overflow = 12,
};

/// "address error on load", "overflow", ...
const char* ExceptionName(Exception exception);

/// Receives the machine's own trap words: the kernel's entry points hold them in place of BIOS
/// code, so that the high-level BIOS runs natively when the game jumps there.
class TrapHandler {
public:
    virtual ~TrapHandler() = default;
    /// The trap word's 26-bit code was executed at `address`.
    virtual void OnTrap(std::uint32_t code, std::uint32_t address) = 0;
};

/// The word that traps into the TrapHandler: Op::Trap, a primary opcode the R3000A reserves. Only
/// honoured where the kernel lives (below 0x200 and in the BIOS ROM); anywhere else it is a
/// reserved instruction, as on the console.
constexpr std::uint32_t TrapWord(std::uint32_t code) {
    return (static_cast<std::uint32_t>(Op::Trap) << 26) | (code & 0x03FFFFFF);
}

/// Register numbers by their assembler names.
namespace reg {
inline constexpr int zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8,
                     t1 = 9, t2 = 10, t3 = 11, s0 = 16, s7 = 23, k0 = 26, k1 = 27, gp = 28, sp = 29,
                     fp = 30, ra = 31;
}

/// The MIPS R3000A of the PlayStation: an interpreter with the branch delay slot, the load delay
/// slot, the exceptions and the parts of coprocessor 0 that programs use, with coprocessor 2, the
/// geometry engine (Gte), behind SR's COP2-usable bit.
class Cpu {
public:
    explicit Cpu(Bus& bus);

    void SetTrapHandler(TrapHandler* handler) { trapHandler_ = handler; }
    /// Works on `bus` and traps into `handler` from now on: a copied machine's own parts.
    void Rebind(Bus& bus, TrapHandler* handler) {
        bus_ = &bus;
        trapHandler_ = handler;
    }
    /// Reports every RAM fetch, load and store to `wire` (nullptr: none).
    void SetTripwire(Tripwire* wire) { tripwire_ = wire; }

    /// Runs until `instructions()` reaches `until` or Stop() is called.
    void Run(std::uint64_t until);
    /// Ends Run after the current instruction.
    void Stop() { runUntil_ = 0; }

    std::uint64_t instructions() const { return instructions_; }

    /// Whether Run jumps over the iterations of a wait loop it can prove changes nothing but
    /// its counters (on from the start): off, it runs every instruction, the reference the
    /// skips are held to.
    void SetIdleSkipping(bool on) { idleSkipping_ = on; }
    const IdleLoop& idleLoop() const { return idleLoop_; }

    /// Whether Run runs compiled blocks where it can (x86-64 hosts); off, it interprets every
    /// instruction, the reference the blocks are held to. Either way the CPU goes through the
    /// same states.
    void SetCompiling(bool on) { compiling_ = on; }
    const Recompiler& recompiler() const { return recompiler_; }

    std::uint32_t Reg(int index) const { return regs_[index]; }
    /// Writes a register at once, cancelling a load on its way to it.
    void SetReg(int index, std::uint32_t value);
    std::uint32_t hi() const { return hi_; }
    std::uint32_t lo() const { return lo_; }
    void SetHi(std::uint32_t value) { hi_ = value; }
    void SetLo(std::uint32_t value) { lo_ = value; }

    /// The address of the next instruction to run.
    std::uint32_t pc() const { return pc_; }
    /// An interrupt is due before the next instruction.
    bool interruptPending() const { return interruptReady_; }
    /// Continues at `address` as a jump that has passed its delay slot would: no delay slot,
    /// the pending load written.
    void JumpTo(std::uint32_t address);

    std::uint32_t sr() const { return sr_; }
    void SetSr(std::uint32_t value);
    std::uint32_t cause() const { return cause_; }
    std::uint32_t epc() const { return epc_; }
    std::uint32_t badVaddr() const { return badVaddr_; }
    /// Cop0's RFE: pops the interrupt-enable and mode stack of SR.
    void ReturnFromException();

    /// The interrupt controller's line (I_STAT AND I_MASK not zero): Cause bit 10.
    void SetInterruptLine(bool active);

    /// Takes an exception now, as the instruction at `pc` would (tests and the BIOS).
    void RaiseException(Exception exception);

    std::uint32_t Cop2Data(int index) const { return gte_.ReadData(index); }
    std::uint32_t Cop2Control(int index) const { return gte_.ReadControl(index); }
    Gte& gte() { return gte_; }

    /// Consecutive exceptions other than interrupts taken at the same address.
    std::uint32_t repeatedExceptions() const { return repeatedExceptions_; }
    std::uint32_t lastExceptionPc() const { return lastExceptionPc_; }

private:
    friend class IdleLoop;
    friend class Recompiler;
    /// Where Interpret may stop before `runUntil_`.
    enum class StopAt : std::uint8_t {
        Until, ///< only there
        Head,  ///< at `head`, clear of a branch's delay slot and a load on its way
        Clear, ///< at the first instruction clear of them
    };
    /// Runs instructions; true when it stopped where `stop` asks, before `limit` instructions.
    template <StopAt stop> bool Interpret(std::uint32_t head, std::uint64_t limit);
    /// Runs blocks where it can and interprets the rest, up to `runUntil_`.
    void RunCompiled();
    /// Fetches and runs the instruction at pc, with an interrupt first if one is due.
    void InterpretOne();
    /// Jumps over whole iterations of the wait loop the CPU is in, up to `runUntil_`.
    void SkipIdleIterations();
    void Step(std::uint32_t word);
    /// LWL, LWR, SWL and SWR.
    void ExecuteUnalignedAccess(std::uint32_t word);
    void ExecuteRegimm(std::uint32_t word);
    void ExecuteCop0(std::uint32_t word);
    void ExecuteCop2(std::uint32_t word);
    /// LWC2 and SWC2.
    void ExecuteCop2Transfer(std::uint32_t word);
    /// False, with the exception taken, when SR does not let programs use coprocessor 2.
    bool Cop2Usable();
    void Exception(Exception exception, std::uint32_t badAddress = 0);
    void UpdateInterruptReady();
    void Branch(bool taken, std::uint32_t word);
    void ScheduleLoad(int index, std::uint32_t value);
    /// DIV and DIVU into hi and lo: no exception, whatever the divisor.
    void Divide(std::uint32_t dividend, std::uint32_t divisor);
    void DivideUnsigned(std::uint32_t dividend, std::uint32_t divisor);
    /// A register's value as an LWL/LWR merging into it sees it: with a load on its way.
    std::uint32_t RegForMerge(int index) const;

    /// A load or store of Size bytes (1, 2 or 4); false when it raised an exception.
    template <unsigned Size> bool Load(std::uint32_t address, std::uint32_t& value);
    template <unsigned Size> bool Store(std::uint32_t address, std::uint32_t value);

    /// The tripwire's one check, on the RAM path of fetches, loads and stores: a null test while
    /// no wire is set.
    void TouchRam(std::uint32_t physical, std::uint32_t size) {
        if (tripwire_ != nullptr) [[unlikely]]
            tripwire_->TouchRam(physical, size);
    }

    Bus* bus_;
    TrapHandler* trapHandler_ = nullptr;
    Tripwire* tripwire_ = nullptr;

    std::array<std::uint32_t, 32> regs_{};
    std::uint32_t hi_ = 0;
    std::uint32_t lo_ = 0;
    std::uint32_t pc_ = 0;
    std::uint32_t nextPc_ = 4;
    std::uint32_t currentPc_ = 0;
    bool inDelaySlot_ = false; ///< the instruction being run is in a branch delay slot
    bool nextInDelaySlot_ = false;
    // The load delay slot: a load's value reaches its register after the next instruction.
    // A load on its way is its register's number in the low half of one 64-bit word and the
    // value in the high half (0: none), so that the word handed on after every instruction is
    // written and read whole: read as one after being written in halves, it would wait for the
    // halves to reach the cache, every instruction.
    static constexpr std::uint64_t DelayedLoad(int index, std::uint32_t value) {
        return static_cast<std::uint64_t>(index) | (static_cast<std::uint64_t>(value) << 32);
    }
    static constexpr int LoadRegister(std::uint64_t load) { return static_cast<int>(load & 31); }
    static constexpr std::uint32_t LoadValue(std::uint64_t load) {
        return static_cast<std::uint32_t>(load >> 32);
    }
    std::uint64_t pendingLoad_ = 0;
    std::uint64_t newLoad_ = 0;

    std::uint32_t sr_ = 0;
    std::uint32_t cause_ = 0;
    std::uint32_t epc_ = 0;
    std::uint32_t badVaddr_ = 0;
    std::array<std::uint32_t, 16> cop0Other_{}; ///< the breakpoint registers: storage only
    bool interruptReady_ = false;

    Gte gte_;

    std::uint64_t instructions_ = 0;
    std::uint64_t runUntil_ = 0;
    std::uint32_t repeatedExceptions_ = 0;
    std::uint32_t lastExceptionPc_ = 0xFFFFFFFF;

    bool idleSkipping_ = true;
    IdleLoop idleLoop_;
    bool compiling_ = true;
    Recompiler recompiler_;
};

} // namespace kestrin::emu
