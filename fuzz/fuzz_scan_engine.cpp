// The scan engine on any bytes: its hits must equal those of the plain byte-at-a-time model,
// also when the bytes come in across the engine's read chunks and when it is aborted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scan/scan_engine.h"
#include "tests/support/reference_scan.h"

using namespace kestrin;
using kestrin::test::RefHit;

namespace {

class Collect : public ScanObserver {
public:
    std::vector<RefHit> hits;
    std::int64_t lastBlock = -1;
    int blocks = 0;
    int abortAt = -1;
    void HitFound(SiteKind kind, std::int32_t offset) override { hits.push_back({kind, offset}); }
    void Progressed(std::int64_t bytes) override {
        if (bytes < lastBlock)
            std::abort(); // progress never goes back
        lastBlock = bytes;
        ++blocks;
    }
    bool AbortRequested() override { return blocks == abortAt; }
};

/// Hands out the data in uneven pieces, as a file or a pipe may.
class Trickle : public ByteSource {
public:
    Trickle(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t piece =
            std::min<std::size_t>({capacity, size_ - at_, 1 + (at_ * 7919) % 4093});
        std::copy(data_ + at_, data_ + at_ + piece, buffer);
        at_ += piece;
        return piece;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::vector<RefHit> expected = kestrin::test::ReferenceScan(bytes);

    // Every path this processor runs, the plain one included, against the model.
    static const std::vector<ScanPath> paths = SupportedScanPaths();
    for (const ScanPath path : paths) {
        UseScanPath(path);
        Collect whole;
        RunScan(std::span<const std::uint8_t>(bytes), whole);
        if (whole.hits != expected)
            std::abort();
    }

    Collect trickled;
    Trickle source(data, size);
    RunScan(source, trickled);
    if (trickled.hits != expected)
        std::abort();

    // Aborted after the first block: exactly the hits that end on the first byte or before.
    if (size > 0) {
        Collect aborted;
        aborted.abortAt = 1;
        const ScanResult result = RunScan(std::span<const std::uint8_t>(bytes), aborted);
        if (!result.aborted || result.bytesFed != 1 || !aborted.hits.empty())
            std::abort();
    }
    return 0;
}
