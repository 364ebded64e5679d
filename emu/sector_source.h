#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/safe_file.h"
#include "disc/cd_sector.h"

namespace kestrin::emu {

/// Bytes that replace the game file's own at a file offset: a patch Kestrin would write.
struct BytePatch {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

/// Where the emulated drive's sectors come from.
class SectorSource {
public:
    virtual ~SectorSource() = default;
    /// How many sectors the disc holds.
    virtual std::uint32_t SectorCount() const = 0;
    /// The whole sector `lba` (counted from the start of the data track), raw form; a cooked
    /// image's sectors get a Mode 2 Form 1 header made up around their data. False past the end.
    virtual bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kRawSectorSize> sector) = 0;
    /// The 2048 data bytes of sector `lba`; empty past the end.
    std::vector<std::uint8_t> ReadData(std::uint32_t lba);
    /// Names the disc in messages.
    virtual const std::string& name() const = 0;
};

/// A disc image file opened for reading only, raw (2352-byte) or cooked (2048-byte sectors),
/// holding its data track in [begin, end) of the file; `patches` (file offsets) are laid over
/// the bytes as they are read, so a conversion can be tried without writing anything.
class FileSectorSource : public SectorSource {
public:
    FileSectorSource(const std::string& path, std::int64_t begin, std::int64_t end, bool raw,
                     std::vector<BytePatch> patches);
    std::uint32_t SectorCount() const override { return sectors_; }
    bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kRawSectorSize> sector) override;
    const std::string& name() const override { return file_.path(); }

private:
    OpenFile file_;
    std::int64_t begin_ = 0;
    bool raw_ = true;
    std::uint32_t sectors_ = 0;
    std::vector<BytePatch> patches_;
};

/// Sectors held in memory (tests, the fuzzer): raw when the size is a multiple of 2352 and the
/// first bytes are a sync pattern, cooked otherwise.
class MemorySectorSource : public SectorSource {
public:
    MemorySectorSource(std::vector<std::uint8_t> bytes, bool raw, std::string name);
    std::uint32_t SectorCount() const override;
    bool ReadSector(std::uint32_t lba, std::span<std::uint8_t, kRawSectorSize> sector) override;
    const std::string& name() const override { return name_; }

private:
    std::vector<std::uint8_t> bytes_;
    bool raw_;
    std::string name_;
};

/// Builds the raw form of a cooked sector: sync, header for `lba`, Form 1 subheader, data.
void MakeRawSector(std::uint32_t lba, std::span<const std::uint8_t> data,
                   std::span<std::uint8_t, kRawSectorSize> sector);

} // namespace kestrin::emu
