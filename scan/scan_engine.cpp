// The scan engine. The rule it follows is a plain byte-at-a-time loop over five forward-only
// matchers (tests/reference_scan.cpp spells it out, and the tests and the fuzz target compare the
// engine with it on every input they make, on every scan path the processor runs). The engine is
// not that loop because that loop runs at a few hundred MB/s, while a game file comes from the
// page cache at several GB/s: here it finds "long starts" with vector compares (first byte and a
// rare probe byte of a pattern; with AVX-512 64 positions per step, the probe compared only under
// the first byte's mask), replays the exact rule only around them, matches on the core that read
// the bytes, matches what the page cache holds where it lies (no copy into a buffer), and shares a
// large fast file between two cores with an exactly settled seam.
//
// Measured on a 2-core Xeon with AVX-512 VBMI (2 MB of L2 per core) while others built on it:
// matching a 256 KB read chunk already in the cache runs at 13.6 GB/s on the AVX-512 path and
// 11.3 GB/s on AVX2 (bench_scan_engine; the loop is 31 instructions per 64 positions against
// 57). Read into a buffer, a page-cached 500 MB file took 35-43 ms of CPU for matching beside
// 75-85 ms for the kernel's copy, which dd pays as well: 1.0-1.7 x dd's time. Matched where the
// page cache holds it (a prefetch 1 KB ahead, since its pages lie scattered), the same scan takes
// about 78 ms of CPU in all, shared by two cores. What did not pay: reads of 1 or 2 MB (toward
// the size of L2) cost more CPU than 256 KB; comparing each anchor value once per step and
// shifting masks, sharing one probe test between Y-POS A and C, or testing with byte arithmetic
// instead of compares into masks matched no faster.
//
// On a 2-core AMD EPYC (AVX2 only, 512 KB of L2 per core) beside other programs' builds, where
// a process gets its share of the cores however many threads it runs, what counts is the CPU
// a scan takes: dd pays 41-44 ms for a cached 500 MB file. The scan took 69-71 ms: asking
// mincore which pages are cached looked up each page before the window was populated, which
// looks it up again (cachestat counts them in one call: 61 ms), and a second worker beside a
// busy core added 8 ms of its own (one worker: 52-53 ms, 1.2-1.3 x dd's time, from 1.65-1.7).
// Read into a buffer instead of matched in place, the same scan took 84-94 ms.
//
// On a 2-core AMD EPYC with AVX-512 whose dd reads a cached 500 MB file in 26 ms, the AVX-512
// loop matched at 11 GB/s and the AVX2 one at 17 (each 512-bit operation is split in two
// there), so the path is timed once before the first scan. The scan took 88 ms: all but the
// first few of each worker's 4 MB maps started off a 2 MB boundary of the file (after a chunk
// read or cut short), where the kernel maps the page cache 4 KB at a time; from the boundary,
// 47 ms. Maps of 32 MB took 43 ms (each unmapping interrupts the other worker's core) but hold
// 70 MB; reading into buffers, 44 ms quiet, but 73 against 62 ms on one core.
#include "scan/scan_engine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"

namespace kestrin {

namespace {

/// The longest pattern the engine's tables hold.
constexpr std::size_t kMaxPatternLength = 64;

/// A search pattern compiled once: {mask, value} per byte, so the verify loop never branches
/// on wildcards.
struct CompiledPattern {
    int length = 0;
    std::array<std::uint8_t, kMaxPatternLength> mask{};
    std::array<std::uint8_t, kMaxPatternLength> value{};
};

struct MatcherState {
    int matched = 0; ///< pattern bytes matched in the current attempt; length = just completed
    std::int64_t start = 0; ///< offset of the current attempt's first byte
};

struct Hit {
    std::int64_t completedAt; ///< offset of the byte that completed the match
    std::int64_t start;
    SiteKind kind;
};

/// The catalogue compiled for the hot loop. Besides the byte tables, each pattern has a
/// "probe": its first fixed byte after the first one. An attempt whose probe byte differs fails
/// there, within the pattern's first `probe + 1` bytes; such short attempts are never followed
/// one by one, only accounted for when a longer attempt or the chunk's end needs them.
struct CompiledCatalogue {
    std::array<CompiledPattern, kKindCount> patterns{};
    std::array<std::uint8_t, kKindCount> firstBytes{};
    std::array<int, kKindCount> probeAt{};
    std::array<std::uint8_t, kKindCount> probeBytes{};
    std::array<std::uint8_t, 256> kindsStartingWith{}; ///< bit k: pattern k starts with the byte
    /// The pattern's fixed bytes among its first 8, as one little-endian word: a start whose
    /// 8 bytes differ there is an attempt that fails within them.
    std::array<std::uint64_t, kKindCount> windowMask{};
    std::array<std::uint64_t, kKindCount> windowValue{};
};

/// Each pattern's probe: the fixed byte among its first 8 that, beside its first byte, is rarest
/// in MIPS code. Counted over the PlayStation executables the tests use, the first fixed byte
/// after the first one let through 4,289 candidate starts per 1.2 MB (00 follows 08 and 0A all
/// the time); these positions let through 142: colour pattern B its AC, Y-POS A its 24, colour
/// pattern A its AC, Y-POS B its 91, Y-POS C its 04.
constexpr std::array<int, kKindCount> kProbePositions = {1, 2, 5, 3, 2};

/// What the hot loop takes for granted of every pattern: it fits the byte tables, attempts start
/// only on a fixed first byte, and its probe is a fixed byte within the 8 bytes the vector search
/// reads past a position.
constexpr bool PatternsFitTheEngine() {
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const std::string_view pattern = Catalogue()[k].pattern;
        const auto probe = static_cast<std::size_t>(kProbePositions[k]);
        const auto fixed = [&](std::size_t i) {
            return static_cast<std::uint8_t>(pattern[i]) != kWildcard;
        };
        if (pattern.empty() || pattern.size() > kMaxPatternLength || !fixed(0))
            return false;
        if (probe == 0 || probe >= pattern.size() || probe > 8 || !fixed(probe))
            return false;
    }
    return true;
}
static_assert(PatternsFitTheEngine(), "a pattern does not fit the scan engine's tables");

CompiledCatalogue CompileCatalogue() {
    CompiledCatalogue compiled;
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const auto pattern = Catalogue()[k].pattern;
        auto& c = compiled.patterns[k];
        c.length = static_cast<int>(pattern.size());
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(pattern[i]);
            const bool wildcard = byte == kWildcard;
            c.mask[i] = wildcard ? 0x00 : 0xFF;
            c.value[i] = wildcard ? 0x00 : byte;
        }
        const int probe = kProbePositions[k];
        compiled.firstBytes[k] = c.value[0];
        compiled.probeAt[k] = probe;
        compiled.probeBytes[k] = c.value[probe];
        compiled.kindsStartingWith[c.value[0]] |= static_cast<std::uint8_t>(1u << k);
        for (int i = 0; i < std::min(c.length, 8); ++i) {
            compiled.windowMask[k] |= std::uint64_t{c.mask[i]} << (8 * i);
            compiled.windowValue[k] |= std::uint64_t{c.value[i]} << (8 * i);
        }
    }
    return compiled;
}

