// The CD-ROM controller on its own, driven through its four ports as start-up code drives it:
// what a sector read puts in the data FIFO for each Setmode, and what GetlocL answers after it.
#include <gtest/gtest.h>

#include "emu/cdrom.h"
#include "tests/support/test_support.h"

using namespace kestrin;
using namespace kestrin::test;
using emu::CdromCommand;

namespace {

/// A drive and its clock, in CPU cycles.
struct Drive {
    explicit Drive(emu::SectorSource* disc) : cdrom(disc) {}

    emu::Cdrom cdrom;
    std::uint64_t clock = 0;

    void Select(std::uint8_t index) { cdrom.Write(0, index, clock); }

    /// Runs the clock on, ticking as the bus does, until the controller raises an interrupt:
    /// its number (INT1..INT5), or 0 when none came within `clocks`.
    std::uint8_t WaitForInterrupt(std::uint64_t clocks) {
        for (const std::uint64_t until = clock + clocks; clock < until;) {
            clock += 1000;
            cdrom.Tick(clock);
            Select(1);
            const std::uint8_t flag = cdrom.Read(3) & 7;
            Select(0);
            if (flag != 0)
                return flag;
        }
        return 0;
    }

    /// The response bytes of the interrupt being shown, which is then acknowledged.
    std::vector<std::uint8_t> TakeResponse() {
        std::vector<std::uint8_t> response;
        while (cdrom.Read(0) & 0x20)
            response.push_back(cdrom.Read(1));
        Select(1);
        cdrom.Write(3, 0x1F, clock);
        Select(0);
        return response;
    }

    /// Sends a command and takes its first answer: the interrupt, and the response bytes.
    std::pair<std::uint8_t, std::vector<std::uint8_t>> Send(CdromCommand command,
                                                            std::vector<std::uint8_t> parameters) {
        Select(0);
        for (std::uint8_t p : parameters)
            cdrom.Write(2, p, clock);
        cdrom.Write(1, static_cast<std::uint8_t>(command), clock);
        const std::uint8_t interrupt = WaitForInterrupt(100000);
        return {interrupt, TakeResponse()};
    }

    /// Asks for the sector buffer and reads the data FIFO until it is empty.
    std::vector<std::uint8_t> DrainData() {
        Select(0);
        cdrom.Write(3, 0x80, clock);
        std::vector<std::uint8_t> data;
        while ((cdrom.Read(0) & 0x40) && data.size() <= kRawSectorSize)
            data.push_back(cdrom.Read(2));
        return data;
    }
};

/// A raw Mode 2 Form 1 image of 20 sectors, sector 17 holding a pattern.
Bytes TwentySectorImage() {
    Bytes cooked(20 * kCookedSectorSize, 0);
    for (std::size_t i = 0; i < kCookedSectorSize; ++i)
        cooked[17 * kCookedSectorSize + i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return RawImage(cooked);
}

struct ReadCase {
    const char* name;
    std::uint8_t mode;      ///< Setmode's parameter
    std::size_t sectorFrom; ///< where in the raw sector the data FIFO starts
    std::size_t length;     ///< how many bytes it holds
};

} // namespace

// Setmode 80h reads the 2048 data bytes; with bit 5 (Setmode A0h) the whole sector from its
// header on, 0x924 bytes: header, subheader, data, EDC and ECC, without the sync.
TEST(Cdrom, ASectorReadFillsTheDataFifoAsTheModeSays) {
    const ReadCase cases[] = {
        {"Setmode 80h: data only", 0x80, 24, 2048},
        {"Setmode A0h: the whole sector after the sync", 0xA0, 12, 0x924},
    };
    const Bytes image = TwentySectorImage();
    const Bytes sector(image.begin() + 17 * kRawSectorSize, image.begin() + 18 * kRawSectorSize);
    for (const ReadCase& c : cases) {
        emu::MemorySectorSource disc(image, true, "disc.bin");
        Drive drive(&disc);
        EXPECT_EQ(drive.Send(CdromCommand::Setmode, {c.mode}).first, 3) << c.name;
        EXPECT_EQ(drive.Send(CdromCommand::Setloc, {0x00, 0x02, 0x17}).first, 3) << c.name;
        EXPECT_EQ(drive.Send(CdromCommand::ReadN, {}).first, 3) << c.name;
        ASSERT_EQ(drive.WaitForInterrupt(1000000), 1) << c.name << ": INT1, data ready";
        drive.TakeResponse();
        const std::vector<std::uint8_t> data = drive.DrainData();
        const Bytes expected(sector.begin() + static_cast<std::ptrdiff_t>(c.sectorFrom),
                             sector.begin() + static_cast<std::ptrdiff_t>(c.sectorFrom + c.length));
        ASSERT_EQ(data.size(), c.length) << c.name;
        EXPECT_EQ(data, expected) << c.name;
        // GetlocL: the header and the subheader's first four bytes of the sector just read.
        const auto [interrupt, location] = drive.Send(CdromCommand::GetlocL, {});
        EXPECT_EQ(interrupt, 3) << c.name;
        EXPECT_EQ(location, Bytes(sector.begin() + 12, sector.begin() + 20)) << c.name;
    }
}
