#include "emu/machine.h"

#include <algorithm>
#include <cstdio>

namespace kestrin::emu {

namespace {

constexpr std::uint64_t kProgressEvery = 1 << 20;
constexpr std::uint32_t kExceptionLoopLimit = 10000;
constexpr std::uint32_t kDefaultStackTop = 0x801FFF00;

} // namespace

Machine::Machine(SectorSource* disc) : bus_(cpu_, disc), cpu_(bus_), bios_(cpu_, bus_, disc) {
    cpu_.SetTrapHandler(&bios_);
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
    std::uint64_t nextProgress = kProgressEvery;
    while (true) {
        if (bios_.stop()) {
            record.end = RunEnd::BiosStopped;
            record.reason = bios_.stop()->reason;
            break;
        }
        if (cpu_.repeatedExceptions() >= kExceptionLoopLimit) {
            char where[16];
            std::snprintf(where, sizeof where, "0x%08X", cpu_.lastExceptionPc());
            record.end = RunEnd::ExceptionLoop;
            record.reason = std::string("exception loop at ") + where;
            break;
        }
        if (cpu_.instructions() >= limits.instructionBudget) {
            record.end = RunEnd::BudgetSpent;
            break;
        }
        const std::uint32_t frames = bus_.frames();
        cpu_.Run(std::min(limits.instructionBudget,
                          cpu_.instructions() + bus_.InstructionsToNextEvent()));
        bus_.Tick();
        if (bus_.frames() != frames) {
            const DisplaySettings& display = bus_.gpu().display();
            if (display.enabled && display.modeSet && display.verticalRangeSet &&
                bus_.frames() - bus_.gpu().displayChangedInFrame() >= limits.settleFrames) {
                record.end = RunEnd::DisplaySettled;
                break;
            }
        }
        if (cpu_.instructions() >= nextProgress) {
            nextProgress = cpu_.instructions() + kProgressEvery;
            if (observer) {
                observer->Progressed(cpu_.instructions(), limits.instructionBudget);
                if (observer->StopRequested()) {
                    record.end = RunEnd::Stopped;
                    break;
                }
            }
        }
    }
    record.instructions = cpu_.instructions();
    record.frames = bus_.frames();
    record.display = bus_.gpu().display();
    record.gp1Writes = bus_.gpu().gp1Writes();
    record.missingCalls = bios_.missingCalls();
    record.consoleOutput = bios_.consoleOutput();
    return record;
}

} // namespace kestrin::emu