const CompiledCatalogue& Compiled() {
    static const CompiledCatalogue compiled = CompileCatalogue();
    return compiled;
}

/// How far past a position the long-start test reads.
constexpr std::size_t kProbeReach = 8;

#if defined(__SSE2__)
/// Asks for the bytes 1 KB ahead. Bytes lent from the page cache come from memory, not from a
/// read buffer in the cache, and a page cache's pages lie scattered, where the processor's own
/// prefetching stops at each 4 KB page's end: asked ahead, matching a cached file took 78 ms of
/// CPU for 500 MB instead of 145 (512 B ahead: 81, 1.5 KB: 103).
inline void Prefetch(const std::uint8_t* at) {
    _mm_prefetch(reinterpret_cast<const char*>(at) + 1024, _MM_HINT_T0);
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"), always_inline)) inline std::uint64_t
MarksAvx2(const CompiledCatalogue& c, const __m256i* first, const __m256i* probe,
          const std::uint8_t* at) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const __m256i next =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + c.probeAt[k]));
        any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(head, first[k]),
                                                    _mm256_cmpeq_epi8(next, probe[k])));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(any));
}

/// Marks every position in 64-byte steps where some pattern's first and probe bytes both
/// stand; calls `found(stepStart, bits)` for steps with a mark. Returns where it stopped.
template <class Found>
__attribute__((target("avx2"))) std::size_t FindLongStartsAvx2(const CompiledCatalogue& c,
                                                               const std::uint8_t* data,
                                                               std::size_t count, Found&& found) {
    __m256i first[kKindCount];
    __m256i probe[kKindCount];
    for (std::size_t k = 0; k < kKindCount; ++k) {
        first[k] = _mm256_set1_epi8(static_cast<char>(c.firstBytes[k]));
        probe[k] = _mm256_set1_epi8(static_cast<char>(c.probeBytes[k]));
    }
    std::size_t pos = 0;
    for (; pos + 64 + kProbeReach <= count; pos += 64) {
        Prefetch(data + pos);
        const std::uint64_t bits = MarksAvx2(c, first, probe, data + pos) |
                                   MarksAvx2(c, first, probe, data + pos + 32) << 32;
        if (bits != 0)
            found(pos, bits);
    }
    return pos;
}
#endif

