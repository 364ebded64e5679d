// The built-in PlayStation's speed in emulated instructions a second (the rate `check` needs is
// 50 million): a real game's start from the shared fixtures, run for a fixed number of
// instructions, and beside it a tight loop of arithmetic that touches no hardware, as the
// baseline that tells the hardware's share, and a demo that computes all the time. The CPU runs
// them as compiled blocks where the host allows, as `check` does.
// Each start runs twice: skipping the iterations of its wait loops, and running every
// instruction, the baseline for the skips.
#include <cstring>
#include <fstream>
#include <iterator>

#include <benchmark/benchmark.h>

#include "disc/psx_exe.h"
#include "emu/machine.h"

using namespace kestrin;

namespace {

constexpr std::uint64_t kInstructions = 50'000'000;

std::vector<std::uint8_t> ReadFixture(const char* name) {
    std::ifstream file(std::string(KESTRIN_FIXTURES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

/// A PS-X EXE whose text counts in a loop for ever: addiu t0, t0, 1; xor t1, t1, t0; b -2; nop
std::vector<std::uint8_t> CountingLoop() {
    std::vector<std::uint8_t> exe(0x1000, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    const std::uint32_t header[] = {0x80010000, 0, 0x80010000, 0x800};
    std::memcpy(exe.data() + 0x10, header, sizeof header);
    const std::uint32_t text[] = {0x25080001, 0x01284826, 0x1000FFFD, 0};
    std::memcpy(exe.data() + 0x800, text, sizeof text);
    return exe;
}

void RunFor(benchmark::State& state, const std::vector<std::uint8_t>& exe, bool skipping = true) {
    const ExeHeaderResult read = ReadExeHeader(exe);
    if (exe.empty() || !read.header) {
        state.SkipWithError("the executable is not there or cannot run");
        return;
    }
    std::uint64_t total = 0;
    for (auto _ : state) {
        emu::Machine machine(nullptr);
        machine.Load(exe, *read.header);
        machine.cpu().SetIdleSkipping(skipping);
        emu::RunLimits limits;
        limits.instructionBudget = kInstructions;
        limits.settleFrames = 1'000'000; // never settle: run the whole budget
        total += machine.Run(limits).instructions;
    }
    state.counters["instructions_per_second"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_GameStart(benchmark::State& state) {
    RunFor(state, ReadFixture("wch376s_main.ps-exe"));
}

void BM_GameStartRunningEveryInstruction(benchmark::State& state) {
    RunFor(state, ReadFixture("wch376s_main.ps-exe"), false);
}

// A start that waits for the drive in a loop that counts in memory and calls a function.
void BM_DriveWait(benchmark::State& state) {
    RunFor(state, ReadFixture("yarmico2_psx.exe"));
}

void BM_DriveWaitRunningEveryInstruction(benchmark::State& state) {
    RunFor(state, ReadFixture("yarmico2_psx.exe"), false);
}

// A demo that computes through every frame (software floating point, divisions): the CPU's own
// speed on a real program.
void BM_ComputingDemo(benchmark::State& state) {
    RunFor(state, ReadFixture("evoke_MAIN.EXE"));
}

void BM_CountingLoop(benchmark::State& state) {
    RunFor(state, CountingLoop());
}

} // namespace

BENCHMARK(BM_GameStart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GameStartRunningEveryInstruction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriveWait)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DriveWaitRunningEveryInstruction)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ComputingDemo)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
