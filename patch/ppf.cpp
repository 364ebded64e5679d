#include "patch/ppf.h"

#include <algorithm>

#include "app/safe_file.h"

namespace kestrin {

namespace {

constexpr std::size_t kDescriptionSize = 50;
constexpr std::size_t kMaxRecord = 255;

void AppendRecord(std::vector<std::uint8_t>& out, std::int64_t offset, const std::uint8_t* after,
                  const std::uint8_t* before, std::size_t length) {
    const auto value = static_cast<std::uint64_t>(offset);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), after, after + length);
    out.insert(out.end(), before, before + length);
}

} // namespace

std::vector<std::uint8_t> MakePpf(const std::vector<ByteChange>& changes,
                                  const std::string& description) {
    std::vector<std::uint8_t> out = {'P', 'P', 'F', '3', '0', 0x02};
    std::string text = description.substr(0, kDescriptionSize);
    text.resize(kDescriptionSize, ' ');
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x00); // image type: BIN
    out.push_back(0x00); // no block check
    out.push_back(0x01); // undo data follows each record
    out.push_back(0x00); // unused

    for (const ByteChange& change : changes) {
        // Only the bytes that differ, in runs of at most 255.
        const std::size_t size = change.after.size();
        std::size_t at = 0;
        while (at < size) {
            if (change.after[at] == change.before[at]) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < size && end - at < kMaxRecord && change.after[end] != change.before[end])
                ++end;
            AppendRecord(out, change.offset + static_cast<std::int64_t>(at), &change.after[at],
                         &change.before[at], end - at);
            at = end;
        }
    }
    return out;
}

void WritePpfFile(const std::string& path, const std::vector<ByteChange>& changes,
                  const std::string& description) {
    const std::vector<std::uint8_t> bytes = MakePpf(changes, description);
    ReplacementFile file(path);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

} // namespace kestrin
