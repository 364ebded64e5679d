// The image reader on any bytes: telling executables from raw and cooked images, ISO 9660
// directories and SYSTEM.CNF must never crash, read out of bounds or run away; a damaged image
// is an IoError, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/errors.h"
#include "disc/game_info.h"

using namespace kestrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const GameInfo info = InspectGameBytes(std::span<const std::uint8_t>(data, size), "fuzz");
        if (DescribeGame(info).empty())
            std::abort();
    } catch (const IoError&) {
        // A truncated or damaged image: the reader says so.
    }
    return 0;
}
