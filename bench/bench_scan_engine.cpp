// Scan engine throughput beside a baseline in the same run: a plain pass over the same bytes
// that only looks for one byte value with memchr.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "scan/scan_engine.h"

using namespace kestrin;

namespace {

constexpr std::size_t kBufferSize = 256u * 1024 * 1024;

/// Random bytes with a few thousand occurrences of every pattern planted in them.
const std::vector<std::uint8_t>& RandomGame() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(kBufferSize);
        std::mt19937_64 random(2000);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(&bytes[i], &word, 8);
        }
        for (int i = 0; i < 5000; ++i) {
            const auto pattern = Catalogue()[i % kKindCount].pattern;
            const std::size_t at = random() % (bytes.size() - pattern.size());
            std::memcpy(&bytes[at], pattern.data(), pattern.size());
        }
        return bytes;
    }();
    return data;
}

/// Real PlayStation code repeated to the same size, where the patterns' first bytes are common.
const std::vector<std::uint8_t>& RealCode() {
    static const std::vector<std::uint8_t> data = [] {
        std::ifstream in(std::string(KESTRIN_FIXTURES_DIR) + "/yarmico2_psx.exe", std::ios::binary);
        std::vector<std::uint8_t> game((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        std::vector<std::uint8_t> bytes;
        if (game.empty())
            return bytes;
        bytes.reserve(kBufferSize);
        while (bytes.size() + game.size() <= kBufferSize)
            bytes.insert(bytes.end(), game.begin(), game.end());
        return bytes;
    }();
    return data;
}

class CountingObserver : public ScanObserver {
public:
    std::size_t hits = 0;
    void HitFound(SiteKind, std::int32_t) override { ++hits; }
    void Progressed(std::int64_t) override {}
    bool AbortRequested() override { return false; }
};

void Baseline(benchmark::State& state, const std::vector<std::uint8_t>& data) {
    for (auto _ : state) {
        std::size_t found = 0;
        const std::uint8_t* at = data.data();
        const std::uint8_t* end = data.data() + data.size();
        while ((at = static_cast<const std::uint8_t*>(std::memchr(at, 0xE7, end - at)))) {
            ++found;
            ++at;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

/// The engine on the scan path given as the benchmark's argument (0 plain, 1 SSE2, 2 AVX2,
/// 3 AVX-512), skipped where this processor lacks it.
void Engine(benchmark::State& state, const std::vector<std::uint8_t>& data) {
    const auto path = static_cast<ScanPath>(state.range(0));
    const std::vector<ScanPath> paths = SupportedScanPaths();
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        return state.SkipWithError("this processor lacks the path");
    UseScanPath(path);
    std::size_t hits = 0;
    for (auto _ : state) {
        CountingObserver observer;
        RunScan(std::span<const std::uint8_t>(data), observer);
        hits = observer.hits;
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

/// The first 256 KB of the real code, scanned over and over: a read chunk as a worker matches it,
/// just copied in and still in the core's cache, where the matching and not memory sets the pace.
const std::vector<std::uint8_t>& CachedChunk() {
    static const std::vector<std::uint8_t> data =
        RealCode().empty()
            ? std::vector<std::uint8_t>{}
            : std::vector<std::uint8_t>(RealCode().begin(), RealCode().begin() + 256 * 1024);
    return data;
}

void BM_Baseline_memchr_random(benchmark::State& state) {
    Baseline(state, RandomGame());
}
void BM_Engine_random(benchmark::State& state) {
    Engine(state, RandomGame());
}
void BM_Baseline_memchr_realcode(benchmark::State& state) {
    if (RealCode().empty())
        return state.SkipWithError("fixtures not found");
    Baseline(state, RealCode());
}
void BM_Engine_realcode(benchmark::State& state) {
    if (RealCode().empty())
        return state.SkipWithError("fixtures not found");
    Engine(state, RealCode());
}

void BM_Engine_cachedchunk(benchmark::State& state) {
    if (CachedChunk().empty())
        return state.SkipWithError("fixtures not found");
    Engine(state, CachedChunk());
}

} // namespace

BENCHMARK(BM_Baseline_memchr_random)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Engine_random)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Baseline_memchr_realcode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Engine_realcode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK(BM_Engine_cachedchunk)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->MinTime(2);

BENCHMARK_MAIN();
