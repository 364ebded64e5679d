#pragma once

#include <string>
#include <vector>

#include "patch/patch_writer.h"

namespace kestrin {

/// A PPF 3.0 patch with undo data holding exactly the given changes: "PPF30", encoding 2, a
/// 50-byte description, image type 0 (BIN), no block check, undo on; then one record per run of
/// changed bytes (at most 255 a record): 64-bit little-endian offset, length, new bytes, old bytes.
std::vector<std::uint8_t> MakePpf(const std::vector<ByteChange>& changes,
                                  const std::string& description);

/// Writes MakePpf's bytes to `path`, replacing any file there only once it is complete.
void WritePpfFile(const std::string& path, const std::vector<ByteChange>& changes,
                  const std::string& description);

} // namespace kestrin
