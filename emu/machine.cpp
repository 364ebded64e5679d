#include "emu/machine.h"

#include <algorithm>
#include <cstdio>

#include "base/hex.h"
#include "base/shown_text.h"

namespace kestrin::emu {

namespace {

constexpr std::uint64_t kProgressEvery = 1 << 20;
constexpr std::uint32_t kExceptionLoopLimit = 10000;
constexpr std::uint32_t kDefaultStackTop = 0x801FFF00;
// A start that spends its budget is watched over its last one or two stretches of this many
// instructions (15 to 30 frames): long enough for a drive's retries, short enough to be the end.
constexpr std::uint64_t kStretchInstructions = 1 << 22;
// Code below this physical address is the kernel's (this BIOS's traps and tables): the game's
// wait is where it calls them from.
constexpr std::uint32_t kKernelEnd = 0x10000;
// A wider span of sampled addresses is running code, not a loop.
constexpr std::uint32_t kLoopSpan = 0x1000;
// VBlank's bit in I_STAT and I_MASK.
constexpr std::uint32_t kVBlankBit = 1u << static_cast<int>(Irq::VBlank);
// How often the run to a tripwire keeps a copy of the machine: the most it runs twice.
constexpr std::uint64_t kCopyEvery = 1 << 22;

} // namespace

/// The disc as an armed machine reads it: each sector read is reported to the wire first.
class Machine::WatchedDisc : public SectorSource {
public:
    WatchedDisc(SectorSource& disc, Tripwire& wire) : disc_(disc), wire_(wire) {}
    std::uint32_t SectorCount() const override { return disc_.SectorCount(); }
    bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kRawSectorSize> sector) override {
        wire_.TouchSector(lba);
        return disc_.ReadSector(lba, sector);
    }
    const std::string& name() const override { return disc_.name(); }

private:
    SectorSource& disc_;
    Tripwire& wire_;
};

Machine::Machine(SectorSource* disc)
    : bus_(cpu_, disc), cpu_(bus_), bios_(cpu_, bus_, disc), disc_(disc) {
    cpu_.SetTrapHandler(&bios_);
}

Machine::Machine(const Machine& other)
    : bus_(other.bus_), cpu_(other.cpu_), bios_(other.bios_), earlier_(other.earlier_),
      latest_(other.latest_), nextEventAt_(other.nextEventAt_), midway_(other.midway_),
      lastTickQuiet_(other.lastTickQuiet_), quietTicksRunThrough_(other.quietTicksRunThrough_),
      nextProgress_(other.nextProgress_), disc_(other.disc_) {
    bus_.Rebind(cpu_);
    cpu_.Rebind(bus_, &bios_);
    bios_.Rebind(cpu_, bus_);
    Arm(nullptr);
}

Machine::~Machine() = default;

void Machine::SetDisc(SectorSource* disc) {
    disc_ = disc;
    Arm(wire_);
}

void Machine::Arm(Tripwire* wire) {
    wire_ = wire;
    watchedDisc_.reset();
    if (wire != nullptr) {
        wire->CountFrom(cpu_);
        if (disc_ != nullptr)
            watchedDisc_ = std::make_unique<WatchedDisc>(*disc_, *wire);
    }
    SectorSource* reads = watchedDisc_ ? watchedDisc_.get() : disc_;
    bus_.cdrom().SetDisc(reads);
    bios_.SetDisc(reads);
    bus_.SetTripwire(wire);
    cpu_.SetTripwire(wire);
}

void Machine::Load(std::span<const std::uint8_t> exeFile, const PsxExeHeader& header) {
    std::uint8_t* text = bus_.RamAt(header.textAddress);
    std::copy_n(exeFile.begin() + kExeHeaderSize, header.textSize, text);
    if (header.bssSize != 0)
        std::fill_n(bus_.RamAt(header.bssAddress), header.bssSize, 0);
    const std::uint32_t stackTop =
        header.stackBase != 0 ? header.stackBase + header.stackOffset : kDefaultStackTop;
    bios_.Boot({header.pc, header.gp, stackTop});
}