#if defined(__x86_64__)
/// The same marks, 64 positions per step, with each pattern's two anchor bytes tested at once:
/// the probe compare runs only under the first-byte compare's mask, so one compare pair and no
/// vector AND per pattern leave exactly the positions where both stand. Marked steps are noted
/// in a batch and handed on after it, so that the loop keeps its ten constants in registers
/// instead of saving them around every call.
template <class Found>
__attribute__((target("avx512bw,avx512vbmi"))) std::size_t
FindLongStartsAvx512(const CompiledCatalogue& c, const std::uint8_t* data, std::size_t count,
                     Found&& found) {
    __m512i first[kKindCount];
    __m512i probe[kKindCount];
    for (std::size_t k = 0; k < kKindCount; ++k) {
        first[k] = _mm512_set1_epi8(static_cast<char>(c.firstBytes[k]));
        probe[k] = _mm512_set1_epi8(static_cast<char>(c.probeBytes[k]));
    }
    constexpr std::size_t kBatch = 64;
    std::array<std::uint32_t, kBatch> marked;
    std::array<std::uint64_t, kBatch> markedBits;
    std::size_t pos = 0;
    while (pos + 64 + kProbeReach <= count) {
        std::size_t noted = 0;
        for (; noted < kBatch && pos + 64 + kProbeReach <= count; pos += 64) {
            const std::uint8_t* at = data + pos;
            Prefetch(at);
            const __m512i head = _mm512_loadu_si512(at);
            __mmask64 bits = 0;
#pragma GCC unroll 8
            for (std::size_t k = 0; k < kKindCount; ++k)
                bits =
                    _kor_mask64(bits, _mm512_mask_cmpeq_epi8_mask(
                                          _mm512_cmpeq_epi8_mask(head, first[k]),
                                          _mm512_loadu_si512(at + kProbePositions[k]), probe[k]));
            // Noted always, counted only when marked: no branch on the data.
            marked[noted] = static_cast<std::uint32_t>(pos);
            markedBits[noted] = _cvtmask64_u64(bits);
            noted += !_kortestz_mask64_u8(bits, bits);
        }
        for (std::size_t i = 0; i < noted; ++i)
            found(marked[i], markedBits[i]);
    }
    return pos;
}
#endif

#if defined(__SSE2__)
template <class Found>
std::size_t FindLongStartsSse2(const CompiledCatalogue& c, const std::uint8_t* data,
                               std::size_t count, Found&& found) {
    __m128i first[kKindCount];
    __m128i probe[kKindCount];
    for (std::size_t k = 0; k < kKindCount; ++k) {
        first[k] = _mm_set1_epi8(static_cast<char>(c.firstBytes[k]));
        probe[k] = _mm_set1_epi8(static_cast<char>(c.probeBytes[k]));
    }
    auto marks = [&](const std::uint8_t* at) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kKindCount; ++k) {
            const __m128i next =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + c.probeAt[k]));
            any = _mm_or_si128(
                any, _mm_and_si128(_mm_cmpeq_epi8(head, first[k]), _mm_cmpeq_epi8(next, probe[k])));
        }
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(any)));
    };
    std::size_t pos = 0;
    for (; pos + 64 + kProbeReach <= count; pos += 64) {
        Prefetch(data + pos);
        const std::uint64_t bits = marks(data + pos) | marks(data + pos + 16) << 16 |
                                   marks(data + pos + 32) << 32 | marks(data + pos + 48) << 48;
        if (bits != 0)
            found(pos, bits);
    }
    return pos;
}
#endif

/// The paths this processor runs, and the one scans use: the widest unless UseScanPath chose.
std::vector<ScanPath> SupportedPaths() {
    std::vector<ScanPath> paths = {ScanPath::Plain};
#if defined(__SSE2__)
    paths.push_back(ScanPath::Sse2);
#endif
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        paths.push_back(ScanPath::Avx2);
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        paths.push_back(ScanPath::Avx512);
#endif
    return paths;
}

/// The widest path, except where AVX-512 runs no faster than AVX2: some processors split each
/// 512-bit operation in two, and there AVX2 matched 1.5 times as fast. Timed once, on 64 KB of
/// noise in the core's cache, the fastest of five tries each; it settles only the speed, as
/// every path finds the same hits.
ScanPath FastestPath() {
    const std::vector<ScanPath> paths = SupportedPaths();
#if defined(__x86_64__)
    if (paths.back() == ScanPath::Avx512) {
        std::vector<std::uint8_t> noise(64 * 1024);
        std::uint32_t state = 2463534242u;
        for (std::uint8_t& byte : noise) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            byte = static_cast<std::uint8_t>(state);
        }
        std::uint64_t marks = 0;
        const auto count = [&marks](std::size_t, std::uint64_t bits) { marks += bits; };
        const auto timed = [&](auto find) {
            auto fastest = std::chrono::steady_clock::duration::max();
            for (int i = 0; i < 5; ++i) {
                const auto start = std::chrono::steady_clock::now();
                find(Compiled(), noise.data(), noise.size(), count);
                fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
            }
            return fastest;
        };
        const auto wide = timed([](auto&&... a) { return FindLongStartsAvx512(a...); });
        const auto narrow = timed([](auto&&... a) { return FindLongStartsAvx2(a...); });
        asm volatile("" : : "r"(marks));
        if (narrow < wide)
            return ScanPath::Avx2;
    }
#endif
    return paths.back();
}

std::atomic<ScanPath>& PathInUse() {
    static std::atomic<ScanPath> path{FastestPath()};
    return path;
}

/// The long-start search on the path in use; returns where the caller's byte-by-byte tail
/// begins (0 on the plain path, which looks at every byte there).
template <class Found>
std::size_t FindLongStarts(const CompiledCatalogue& c, const std::uint8_t* data, std::size_t count,
                           Found&& found) {
    switch (PathInUse().load(std::memory_order_relaxed)) {
#if defined(__x86_64__)
    case ScanPath::Avx512:
        return FindLongStartsAvx512(c, data, count, found);
    case ScanPath::Avx2:
        return FindLongStartsAvx2(c, data, count, found);
#endif
#if defined(__SSE2__)
    case ScanPath::Sse2:
        return FindLongStartsSse2(c, data, count, found);
#endif
    default:
        (void)c, (void)data, (void)count, (void)found;
        return 0;
    }
}

