// The KST reader on any bytes: it must never crash or read out of bounds, and what it reads,
// written again, must read back the same wherever the writer can represent it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patch/kst_file.h"

using namespace kestrin;

namespace {

/// Entries the writer can put on a line and the reader gives back: not empty, and without
/// separators or line ends.
bool Representable(const OffsetLists& lists) {
    for (const LineList& list : lists)
        for (const std::string& entry : list.Lines())
            if (entry.empty() || entry.find_first_of("+*\r\n") != std::string::npos)
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    LineList scratch;
    OffsetLists lists;
    ParseKstText(text, scratch, lists);
    if (!Representable(lists))
        return 0;
    LineList again;
    OffsetLists reread;
    ParseKstText(FormatKst(lists), again, reread);
    for (std::size_t k = 0; k < lists.size(); ++k)
        if (lists[k].Lines() != reread[k].Lines())
            std::abort();
    return 0;
}
