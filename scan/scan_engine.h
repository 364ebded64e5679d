#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/progress_observer.h"
#include "base/safe_file.h"
#include "disc/game_target.h"
#include "scan/catalogue.h"
#include "scan/file_source.h"

namespace kestrin {

/// What a scan tells its caller, and how it learns that it should stop.
class ScanObserver : public ProgressObserver {
public:
    /// A match of `kind` completed; `offset` is the offset of its first byte.
    virtual void HitFound(SiteKind kind, std::int32_t offset) = 0;
};

/// The logical block after which the observer is told and asked about abort.
inline constexpr std::size_t kScanBlockSize = 1024;

struct ScanResult {
    std::int64_t bytesFed = 0;
    bool aborted = false; ///< AbortRequested() was true when the scan returned
    /// Of the bytes fed, those matched where they lay in memory, not copied into a buffer first.
    std::int64_t bytesInPlace = 0;
};

/// How a scan of a source shares its work and judges the medium's speed.
struct ScanOptions {
    /// Whether the two halves of a source that can be read from an offset go to two workers:
    /// when the source is all in memory or its first reads show a fast medium, always (at any
    /// size), or never.
    enum class Halves { WhenFast, Always, Never };
    Halves halves = Halves::WhenFast;
    /// The clock that times reads, which size the next read and decide whether the medium is
    /// fast; steady_clock when empty. Called from the reading threads.
    std::function<std::chrono::steady_clock::time_point()> readClock;
    /// How many of the cores this process may run on no other program is using now, asked
    /// before the first read of a source all in memory, or when a fast medium's first reads
    /// are in: a second worker takes the second half only beside a free core. The system's
    /// count when empty (FreeCores()).
    std::function<int()> freeCores;
};

/// How many cores this process may run on (its affinity); at least 1.
int UsableCores();

/// How many of the cores this process may run on hold no runnable task but the caller's
/// thread now, from the kernel's count of runnable tasks (/proc/stat, the fewest of three
/// looks); all of them when the kernel does not say.
int FreeCores();

/// The ways the engine looks for where an attempt may start, plainest first; each finds the
/// same hits, the wider ones sooner.
enum class ScanPath { Plain, Sse2, Avx2, Avx512 };

/// The paths this processor can run, Plain first; scans use the last unless UseScanPath says.
std::vector<ScanPath> SupportedScanPaths();

/// Makes every later scan in this process take `path`, so that the tests and the fuzzer can
/// hold each one against the byte-at-a-time model. Throws std::invalid_argument for a path this
/// processor cannot run.
void UseScanPath(ScanPath path);

/// One pass over the source with all five matchers of the catalogue.
///
/// Each matcher is forward-only: a mismatched byte is not retried as the first byte of a new
/// attempt, the byte after a completed match is consumed, and a match at offset 0 is never
/// reported. Hits completed by the same byte come in catalogue order.
ScanResult RunScan(ByteSource& source, ScanObserver& observer, const ScanOptions& options = {});

/// The same scan over bytes already in memory (tests, benchmarks), without copying them.
ScanResult RunScan(std::span<const std::uint8_t> data, ScanObserver& observer);

/// Scans data that starts `begin` bytes into its file (a cue sheet's data track after a pregap
/// or audio); hit offsets are offsets in that file.
ScanResult ScanAt(ByteSource& data, std::int64_t begin, ScanObserver& observer);

/// Scans the game's data (for a cue sheet, its data track only); hit offsets are offsets in
/// the data's file. Throws IoError.
ScanResult ScanGame(const GameTarget& game, ScanObserver& observer);

/// Resolves what the user picked (OpenGame: a game file or a cue sheet) and scans it.
ScanResult ScanFile(const std::string& path, ScanObserver& observer);

} // namespace kestrin