/// All five matchers over a stream of chunks, with exactly the result of running each one byte
/// by byte. A matcher at rest stays at rest on every byte but its pattern's first byte; an attempt
/// that fails on its probe byte only hides the few bytes it consumed. So the hot loop looks only
/// for "long" starts (first byte and probe byte both right); at each one the matcher is replayed
/// byte by byte from a nearby point where it is surely at rest, which settles whether a short
/// attempt just before hides the start.
using MatcherStates = std::array<MatcherState, kKindCount>;

/// Two matcher states that go on the same way on the same bytes.
bool SameStates(const MatcherStates& a, const MatcherStates& b) {
    for (std::size_t k = 0; k < kKindCount; ++k)
        if (a[k].matched != b[k].matched || (a[k].matched != 0 && a[k].start != b[k].start))
            return false;
    return true;
}

class Matchers {
public:
    Matchers() = default;
    explicit Matchers(const MatcherStates& states) : states_(states) {}
    /// Runs the matchers over `count` bytes at file offset `base`; the hits come out sorted.
    const std::vector<Hit>& Run(const std::uint8_t* data, std::size_t count, std::int64_t base);
    const MatcherStates& States() const { return states_; }

private:
    /// Follows matcher k's attempt from `pos`; returns where the matcher is at rest again
    /// (`count` when the attempt goes on into the next chunk).
    std::size_t Follow(std::size_t k, const std::uint8_t* data, std::size_t count, std::size_t pos,
                       std::int64_t base);
    /// Replays matcher k byte by byte until it is at rest at a position beyond `target`, or the
    /// chunk ends.
    void ReplayPast(std::size_t k, const std::uint8_t* data, std::size_t count, std::size_t target,
                    std::int64_t base);
    /// A position at or before `pos` at which matcher k is surely at rest.
    std::size_t RestPoint(std::size_t k, const std::uint8_t* data, std::size_t pos) const;

    std::array<MatcherState, kKindCount> states_{};
    std::array<std::size_t, kKindCount> restFrom_{}; ///< matcher k is at rest here, as far as known
    std::vector<Hit> hits_;
};

std::size_t Matchers::Follow(std::size_t k, const std::uint8_t* data, std::size_t count,
                             std::size_t pos, std::int64_t base) {
    const CompiledPattern& p = Compiled().patterns[k];
    MatcherState& state = states_[k];
    int matched = state.matched;
    while (matched < p.length && pos < count) {
        if ((data[pos] & p.mask[matched]) != p.value[matched]) {
            // The mismatched byte is consumed: the next attempt starts after it.
            state.matched = 0;
            return pos + 1;
        }
        ++matched;
        ++pos;
    }
    if (matched < p.length) {
        state.matched = matched; // the attempt goes on in the next chunk
        return count;
    }
    if (state.start > 0)
        hits_.push_back(
            {base + static_cast<std::int64_t>(pos) - 1, state.start, static_cast<SiteKind>(k)});
    // The byte after a completed match is consumed without being tried.
    if (pos < count) {
        state.matched = 0;
        return pos + 1;
    }
    state.matched = p.length;
    return count;
}

std::size_t Matchers::RestPoint(std::size_t k, const std::uint8_t* data, std::size_t pos) const {
    // Only an attempt that started within the last kProbeReach bytes can cover `pos`: longer
    // ones were followed already and moved restFrom_ past their end, and the ones skipped fail
    // within their first 8 bytes. Walk back over such starts.
    const std::size_t floor = restFrom_[k];
    const std::size_t reach = kProbeReach;
    const std::uint8_t first = Compiled().firstBytes[k];
    std::size_t at = pos;
    for (;;) {
        if (at <= floor)
            return floor;
        const std::size_t from = at - std::min(reach, at - floor);
        std::size_t start = at;
        for (std::size_t j = from; j < at; ++j) {
            if (data[j] == first) {
                start = j;
                break;
            }
        }
        if (start == at)
            return at;
        at = start;
    }
}

void Matchers::ReplayPast(std::size_t k, const std::uint8_t* data, std::size_t count,
                          std::size_t target, std::int64_t base) {
    const std::uint8_t first = Compiled().firstBytes[k];
    std::size_t pos = RestPoint(k, data, target);
    while (pos <= target && pos < count) {
        if (data[pos] != first) {
            ++pos;
            continue;
        }
        states_[k].start = base + static_cast<std::int64_t>(pos);
        states_[k].matched = 1;
        pos = Follow(k, data, count, pos + 1, base);
    }
    restFrom_[k] = std::max(pos, restFrom_[k]);
}

