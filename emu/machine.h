#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disc/psx_exe.h"
#include "emu/bios.h"
#include "emu/bus.h"
#include "emu/cpu.h"
#include "emu/tripwire.h"

namespace kestrin::emu {

/// How long a run may take and when the display counts as settled.
struct RunLimits {
    std::uint64_t instructionBudget = 300'000'000;
    /// Frames in which the display must stay on and unchanged.
    std::uint32_t settleFrames = 60;
    /// Keep a Screen of the run's end: VRAM and the display that shows it (costs a VRAM copy).
    bool captureScreen = false;
    /// With captureScreen, the frames run on after the display settled before the screen is
    /// taken (for starts that fade in). The record still tells the display, instructions and
    /// frames of the moment it settled; the budget and Ctrl+C still end the run.
    std::uint32_t screenFramesAfterSettle = 0;
};

/// What the GPU shows at one moment: a copy of VRAM and the display that shows part of it.
struct Screen {
    std::vector<std::uint16_t> vram; ///< kVramWidth x kVramHeight halfwords, row after row
    DisplaySettings display;
    std::uint32_t areaX = 0; ///< GP1(05h): the VRAM pixel at the display's top-left corner
    std::uint32_t areaY = 0;
    std::uint32_t frame = 0; ///< VBlanks before it was taken
};

/// Told how a run goes; asked whether to stop (Ctrl+C).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    /// Called about every million instructions.
    virtual void Progressed(std::uint64_t instructions, std::uint64_t budget) {
        (void)instructions;
        (void)budget;
    }
    virtual bool StopRequested() { return false; }
};

enum class RunEnd : std::uint8_t {
    DisplaySettled, ///< display on, its ranges and mode unchanged for the settle frames
    BudgetSpent,
    BiosStopped,   ///< the game exited, crashed into the BIOS, or restarted the console
    ExceptionLoop, ///< the same instruction raised an exception again and again
    Stopped,       ///< the observer asked to stop
    Paused,        ///< at the instruction PauseAt named, or tripped (Machine::tripped)
};

/// What a run did: how it ended and what the game left in the GPU.
struct RunRecord {
    RunEnd end = RunEnd::BudgetSpent;
    std::string reason; ///< for BiosStopped and ExceptionLoop
    /// For BudgetSpent: what the start was doing in its last stretch ("polling the CD-ROM,
    /// which has no disc", "waiting in a loop at 0x80012340 for a VBlank that never comes").
    std::string waitingFor;
    std::uint64_t instructions = 0;
    std::uint32_t frames = 0;
    DisplaySettings display;
    std::vector<Gp1Write> gp1Writes;
    GpuCounters gpu;
    /// Why a DMA transfer to or from the GPU was cut (a display list that loops), or empty.
    std::string gpuTransferCut;
    std::vector<MissingBiosCall> missingCalls;
    std::string consoleOutput;
    /// With RunLimits::captureScreen, the screen at the run's end.
    std::optional<Screen> screen;
};

/// A PlayStation with a high-level BIOS, ready to run one executable.
class Machine {
public:
    /// `disc` (may be null: no disc) must outlive the machine.
    explicit Machine(SectorSource* disc);
    /// A copy of `other` as it stands: CPU, RAM, devices, BIOS, the run's counters and what it
    /// watches of the run's end, so that Run goes on from there exactly as `other`'s would. The
    /// copy is independent of `other`; it shares its disc and is neither armed nor set to pause.
    Machine(const Machine& other);
    Machine& operator=(const Machine&) = delete;
    ~Machine();

