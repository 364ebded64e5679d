// How live the scan and the backup copy stay on a slow medium (an optical drive or a share at
// 320 KB/s), in the times a user feels: the longest the window waits between two calls of the
// operation (Progressed or Waiting), and how long after an Abort request the operation returns.
// The tests decide the same by counts (read sizes, reads and blocks after the flag, heartbeats
// during a stalled read); this prints the milliseconds on this machine, as it is loaded now.
// Usage: bench_slow_media [FOLDER] [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "patch/backup_copy.h"
#include "scan/scan_engine.h"

using namespace kestrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kBytesPerSecond = 320 * 1024;
constexpr std::size_t kSize = 512 * 1024;
constexpr auto kAbortAfter = std::chrono::milliseconds(600);

/// Bytes that take as long to read as their count needs at kBytesPerSecond.
class SlowMedium : public ByteSource {
public:
    std::int64_t Size() override { return static_cast<std::int64_t>(kSize); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, kSize - at_);
        std::this_thread::sleep_for(
            std::chrono::duration<double>(static_cast<double>(count) / kBytesPerSecond));
        std::fill_n(buffer, count, std::uint8_t{0x77});
        at_ += count;
        return count;
    }

private:
    std::size_t at_ = 0;
};

/// Notes the longest gap between calls, and asks to abort from a set time on.
class Stopwatch : public ScanObserver {
public:
    Clock::time_point last = Clock::now();
    Clock::time_point abortFrom = Clock::now() + kAbortAfter;
    Clock::duration longestGap{};
    void Note() {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
    }
    void HitFound(SiteKind, std::int32_t) override {}
    void Progressed(std::int64_t) override { Note(); }
    void Waiting() override { Note(); }
    bool AbortRequested() override { return Clock::now() >= abortFrom; }
};

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Latencies {
    double longestGap = 0;
    double abort = 0;
};

template <typename Run> Latencies Measure(Run run) {
    SlowMedium medium;
    Stopwatch watch;
    run(medium, watch);
    return {Milliseconds(watch.longestGap), Milliseconds(Clock::now() - watch.abortFrom)};
}

void Print(const char* what, std::vector<Latencies> runs) {
    auto column = [&](double Latencies::*field) {
        std::vector<double> values;
        for (const Latencies& l : runs)
            values.push_back(l.*field);
        std::sort(values.begin(), values.end());
        return std::pair(values[values.size() / 2], values.back());
    };
    const auto [gapMedian, gapWorst] = column(&Latencies::longestGap);
    const auto [abortMedian, abortWorst] = column(&Latencies::abort);
    std::printf("%-12s longest wait for the window %6.1f ms (worst %6.1f), Abort returns after "
                "%6.1f ms (worst %6.1f)\n",
                what, gapMedian, gapWorst, abortMedian, abortWorst);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("A 512 KB game at 320 KB/s, Abort pressed after 600 ms; median of %d runs\n", runs);
    std::vector<Latencies> scan;
    std::vector<Latencies> copy;
    const std::string backup = (folder / "kestrin-bench-slow.bak").string();
    for (int i = 0; i < runs; ++i) {
        scan.push_back(
            Measure([](SlowMedium& medium, Stopwatch& watch) { RunScan(medium, watch); }));
        copy.push_back(Measure([&](SlowMedium& medium, Stopwatch& watch) {
            CopyWithProgress(medium, backup, watch);
        }));
    }
    std::filesystem::remove(backup);
    Print("scan", scan);
    Print("backup copy", copy);
}
