#pragma once

#include <string>
#include <vector>

#include "base/safe_file.h"
#include "patch/patch_writer.h"

namespace kestrin {

/// The PPF 3.0 block check's size: patchers compare it with the image before they patch.
inline constexpr std::size_t kPpfBlockCheckSize = 1024;

/// A PPF 3.0 patch with undo data that turns the game before `changes` into the game after all
/// of them, in order: "PPF30", encoding 2, a 50-byte description, image type 0 (BIN), the block
/// check flag, undo on; the block check's bytes when `blockCheck` is not empty; then one record
/// per run of changed bytes (at most 255 a record): 64-bit little-endian offset, length, new
/// bytes, old bytes.
std::vector<std::uint8_t> MakePpf(const std::vector<ByteChange>& changes,
                                  const std::string& description,
                                  const std::vector<std::uint8_t>& blockCheck = {});

/// A raw image's block check: its 1024 bytes at 0x9320; empty when the image is shorter.
std::vector<std::uint8_t> ReadPpfBlockCheck(const std::string& image);

/// Writes a patch file to `path`, replacing any file there only once it is complete; refused
/// before anything is written when `path` is one of `inputs`.
void WritePpfFile(const std::string& path, const std::vector<std::uint8_t>& ppf,
                  const std::vector<InputFile>& inputs);

} // namespace kestrin
