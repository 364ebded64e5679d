/*
 * Feeds each byte to one matcher per catalogue kind and records a hit at the byte that completes a
 * pattern, so hits come out ordered by where they end, then by kind.
 */
#include "tests/support/reference_scan.h"

#include <array>

namespace kestrin::test {

std::vector<RefHit> ReferenceScan(const std::vector<std::uint8_t>& data) {
    struct Matcher {
        int index = 1;          // pattern position compared next, from 1
        std::int64_t start = 0; // first offset of the attempt
    };
    std::array<Matcher, kKindCount> matchers{};
    std::vector<RefHit> hits;
    for (std::size_t p = 0; p < data.size(); ++p) {
        const std::uint8_t b = data[p];
        for (std::size_t k = 0; k < kKindCount; ++k) {
            const auto pattern = Catalogue()[k].pattern;
            const int length = static_cast<int>(pattern.size());
            Matcher& m = matchers[k];
            if (m.index <= length) {
                const auto expected = static_cast<std::uint8_t>(pattern[m.index - 1]);
                if (expected == b || expected == kWildcard) {
                    ++m.index;
                    continue;
                }
            }
            // The byte that breaks an attempt, or follows a full match, is spent: the next attempt
            // starts after it. For a pattern A B, the data A A B therefore gives no hit.
            m.start = static_cast<std::int64_t>(p) + 1;
            m.index = 1;
        }
        for (std::size_t k = 0; k < kKindCount; ++k) {
            const int length = static_cast<int>(Catalogue()[k].pattern.size());
            // A match at offset 0 is not reported, because start is still 0.
            if (matchers[k].index == length + 1 && matchers[k].start > 0)
                hits.push_back(
                    {static_cast<SiteKind>(k), static_cast<std::int32_t>(matchers[k].start)});
        }
    }
    return hits;
}

} // namespace kestrin::test