const std::vector<Hit>& Matchers::Run(const std::uint8_t* data, std::size_t count,
                                      std::int64_t base) {
    const CompiledCatalogue& compiled = Compiled();
    hits_.clear();
    for (std::size_t k = 0; k < kKindCount; ++k) {
        restFrom_[k] = 0;
        if (states_[k].matched == compiled.patterns[k].length) {
            states_[k].matched = 0;
            restFrom_[k] = 1; // consumes the first byte of this chunk
        } else if (states_[k].matched > 0) {
            restFrom_[k] = Follow(k, data, count, 0, base);
        }
    }

    const std::uint8_t* kindsStartingWith = compiled.kindsStartingWith.data();
    auto longStart = [&](std::size_t pos, bool windowInChunk) {
        unsigned kinds = kindsStartingWith[data[pos]];
        std::uint64_t window = 0;
        if (windowInChunk)
            std::memcpy(&window, data + pos, sizeof window);
        while (kinds != 0) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(kinds));
            kinds &= kinds - 1;
            // An attempt that fails within its first 8 bytes is short: RestPoint accounts for it.
            if (windowInChunk && (window & compiled.windowMask[k]) != compiled.windowValue[k])
                continue;
            if (restFrom_[k] <= pos)
                ReplayPast(k, data, count, pos, base);
        }
    };

    // Positions near the end are taken as long starts whatever their first 8 bytes: those may
    // go on into the next chunk, and replaying is exact in any case.
    std::size_t pos =
        FindLongStarts(compiled, data, count, [&](std::size_t at, std::uint64_t bits) {
            while (bits != 0) {
                longStart(at + static_cast<std::size_t>(__builtin_ctzll(bits)), true);
                bits &= bits - 1;
            }
        });
    for (; pos < count; ++pos)
        if (kindsStartingWith[data[pos]] != 0)
            longStart(pos, pos + kProbeReach <= count);

    // Settle each matcher's state at the chunk's end, short attempts included.
    for (std::size_t k = 0; k < kKindCount; ++k)
        if (count > 0 && restFrom_[k] < count)
            ReplayPast(k, data, count, count - 1, base);

    std::sort(hits_.begin(), hits_.end(), [](const Hit& a, const Hit& b) {
        return a.completedAt != b.completedAt ? a.completedAt < b.completedAt : a.kind < b.kind;
    });
    return hits_;
}

constexpr std::size_t kChunkSize = 256 * kScanBlockSize;

/// Reads and matches a source on a thread of its own, so that the bytes are matched on the
/// core that has just read them, while the caller's thread only reports: each stretch of whole
/// 1 KB blocks comes back as its length and the hits it completes. Reads are sized to the
/// medium's speed (about 10 ms each, 4 KB up to a whole chunk), so on a slow medium stretches
/// come back often and the caller can report progress and notice an abort; on a fast one the
/// stretches are whole chunks.
///
/// A worker can also stop at a checkpoint, or note its matchers' states there and go on: that is
/// how two workers share a file's two halves, and how their seam is settled.
class ScanWorker {
public:
    struct Stretch {
        std::size_t count = 0;
        std::vector<Hit> hits;               ///< sorted, with file offsets
        bool end = false;                    ///< the source ends after it
        bool last = false;                   ///< the worker stopped at its checkpoint after it
        bool paused = false;                 ///< the worker waits for Resume() after it
        bool inPlace = false;                ///< its bytes were matched where they lay
        std::optional<MatcherStates> states; ///< after it, when it ends at the checkpoint
        /// The caller waits for it, and takes it at once instead of at its next poll. The
        /// worker pushes nothing after it until the caller has taken it (it has ended,
        /// stopped, or waits for Resume()), so it is the last one ready.
        bool awaited() const { return end || last || paused; }
    };

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Reads `source`, whose first byte is at file offset `base`, with matchers in `states`,
    /// at most `mostReady` stretches ahead of the reports, timing its reads with `clock`.
    /// With `stopAtCheckpoint` it stops at `checkpoint` from the start, however fast it reads;
    /// with `pauseAt` it waits there until Resume().
    ScanWorker(ByteSource& source, std::int64_t base, std::size_t mostReady, Clock clock,
               const MatcherStates& states = {},
               std::optional<std::int64_t> checkpoint = std::nullopt, bool stopAtCheckpoint = false,
               std::optional<std::int64_t> pauseAt = std::nullopt)
        : source_(source), mostReady_(mostReady), clock_(std::move(clock)), position_(base),
          checkpoint_(checkpoint), stopAtCheckpoint_(stopAtCheckpoint), pauseAt_(pauseAt),
          matchers_(states) {
        thread_ = std::thread([this, base] { Work(base); });
    }
    ~ScanWorker() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ScanWorker(const ScanWorker&) = delete;
    ScanWorker& operator=(const ScanWorker&) = delete;

    /// Makes the worker stop once it has read `checkpoint`; false when it has read past it.
    bool StopAt(std::int64_t checkpoint) {
        const std::lock_guard lock(mutex_);
        if (position_ > checkpoint)
            return false;
        checkpoint_ = checkpoint;
        stopAtCheckpoint_ = true;
        return true;
    }
    /// Lets a paused worker go on.
    void Resume() {
        {
            const std::lock_guard lock(mutex_);
            pauseAt_.reset();
        }
        changed_.notify_all();
    }
    /// How long its reads have taken so far: the medium's speed, whatever the matching costs.
    std::chrono::steady_clock::duration ReadTime() {
        const std::lock_guard lock(mutex_);
        return readTime_;
    }

    /// How many of the bytes it has read so far were lent where they lay in memory.
    std::int64_t BytesLent() {
        const std::lock_guard lock(mutex_);
        return bytesLent_;
    }

    /// The stretches ready now, after waiting `poll` (less when many are ready); rethrows the
    /// worker's error. The worker does not wake the caller for each stretch: on this kind of
    /// machine a wake-up per stretch costs more than matching it.
    std::deque<Stretch> Take(std::chrono::milliseconds poll) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, poll, [&] {
            return ready_.size() >= kWakeAt || (!ready_.empty() && ready_.back().awaited()) ||
                   error_;
        });
        if (error_)
            std::rethrow_exception(error_);
        std::deque<Stretch> taken;
        taken.swap(ready_);
        readyHits_ = 0;
        changed_.notify_all();
        return taken;
    }

