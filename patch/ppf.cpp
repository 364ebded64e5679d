/*
 * Turns a list of byte changes into a PPF 3.0 patch held in memory, and handles the file access
 * around it. MakePpf first folds the changes into a map ordered by offset, then walks the map and
 * cuts it into records that AppendRecord encodes. The result of ReadPpfBlockCheck can be passed
 * straight to MakePpf, as an empty one simply leaves the block check out.
 */
#include "patch/ppf.h"

#include <algorithm>
#include <fcntl.h>
#include <map>

#include "base/little_endian.h"
#include "base/safe_file.h"

namespace kestrin {

namespace {

constexpr std::size_t kDescriptionSize = 50;
constexpr std::size_t kMaxRecord = 255;
constexpr std::int64_t kBinBlockCheckOffset = 0x9320;

// The length is stored in one byte and stands for both blocks, so `after` must hold 1 to 255 bytes
// and `before` exactly as many; 256 would be stored as 0.
void AppendRecord(std::vector<std::uint8_t>& out, std::int64_t offset,
                  const std::vector<std::uint8_t>& after, const std::vector<std::uint8_t>& before) {
    std::uint8_t field[8];
    StoreLittleEndian(field, static_cast<std::uint64_t>(offset), 8);
    out.insert(out.end(), field, field + 8);
    out.push_back(static_cast<std::uint8_t>(after.size()));
    out.insert(out.end(), after.begin(), after.end());
    out.insert(out.end(), before.begin(), before.end());
}

} // namespace

std::vector<std::uint8_t> MakePpf(const std::vector<ByteChange>& changes,
                                  const std::string& description,
                                  const std::vector<std::uint8_t>& blockCheck) {
    std::vector<std::uint8_t> out = {'P', 'P', 'F', '3', '0', 0x02};
    std::string text = description.substr(0, kDescriptionSize);
    // Pads a short text with spaces, so the flags after it stay at offset 56 (6 + 50).
    text.resize(kDescriptionSize, ' ');
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00);                             // image type: BIN
    out.push_back(blockCheck.empty() ? 0x00 : 0x01); // block check
    out.push_back(0x01);                             // undo data follows each record
    out.push_back(0x00);                             // unused
    out.insert(out.end(), blockCheck.begin(), blockCheck.end());

    // The game as it stands after every change in order, against the game before the first:
    // where changes overlap, the last one written wins, and the undo bytes are the original's.
    std::map<std::int64_t, std::pair<std::uint8_t, std::uint8_t>> bytes; // offset: before, after
    for (const ByteChange& change : changes) {
        for (std::size_t i = 0; i < change.after.size(); ++i) {
            const std::int64_t offset = change.offset + static_cast<std::int64_t>(i);
            // `before` must be at least as long as `after`, since one index reads both.
            auto [entry, fresh] = bytes.try_emplace(offset, change.before[i], change.after[i]);
            if (!fresh)
                entry->second.second = change.after[i];
        }
    }
    // Runs of consecutive changed bytes, at most 255 a record.
    std::vector<std::uint8_t> after;
    std::vector<std::uint8_t> before;
    std::int64_t start = 0;
    auto flush = [&] {
        if (!after.empty())
            AppendRecord(out, start, after, before);
        after.clear();
        before.clear();
    };
    for (const auto& [offset, pair] : bytes) {
        // A byte changed from 10 to 20 and back to 10 needs no record. Skipping it leaves a gap in
        // the offsets, which ends the run.
        if (pair.first == pair.second)
            continue;
        // Changes at 100, 101 and 103 give records at 100 (2 bytes) and 103 (1 byte); 300
        // consecutive bytes give 255 and 45.
        if (after.empty() || offset != start + static_cast<std::int64_t>(after.size()) ||
            after.size() == kMaxRecord) {
            flush();
            start = offset;
        }
        before.push_back(pair.first);
        after.push_back(pair.second);
    }
    // No later byte follows to push out the last run.
    flush();
    return out;
}

std::vector<std::uint8_t> ReadPpfBlockCheck(const std::string& image) {
    const OpenFile file(image, O_RDONLY, "Cannot open");
    // The image needs at least 37664 + 1024 = 38688 bytes.
    if (file.size() < kBinBlockCheckOffset + static_cast<std::int64_t>(kPpfBlockCheckSize))
        return {};
    return file.ReadAt(kBinBlockCheckOffset, kPpfBlockCheckSize);
}

void WritePpfFile(const std::string& path, const std::vector<std::uint8_t>& ppf,
                  const std::vector<InputFile>& inputs) {
    ReplacementFile file(path, inputs);
    file.Write(ppf.data(), ppf.size());
    file.Commit();
}

} // namespace kestrin
