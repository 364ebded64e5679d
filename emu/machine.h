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

    /// Puts the executable's text into RAM, clears its BSS and points the CPU at its entry
    /// with the header's stack and global pointer. The header must have passed ReadExeHeader.
    void Load(std::span<const std::uint8_t> exeFile, const PsxExeHeader& header);

    RunRecord Run(const RunLimits& limits, RunObserver* observer = nullptr);

    Cpu& cpu() { return cpu_; }
    Bus& bus() { return bus_; }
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
    void Watch();
    std::string DescribeWait();

    Bus bus_;
    Cpu cpu_;
    Bios bios_;
    Stretch earlier_; ///< the stretch before `latest_`; together they are the run's end
    Stretch latest_;
};

} // namespace kestrin::emu
