#pragma once

#include <cstdint>
#include <vector>

#include "scan/catalogue.h"

namespace kestrin::test {

struct RefHit {
    SiteKind kind;
    std::int32_t offset;
    bool operator==(const RefHit&) const = default;
};

/// The matching rule, one byte at a time, kept deliberately plain: the model the engine must equal.
std::vector<RefHit> ReferenceScan(const std::vector<std::uint8_t>& data);

} // namespace kestrin::test