private:
    /// How far the worker may run ahead of the reports in hits, which is what takes memory, and
    /// when it wakes the caller early.
    static constexpr std::size_t kMostHits = 1 << 18;
    static constexpr std::size_t kWakeAt = 32;

    void Work(std::int64_t base) {
        try {
            // On a page: the kernel copies into a buffer that starts off a cache line at a
            // fifth of its speed (a cached 500 MB file read in 256 KB pieces: 200 ms of system
            // time 16 bytes into a page, 39 ms on it or 64 bytes in).
            struct alignas(4096) ReadBuffer {
                std::array<std::uint8_t, kChunkSize> bytes;
            };
            const auto owned = std::make_unique<ReadBuffer>();
            std::uint8_t* const buffer = owned->bytes.data();
            std::size_t pieceSize = kSmallestRead;
            std::size_t filled = 0;
            for (bool end = false; !end;) {
                std::size_t room = kChunkSize - filled;
                std::optional<std::int64_t> checkpoint;
                std::optional<std::int64_t> pauseAt;
                {
                    const std::lock_guard lock(mutex_);
                    checkpoint = checkpoint_;
                    pauseAt = pauseAt_;
                }
                for (const auto& limit : {checkpoint, pauseAt})
                    if (limit)
                        room = static_cast<std::size_t>(std::min<std::int64_t>(
                            static_cast<std::int64_t>(room),
                            *limit - base - static_cast<std::int64_t>(filled)));
                const auto started = clock_();
                // Bytes already in memory are matched where they lie, a whole chunk at once;
                // others are read into the buffer, in pieces sized to the medium.
                std::optional<LentBytes> lent =
                    filled == 0 && room > 0 ? source_.Lend(room) : std::nullopt;
                const std::size_t wanted = std::min(pieceSize, room);
                const std::size_t count = lent          ? lent->bytes().size()
                                          : wanted == 0 ? 0
                                                        : source_.Read(buffer + filled, wanted);
                const auto took = clock_() - started;
                if (!lent)
                    pieceSize = NextReadSize(pieceSize, took, kChunkSize);
                filled += count;
                const bool atCheckpoint =
                    checkpoint && base + static_cast<std::int64_t>(filled) == *checkpoint;
                const bool atPause =
                    pauseAt && base + static_cast<std::int64_t>(filled) == *pauseAt;
                end = count == 0 && !atCheckpoint && !atPause;
                // Whole blocks, so that they stand where a plain sequence of reads puts them;
                // the source's last block may be shorter. Checkpoints fall on block bounds. Lent
                // bytes are whole blocks but at the source's end.
                const std::size_t usable = lent || end || atCheckpoint || atPause
                                               ? filled
                                               : filled - filled % kScanBlockSize;
                if (usable == 0 && !end && !atCheckpoint && !atPause)
                    continue;
                Stretch stretch;
                stretch.count = usable;
                stretch.end = end;
                stretch.paused = atPause && !atCheckpoint;
                stretch.inPlace = lent.has_value();
                if (usable > 0)
                    stretch.hits =
                        matchers_.Run(lent ? lent->bytes().data() : buffer, usable, base);
                if (lent)
                    lent->Return();
                base += static_cast<std::int64_t>(usable);
                std::memmove(buffer, buffer + usable, filled - usable);
                filled -= usable;
                std::unique_lock lock(mutex_);
                if (atCheckpoint) {
                    stretch.states = matchers_.States();
                    stretch.last = stopAtCheckpoint_;
                    checkpoint_.reset();
                }
                position_ = base;
                readTime_ += took;
                if (lent)
                    bytesLent_ += static_cast<std::int64_t>(usable);
                changed_.wait(lock, [&] {
                    return quit_ || (ready_.size() < mostReady_ && readyHits_ < kMostHits);
                });
                if (quit_)
                    return;
                readyHits_ += stretch.hits.size();
                const bool wake = stretch.awaited() || ready_.size() + 1 == kWakeAt;
                const bool stop = stretch.last;
                const bool pause = stretch.paused;
                ready_.push_back(std::move(stretch));
                if (wake)
                    changed_.notify_all();
                if (stop)
                    return;
                if (pause) {
                    changed_.wait(lock, [&] { return quit_ || !pauseAt_; });
                    if (quit_)
                        return;
                }
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            error_ = std::current_exception();
            changed_.notify_all();
        }
    }

    ByteSource& source_;
    std::size_t mostReady_;
    Clock clock_;
    std::int64_t position_;
    std::chrono::steady_clock::duration readTime_{};
    std::int64_t bytesLent_ = 0;
    std::optional<std::int64_t> checkpoint_;
    bool stopAtCheckpoint_ = false;
    std::optional<std::int64_t> pauseAt_;
    Matchers matchers_;
    std::deque<Stretch> ready_;
    std::size_t readyHits_ = 0;
    bool quit_ = false;
    std::exception_ptr error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

/// Tells the observer of `count` bytes from `fed` in 1 KB blocks, with the hits each block
/// completes. Returns true when the observer asked to stop; `fed` then counts the one byte fed
/// after it.
bool ReportBlocks(const std::vector<Hit>& hits, std::size_t count, std::int64_t& fed,
                  ScanObserver& observer) {
    auto nextHit = hits.begin();
    auto reportBefore = [&](std::int64_t endOffset) {
        for (; nextHit != hits.end() && nextHit->completedAt < endOffset; ++nextHit)
            observer.HitFound(nextHit->kind, static_cast<std::int32_t>(nextHit->start));
    };
    for (std::size_t blockStart = 0; blockStart < count; blockStart += kScanBlockSize) {
        const std::size_t blockEnd = std::min(count, blockStart + kScanBlockSize);
        const std::int64_t blockBase = fed + static_cast<std::int64_t>(blockStart);
        observer.Progressed(fed + static_cast<std::int64_t>(blockEnd));
        if (observer.AbortRequested()) {
            // The flag is read after each byte: the block's first byte is still fed.
            reportBefore(blockBase + 1);
            fed = blockBase + 1;
            return true;
        }
        reportBefore(fed + static_cast<std::int64_t>(blockEnd));
    }
    fed += static_cast<std::int64_t>(count);
    return false;
}

/// Matches one chunk and hands it to the observer in 1 KB blocks.
bool DeliverChunk(Matchers& matchers, const std::uint8_t* data, std::size_t count,
                  std::int64_t& fed, ScanObserver& observer) {
    return ReportBlocks(matchers.Run(data, count, fed), count, fed, observer);
}

ScanResult FinalRead(std::int64_t fed, ScanObserver& observer, std::int64_t inPlace = 0) {
    // The final read that delivers nothing still counts as a block.
    observer.Progressed(fed);
    return {fed, observer.AbortRequested(), inPlace};
}

} // namespace

int UsableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return CPU_COUNT(&allowed);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int FreeCores() {
    const int cores = UsableCores();
    // The count is of this moment, which a task waking for a moment (a kernel thread, another
    // program's timer) also counts: the fewest of a few looks is what others keep busy.
    std::optional<int> fewest;
    for (int look = 0; look < 3; ++look) {
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line)) {
            constexpr std::string_view kRunning = "procs_running ";
            if (line.starts_with(kRunning)) {
                // The count includes the thread that asks.
                const int others = std::max(0, std::atoi(line.c_str() + kRunning.size()) - 1);
                fewest = std::min(fewest.value_or(others), others);
                break;
            }
        }
        if (!fewest)
            return cores;
    }
    return std::max(0, cores - *fewest);
}

std::vector<ScanPath> SupportedScanPaths() {
    return SupportedPaths();
}

void UseScanPath(ScanPath path) {
    const std::vector<ScanPath> paths = SupportedPaths();
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        throw std::invalid_argument("this processor cannot run that scan path");
    PathInUse() = path;
}

/// How the scan of a fast source is shared between two workers (both cores): the first reads
/// on from the start, the second takes the second half. The first goes on past the half for
/// kSeamOverlap bytes and notes its matchers' states there; the second notes its own at the same
/// point. Equal states go on equally, so from there the second's hits are exactly the first's
/// would have been; otherwise a third worker goes on from the first's states (exact, and never
/// needed outside runs of pattern bytes made to defeat it).
constexpr std::int64_t kSplitProbe = 8 << 20; ///< read this much first, timing it
/// Reads of 1 GB/s or faster (the page cache, an SSD), kSplitProbe bytes in this time at most:
/// a second reader elsewhere in the file costs nothing there.
constexpr std::chrono::milliseconds kSplitProbeFastest{8};
constexpr std::int64_t kSplitLeast = 32 << 20; ///< not worth two workers below this
constexpr std::int64_t kSeamOverlap = 64 * 1024;