    /// The drive and the BIOS read their sectors from `disc` (may be null) from now on; what
    /// they have read stays as it is.
    void SetDisc(SectorSource* disc);
    /// Reports every touch of RAM (CPU, BIOS, DMA) and every sector read to `wire` (nullptr:
    /// none). Once the wire trips, Run ends Paused at the end of its stretch: the machine has
    /// then run past the touch, and `safePause` says where a copy made earlier must pause.
    void Arm(Tripwire* wire);
    bool tripped() const { return wire_ != nullptr && wire_->tripped(); }
    /// After a trip: the instruction count to pause at, before anything touched a watched place.
    std::uint64_t safePause() const { return safePause_; }
    /// The next Run ends Paused when the instruction count reaches `at`, before the next
    /// instruction; another Run goes on from there as if it had not paused.
    void PauseAt(std::uint64_t at) { pauseAt_ = at; }

    /// Puts the executable's text into RAM, clears its BSS and points the CPU at its entry
    /// with the header's stack and global pointer. The header must have passed ReadExeHeader.
    void Load(std::span<const std::uint8_t> exeFile, const PsxExeHeader& header);

    RunRecord Run(const RunLimits& limits, RunObserver* observer = nullptr);

    Cpu& cpu() { return cpu_; }
    Bus& bus() { return bus_; }
    /// The line Ticks the CPU ran through without stopping, waiting in a loop they could not
    /// change.
    std::uint64_t quietTicksRunThrough() const { return quietTicksRunThrough_; }
    Bios& bios() { return bios_; }

private:
    /// What the CPU and the drive did in a stretch of the run, sampled at each hardware event.
    struct Stretch {
        std::uint64_t firstInstruction = 0;
        std::uint64_t cdromCommandsBefore = 0;
        std::uint32_t lowestPc = 0xFFFFFFFF;
        std::uint32_t highestPc = 0;
        bool vblankAcknowledged = false; ///< I_STAT's VBlank bit was seen clear
    };
    class WatchedDisc;
    /// How many of the coming line Ticks the CPU may run through without stopping, 0 unless
    /// it waits in a proven loop and they change nothing it sees.
    std::uint64_t QuietTicksAhead(std::uint64_t now, std::uint64_t line,
                                  std::uint64_t budget) const;
    /// Watches the run at each of the `ticks` quiet Ticks, `line` instructions apart from
    /// `from`, that the CPU ran through, as Watch would have then.
    void WatchQuietTicks(std::uint64_t from, std::uint64_t line, std::uint64_t ticks);
    void Watch();
    void WatchAt(std::uint64_t instructions, std::uint32_t pc);
    std::string DescribeWait();
    void Bind();

    Bus bus_;
    Cpu cpu_;
    Bios bios_;
    Stretch earlier_; ///< the stretch before `latest_`; together they are the run's end
    Stretch latest_;
    /// Where the CPU's current run to the next hardware event ends; `midway_` while a pause
    /// has stopped it short of there (Run then goes on with it before anything else).
    std::uint64_t nextEventAt_ = 0;
    bool midway_ = false;
    bool lastTickQuiet_ = false; ///< the last Tick changed nothing the program sees
    std::uint64_t quietTicksRunThrough_ = 0;
    std::uint64_t nextProgress_ = 0;
    std::uint64_t pauseAt_ = Tripwire::kNotTripped;
    SectorSource* disc_;
    Tripwire* wire_ = nullptr;
    std::unique_ptr<WatchedDisc> watchedDisc_;
    std::uint64_t safePause_ = 0;
};

/// Where a start parts from the same start with other bytes at the places a tripwire watches.
struct SharedStart {
    /// The machine just before the first touch of a watched place: copy it, lay the other bytes
    /// over it and Run on. Null when the run ended first; `record` is then the whole run.
    std::unique_ptr<Machine> before;
    RunRecord record;
    /// The instructions emulated to find it (a stretch may be run twice: up to the touch, then
    /// from the latest copy up to just before it).
    std::uint64_t instructionsRun = 0;
};

/// Runs `machine` (loaded, not yet run) with `wire` armed until it touches a watched place, and
/// returns the machine just before that touch. `machine` is spent.
SharedStart RunToTripwire(Machine& machine, Tripwire& wire, const RunLimits& limits,
                          RunObserver* observer = nullptr);

} // namespace kestrin::emu
