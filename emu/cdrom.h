#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "emu/sector_source.h"

namespace kestrin::emu {

/// The commands the CD-ROM controller takes through its command register.
enum class CdromCommand : std::uint8_t {
    Getstat = 0x01,
    Setloc = 0x02,
    Play = 0x03,
    ReadN = 0x06,
    MotorOn = 0x07,
    Stop = 0x08,
    Pause = 0x09,
    Init = 0x0A,
    Mute = 0x0B,
    Demute = 0x0C,
    Setfilter = 0x0D,
    Setmode = 0x0E,
    Getparam = 0x0F,
    GetlocL = 0x10,
    GetlocP = 0x11,
    SetSession = 0x12,
    GetTN = 0x13,
    GetTD = 0x14,
    SeekL = 0x15,
    SeekP = 0x16,
    Test = 0x19,
    GetID = 0x1A,
    ReadS = 0x1B,
    ReadTOC = 0x1E,
};

/// Setmode's bits that change what the drive does here.
inline constexpr std::uint8_t kCdromModeWholeSector = 0x20; ///< 0x924 bytes from the header
inline constexpr std::uint8_t kCdromModeDoubleSpeed = 0x80;

/// The CD-ROM controller at 1F801800h..1F801803h: its command, parameter, response and data
/// FIFOs, interrupt flags, and the commands start-up code sends (status, init, mode, seek,
/// read, pause, ID, TOC), answered from the image's own sectors. Without an image it answers
/// as a drive with no disc.
class Cdrom {
public:
    /// `disc` may be null: no disc.
    explicit Cdrom(SectorSource* disc) : disc_(disc) {}

    std::uint8_t Read(std::uint32_t port);
    void Write(std::uint32_t port, std::uint8_t value, std::uint64_t clock);
    /// Delivers the answers that are due; true when the controller raises its interrupt.
    bool Tick(std::uint64_t clock);
    /// Neither reading nor holding an answer to deliver: Tick does nothing until the CPU sends
    /// a command.
    bool Idle() const { return !reading_ && pending_.empty(); }
    /// Reads `words` from the data FIFO for DMA channel 3.
    std::uint32_t ReadDataWord();
    /// Commands the CPU has sent since power-on: a start that never settles while this grows is
    /// waiting for the drive.
    std::uint64_t commands() const { return commands_; }
    bool hasDisc() const { return disc_ != nullptr; }
    /// Reads its sectors from `disc` from now on; what it has read stays as it is.
    void SetDisc(SectorSource* disc) { disc_ = disc; }
    /// The drive holds an answer whose interrupt the CPU has not acknowledged.
    bool answerWaiting() const { return interruptFlag_ != 0; }

private:
    struct Response {
        std::uint8_t interrupt = 0; ///< INT1..INT5
        std::vector<std::uint8_t> bytes;
        std::uint64_t dueClock = 0;
    };
    void Execute(CdromCommand command, std::uint64_t clock);
    void Queue(std::uint8_t interrupt, std::vector<std::uint8_t> bytes, std::uint64_t dueClock);
    std::uint8_t Status() const;
    std::uint64_t SectorClocks() const;
    bool Deliverable() const { return interruptFlag_ == 0; }
    std::uint8_t NextDataByte();

    SectorSource* disc_;
    std::uint8_t index_ = 0;
    std::vector<std::uint8_t> parameters_;
    std::vector<std::uint8_t> response_;
    std::size_t responseRead_ = 0;
    std::deque<Response> pending_;
    std::uint8_t interruptEnable_ = 0;
    std::uint8_t interruptFlag_ = 0;
    bool busy_ = false;
    std::uint64_t commands_ = 0;

    std::uint8_t mode_ = 0;
    bool motorOn_ = true;
    bool reading_ = false;
    bool shellWasOpen_ = true;
    std::uint32_t seekTarget_ = 0; ///< sector of the data track, from Setloc
    std::uint32_t readPosition_ = 0;
    std::uint64_t nextSectorClock_ = 0;
    std::vector<std::uint8_t> sectorBuffer_; ///< the last sector read, whole
    std::vector<std::uint8_t> dataFifo_;
    std::size_t dataRead_ = 0;
};

} // namespace kestrin::emu
