// The cue sheet parser on any text: never a crash, and a sheet it takes places every track
// inside the order of its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "disc/cue_sheet.h"

using namespace kestrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const CueSheet sheet = ParseCueSheet(text, "fuzz.cue");
        for (const CueTrack& track : sheet.tracks) {
            if (track.begin < 0 || (track.end >= 0 && track.end < track.begin))
                std::abort();
        }
        try {
            (void)DataTrack(sheet);
        } catch (const IoError&) {
        }
    } catch (const IoError&) {
        // A malformed sheet: the parser says which line.
    }
    return 0;
}