RunRecord Machine::Run(const RunLimits& limits, RunObserver* observer) {
    RunRecord record;
    // What the record tells is taken when the display settles, or at the run's end.
    auto describe = [this, &record] {
        record.instructions = cpu_.instructions();
        record.frames = bus_.frames();
        record.display = bus_.gpu().display();
        record.gp1Writes = bus_.gpu().gp1Writes();
        record.gpu = bus_.gpu().counters();
        record.gpuTransferCut = bus_.gpu().transferCut();
        record.missingCalls = bios_.missingCalls();
        record.consoleOutput = bios_.consoleOutput();
    };
    // Set while the run goes on after the display settled, for a later screen.
    std::optional<std::uint32_t> settledInFrame;
    if (nextProgress_ == 0)
        nextProgress_ = kProgressEvery;
    while (true) {
        // The line Ticks the CPU's run to the next event goes through: `quietTicks` of them, a
        // line apart from `now`.
        std::uint64_t now = 0;
        std::uint64_t line = 0;
        std::uint64_t quietTicks = 0;
        // After a pause the CPU goes on to the next event it was running to, before anything else.
        if (!midway_) {
            // Past the settle, any end of the run is where the screen is taken.
            if (settledInFrame &&
                (bios_.stop() || cpu_.repeatedExceptions() >= kExceptionLoopLimit ||
                 cpu_.instructions() >= limits.instructionBudget))
                break;
            if (bios_.stop()) {
                record.end = RunEnd::BiosStopped;
                record.reason = bios_.stop()->reason;
                break;
            }
            if (cpu_.repeatedExceptions() >= kExceptionLoopLimit) {
                record.end = RunEnd::ExceptionLoop;
                record.reason = "exception loop at " + Hex(cpu_.lastExceptionPc());
                break;
            }
            if (cpu_.instructions() >= limits.instructionBudget) {
                record.end = RunEnd::BudgetSpent;
                record.waitingFor = DescribeWait();
                break;
            }
            now = cpu_.instructions();
            line = bus_.InstructionsToNextEvent();
            quietTicks = QuietTicksAhead(now, line, limits.instructionBudget);
            nextEventAt_ = std::min(limits.instructionBudget, now + (quietTicks + 1) * line);
        }
        midway_ = true;
        // The BIOS stops the CPU when the game ends: nothing more runs before the next event.
        if (!bios_.stop())
            cpu_.Run(std::min(nextEventAt_, pauseAt_));
        WatchQuietTicks(now, line, quietTicks);
        if (tripped()) {
            safePause_ = std::max<std::uint64_t>(wire_->trippedAt(), 1) - 1;
            record.end = RunEnd::Paused;
            break;
        }
        if (cpu_.instructions() >= pauseAt_) {
            pauseAt_ = Tripwire::kNotTripped;
            record.end = RunEnd::Paused;
            break;
        }
        midway_ = false;
        const std::uint32_t frames = bus_.frames();
        lastTickQuiet_ = bus_.QuietTickAt(cpu_.instructions());
        bus_.Tick();
        if (tripped()) {
            safePause_ = cpu_.instructions();
            record.end = RunEnd::Paused;
            break;
        }
        Watch();
        if (bus_.frames() != frames) {
            const DisplaySettings& display = bus_.gpu().display();
            if (settledInFrame) {
                if (bus_.frames() - *settledInFrame >= limits.screenFramesAfterSettle)
                    break;
            } else if (display.enabled && display.modeSet && display.verticalRangeSet &&
                       bus_.frames() - bus_.gpu().displayChangedInFrame() >= limits.settleFrames) {
                record.end = RunEnd::DisplaySettled;
                if (!limits.captureScreen || limits.screenFramesAfterSettle == 0)
                    break;
                describe();
                settledInFrame = bus_.frames();
            }
        }
        if (cpu_.instructions() >= nextProgress_) {
            nextProgress_ = cpu_.instructions() + kProgressEvery;
            if (observer) {
                observer->Progressed(cpu_.instructions(), limits.instructionBudget);
                if (observer->StopRequested()) {
                    record.end = RunEnd::Stopped;
                    break;
                }
            }
        }
    }
    if (!settledInFrame)
        describe();
    if (limits.captureScreen) {
        const Gpu& gpu = bus_.gpu();
        record.screen = Screen{{gpu.vram().begin(), gpu.vram().end()},
                               gpu.display(),
                               gpu.displayAreaX(),
                               gpu.displayAreaY(),
                               bus_.frames()};
    }
    return record;
}

// While the CPU waits in a loop the idle-loop skipping has proven, the Ticks of the lines before
// the next one that changes anything the program sees (a VBlank, a counter's or the drive's
// interrupt) would each only stop the CPU and set it going again exactly as it was: the CPU runs
// on through them at once. Only the watch of the run's end is kept at each of them, as it would
// have been, from where the CPU's loop puts it then.
std::uint64_t Machine::QuietTicksAhead(std::uint64_t now, std::uint64_t line,
                                       std::uint64_t budget) const {
    if (!lastTickQuiet_ || line == 0 || cpu_.interruptPending())
        return 0;
    const std::uint64_t steadyUntil = cpu_.idleLoop().SteadyUntil(now);
    if (steadyUntil == 0)
        return 0;
    // The CPU stops where it would have stopped anyway: at the budget, a pause, the next
    // progress report, and an iteration short of where the loop's compares change.
    std::uint64_t end = std::min({budget, pauseAt_, nextProgress_});
    const std::uint64_t margin = cpu_.idleLoop().length();
    end = steadyUntil > margin ? std::min(end, steadyUntil - margin) : 0;
    if (end <= now + line)
        return 0;
    // Ticks 1..n are skipped and the CPU stops at tick n + 1, at or before `end`.
    const std::uint64_t reachable = (end - now) / line - 1;
    return bus_.QuietTicksAfter(now, line, reachable);
}