ScanResult RunScan(ByteSource& source, ScanObserver& observer, const ScanOptions& options) {
    const std::int64_t size = source.Size();
    const ScanWorker::Clock clock =
        options.readClock ? options.readClock : [] { return std::chrono::steady_clock::now(); };
    const std::int64_t half = size / 2 / static_cast<std::int64_t>(kScanBlockSize) *
                              static_cast<std::int64_t>(kScanBlockSize);
    observer.Started(size);
    std::int64_t fed = 0;
    constexpr std::chrono::milliseconds kWaitingEvery{25};
    auto lastWaiting = std::chrono::steady_clock::now();

    // The first worker stays near the reports (64 MB at most); the second and third run as far
    // ahead as their hits allow.
    constexpr std::size_t kNear = 256;
    constexpr std::size_t kFar = 1 << 16;
    // Told to share, the first worker stops at the seam from the start: the split then never
    // depends on how far it has read by the time it is decided. So does a large file the page
    // cache holds whole beside a free core: its first reads would only tell what is known.
    const bool canHalve =
        half >= static_cast<std::int64_t>(kScanBlockSize) && half + kSeamOverlap <= size;
    auto freeCores = [&] { return options.freeCores ? options.freeCores() : FreeCores(); };
    const bool alwaysHalves =
        canHalve && (options.halves == ScanOptions::Halves::Always ||
                     (options.halves == ScanOptions::Halves::WhenFast && size >= 2 * kSplitLeast &&
                      source.AllInMemory() && freeCores() >= 2));
    std::unique_ptr<ByteSource> secondSource = alwaysHalves ? source.From(half) : nullptr;
    std::int64_t seam = half + kSeamOverlap;
    // Otherwise a large file's first worker waits after kSplitProbe bytes for the split to be
    // decided, so that the half is still ahead of it however late the decision comes.
    const bool probeSpeed = !secondSource && options.halves == ScanOptions::Halves::WhenFast &&
                            size >= 2 * kSplitLeast && kSplitProbe + kSplitProbe <= half;
    ScanWorker first(source, 0, kNear, clock, MatcherStates{},
                     secondSource ? std::optional<std::int64_t>(seam) : std::nullopt,
                     secondSource != nullptr,
                     probeSpeed ? std::optional<std::int64_t>(kSplitProbe) : std::nullopt);
    std::unique_ptr<ScanWorker> second;
    if (secondSource)
        second =
            std::make_unique<ScanWorker>(*secondSource, half, kFar, clock, MatcherStates{}, seam);
    std::unique_ptr<ScanWorker> third;
    ScanWorker* current = &first;
    bool seamChecked = false;
    MatcherStates firstStates{};
    std::int64_t inPlace = 0;
    for (;;) {
        bool switched = false;
        for (ScanWorker::Stretch& stretch : current->Take(std::chrono::milliseconds(5))) {
            if (current == second.get() && !seamChecked) {
                // The second worker's stretches up to the seam were reported from the first's.
                if (!stretch.states && !stretch.end)
                    continue;
                seamChecked = true;
                if (stretch.states && SameStates(*stretch.states, firstStates))
                    continue;
                second.reset(); // before its source goes
                secondSource = source.From(seam);
                third = std::make_unique<ScanWorker>(*secondSource, seam, kFar, clock, firstStates);
                current = third.get();
                switched = true;
                break;
            }
            if (stretch.inPlace)
                inPlace += static_cast<std::int64_t>(stretch.count);
            if (ReportBlocks(stretch.hits, stretch.count, fed, observer))
                return {fed, true, inPlace};
            if (stretch.end)
                return FinalRead(fed, observer, inPlace);
            if (stretch.last) {
                firstStates = *stretch.states;
                current = second.get();
                switched = true;
                break;
            }
            if (stretch.paused) {
                // Reading, not matching, decides: a medium that seeks slowly reads slowly. Bytes
                // all lent from the page cache came from no medium, however long their reads
                // took by the clock while other programs held the cores.
                // A second worker beside a busy core only shares the same core's time and
                // costs more in all (500 MB cached, one core busy: 53 ms of CPU alone, 60 ms
                // in two workers).
                const bool fast =
                    first.ReadTime() <= kSplitProbeFastest || first.BytesLent() == kSplitProbe;
                if (fast && freeCores() >= 2) {
                    secondSource = source.From(half);
                    if (secondSource && first.StopAt(seam))
                        second = std::make_unique<ScanWorker>(*secondSource, half, kFar, clock,
                                                              MatcherStates{}, seam);
                }
                first.Resume();
            }
        }
        if (!switched && std::chrono::steady_clock::now() - lastWaiting >= kWaitingEvery) {
            observer.Waiting();
            lastWaiting = std::chrono::steady_clock::now();
        }
    }
}

ScanResult RunScan(std::span<const std::uint8_t> data, ScanObserver& observer) {
    if (static_cast<std::int64_t>(data.size()) > kMaxGameFileSize)
        throw std::length_error("2 GiB or more cannot be scanned");
    observer.Started(static_cast<std::int64_t>(data.size()));
    Matchers matchers;
    std::int64_t fed = 0;
    for (std::size_t at = 0; at < data.size(); at += kChunkSize) {
        const std::size_t count = std::min(kChunkSize, data.size() - at);
        if (DeliverChunk(matchers, data.data() + at, count, fed, observer))
            return {fed, true, fed};
    }
    return FinalRead(fed, observer, fed);
}

namespace {

/// Hands on the engine's reports with offsets in the data's file, not in the data.
class ShiftedObserver : public ScanObserver {
public:
    ShiftedObserver(ScanObserver& inner, std::int64_t shift) : inner_(inner), shift_(shift) {}
    void Started(std::int64_t size) override { inner_.Started(size); }
    void HitFound(SiteKind kind, std::int32_t offset) override {
        inner_.HitFound(kind, static_cast<std::int32_t>(offset + shift_));
    }
    void Progressed(std::int64_t bytes) override { inner_.Progressed(bytes); }
    bool AbortRequested() override { return inner_.AbortRequested(); }
    void Waiting() override { inner_.Waiting(); }

private:
    ScanObserver& inner_;
    std::int64_t shift_;
};

} // namespace

ScanResult ScanAt(ByteSource& data, std::int64_t begin, ScanObserver& observer) {
    if (begin == 0)
        return RunScan(data, observer);
    ShiftedObserver shifted(observer, begin);
    return RunScan(data, shifted);
}

ScanResult ScanGame(const GameTarget& game, ScanObserver& observer) {
    FileSource source(game.file, game.begin, game.end - game.begin);
    return ScanAt(source, game.begin, observer);
}

ScanResult ScanFile(const std::string& path, ScanObserver& observer) {
    return ScanGame(OpenGame(path), observer);
}

} // namespace kestrin