void Machine::WatchQuietTicks(std::uint64_t from, std::uint64_t line, std::uint64_t ticks) {
    for (std::uint64_t tick = 1; tick <= ticks; ++tick) {
        const std::uint64_t at = from + tick * line;
        if (at > cpu_.instructions())
            break;
        WatchAt(at, cpu_.idleLoop().PcAt(at));
        ++quietTicksRunThrough_;
    }
}

void Machine::Watch() {
    WatchAt(cpu_.instructions(), cpu_.pc());
}

void Machine::WatchAt(std::uint64_t instructions, std::uint32_t pc) {
    if (instructions - latest_.firstInstruction >= kStretchInstructions) {
        earlier_ = latest_;
        latest_ = Stretch{instructions, bus_.cdrom().commands()};
    }
    const std::uint32_t physical = pc & 0x1FFFFFFF;
    if (physical >= kKernelEnd && physical < kRamWindow) {
        latest_.lowestPc = std::min(latest_.lowestPc, pc);
        latest_.highestPc = std::max(latest_.highestPc, pc);
    }
    if ((bus_.interruptStatus() & kVBlankBit) == 0)
        latest_.vblankAcknowledged = true;
}

std::string Machine::DescribeWait() {
    // The run's end: the latest stretch, and the one before it when there is one.
    const bool both = latest_.firstInstruction > 0;
    const Stretch& from = both ? earlier_ : latest_;
    const std::uint64_t instructions = cpu_.instructions() - from.firstInstruction;
    const std::uint64_t commands = bus_.cdrom().commands() - from.cdromCommandsBefore;
    const std::string stretch = "in its last " + std::to_string(instructions) + " instructions";
    // A start stuck on the drive either keeps sending it commands or waits on an answer it
    // never takes (the drive's interrupt flag still set).
    const std::uint64_t sent = bus_.cdrom().commands();
    if (commands > 0 || (sent > 0 && bus_.cdrom().answerWaiting())) {
        const std::string count =
            commands > 0 ? CountOf(commands, "command") + " " + stretch
                         : CountOf(sent, "command") + " sent, the last answer not taken";
        if (!bus_.cdrom().hasDisc())
            return "the start was waiting for the CD-ROM, which has no disc (" + count +
                   "): an executable checked alone has no disc, so a start that reads its files "
                   "needs its disc image checked instead";
        return "the start was waiting for the CD-ROM (" + count +
               "): a file it looks for may be missing from the image, or its drive code expects "
               "what this machine does not do";
    }
    const std::uint32_t lowest =
        both ? std::min(earlier_.lowestPc, latest_.lowestPc) : latest_.lowestPc;
    const std::uint32_t highest =
        both ? std::max(earlier_.highestPc, latest_.highestPc) : latest_.highestPc;
    if (lowest > highest)
        return "the start was running in the kernel";
    const std::string where =
        lowest == highest ? "at " + Hex(lowest) : "at " + Hex(lowest) + ".." + Hex(highest);
    if (bus_.frames() == 0)
        return "the budget ran out before the first VBlank, with the start " + where;
    const bool vblankSeen = latest_.vblankAcknowledged || (both && earlier_.vblankAcknowledged);
    if (!vblankSeen) {
        const char* why = (bus_.interruptMask() & kVBlankBit) == 0 ? "VBlank is masked in I_MASK"
                          : (cpu_.sr() & 1) == 0                   ? "interrupts are disabled in SR"
                                                 : "the interrupt line is masked in SR";
        return "the start was looping " + where + ", where a VBlank never comes (" + why +
               ", and nothing acknowledges it)";
    }
    if (highest - lowest < kLoopSpan)
        return "the start was in a loop " + where + ", with VBlanks coming";
    return "the start was running code " + where +
           " (no wait found): a longer start than the "
           "budget allows, or one that waits for what this machine does not do";
}

SharedStart RunToTripwire(Machine& machine, Tripwire& wire, const RunLimits& limits,
                          RunObserver* observer) {
    SharedStart shared;
    auto latestCopy = std::make_unique<Machine>(machine);
    machine.Arm(&wire);
    while (true) {
        const std::uint64_t from = machine.cpu().instructions();
        machine.PauseAt(from + kCopyEvery);
        shared.record = machine.Run(limits, observer);
        shared.instructionsRun += machine.cpu().instructions() - from;
        if (shared.record.end != RunEnd::Paused)
            break;
        if (!machine.tripped()) {
            latestCopy = std::make_unique<Machine>(machine);
            continue;
        }
        // The machine ran past the touch: the latest copy runs up to just before it.
        const std::uint64_t copiedAt = latestCopy->cpu().instructions();
        latestCopy->PauseAt(machine.safePause());
        shared.record = latestCopy->Run(limits, observer);
        shared.instructionsRun += latestCopy->cpu().instructions() - copiedAt;
        if (shared.record.end == RunEnd::Paused)
            shared.before = std::move(latestCopy);
        break;
    }
    machine.Arm(nullptr);
    return shared;
}

} // namespace kestrin::emu
