/*
 * Models the CD-ROM drive as a queue of timed answers. A command written to port 1 changes the
 * drive's state at once, but its responses wait in pending_ until Tick finds them due and moves
 * one into the response FIFO with its interrupt number. Sectors take a second path: Tick reads
 * them into sectorBuffer_, a request through port 3 copies the wanted part to the data FIFO, and
 * the program drains that by byte or word. Time exists here only as the clock values the caller
 * passes in.
 */
#include "emu/cdrom.h"

#include <algorithm>

namespace kestrin::emu {

namespace {

// How long the drive takes to answer, in CPU cycles: the acknowledge (INT3) of a command, and
// the completion (INT2) of one that moves the head or resets the drive.
constexpr std::uint64_t kAcknowledgeClocks = 25000;
constexpr std::uint64_t kCompletionClocks = 120000;
// One sector at single speed: 75 sectors a second of a 33.8688 MHz clock.
constexpr std::uint64_t kSingleSpeedSectorClocks = 33868800 / 75;
// Disc times put sector 0 at 00:02:00, which is 2 * 75 = 150 sectors in.
constexpr std::uint32_t kLeadInSectors = 150;

// Bits of the status byte. Status() never sets the error bit; the answers that report a failure
// add it themselves.
constexpr std::uint8_t kStatusError = 0x01;
constexpr std::uint8_t kStatusMotorOn = 0x02;
constexpr std::uint8_t kStatusShellOpen = 0x10;
constexpr std::uint8_t kStatusReading = 0x20;

// 0x59 gives 5 * 10 + 9 = 59. Digits are not checked, so 0x1F gives 10 + 15 = 25.
std::uint32_t FromBcd(std::uint8_t value) {
    return (value >> 4) * 10u + (value & 0x0Fu);
}

// Keeps the last two decimal digits: 59 becomes 0x59, and 123 becomes 0x23.
std::uint8_t ToBcd(std::uint32_t value) {
    return static_cast<std::uint8_t>(((value / 10 % 10) << 4) | (value % 10));
}

} // namespace

std::uint8_t Cdrom::Status() const {
    if (!disc_)
        return kStatusShellOpen;
    std::uint8_t status = motorOn_ ? kStatusMotorOn : 0;
    if (reading_)
        status |= kStatusReading;
    // This bit is latched: it stays in the status until a Getstat has reported it.
    if (shellWasOpen_)
        status |= kStatusShellOpen;
    return status;
}

// 33868800 / 75 is 451584 clocks for a sector at single speed, and 225792 at double speed.
std::uint64_t Cdrom::SectorClocks() const {
    return (mode_ & kCdromModeDoubleSpeed) ? kSingleSpeedSectorClocks / 2
                                           : kSingleSpeedSectorClocks;
}

// Only the front of the queue is ever delivered, so an answer with a late due clock also holds
// back those queued behind it.
void Cdrom::Queue(std::uint8_t interrupt, std::vector<std::uint8_t> bytes, std::uint64_t dueClock) {
    pending_.push_back({interrupt, std::move(bytes), dueClock});
}

std::uint8_t Cdrom::Read(std::uint32_t port) {
    switch (port & 3) {
    case 0: {
        // The low two bits are the selected index. With index 1, empty FIFOs and no command
        // running, the result is 0x01 | 0x08 | 0x10 = 0x19.
        std::uint8_t status = index_;
        if (parameters_.empty())
            status |= 0x08;
        if (parameters_.size() < 16)
            status |= 0x10;
        if (responseRead_ < response_.size())
            status |= 0x20;
        if (dataRead_ < dataFifo_.size())
            status |= 0x40;
        if (busy_)
            status |= 0x80;
        return status;
    }
    case 1:
        // Reading consumes the byte; past the end the port gives 0 and does not start over.
        if (responseRead_ < response_.size())
            return response_[responseRead_++];
        return 0;
    case 2:
        return NextDataByte();
    default:
        // The upper three bits read as ones, so a pending interrupt 3 is seen as 0xE3.
        if (index_ & 1)
            return static_cast<std::uint8_t>(interruptFlag_ | 0xE0);
        return static_cast<std::uint8_t>(interruptEnable_ | 0xE0);
    }
}

std::uint8_t Cdrom::NextDataByte() {
    if (dataRead_ < dataFifo_.size())
        return dataFifo_[dataRead_++];
    return 0;
}

// The first byte becomes the lowest: 01 02 03 04 gives 0x04030201. If the FIFO runs out midway,
// the remaining bytes are 0.
std::uint32_t Cdrom::ReadDataWord() {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(NextDataByte()) << (8 * i);
    return word;
}

// What ports 1 to 3 mean depends on the index last written to port 0; combinations not handled
// here are ignored.
void Cdrom::Write(std::uint32_t port, std::uint8_t value, std::uint64_t clock) {
    switch (port & 3) {
    case 0:
        index_ = value & 3;
        return;
    case 1:
        if (index_ == 0)
            Execute(static_cast<CdromCommand>(value), clock);
        return;
    case 2:
        if (index_ == 0) {
            // The parameter FIFO holds 16 bytes; further ones are dropped.
            if (parameters_.size() < 16)
                parameters_.push_back(value);
        } else if (index_ == 1) {
            interruptEnable_ = value & 0x1F;
        }
        return;
    default:
        if (index_ == 0) {
            // The request register: bit 7 moves the sector buffer into the data FIFO.
            if (value & 0x80) {
                // Loads only once the FIFO is drained, so repeating the request midway does not
                // restart the sector. The sector buffer is kept, and a request after draining
                // hands out the same sector again if no new one has been read.
                if (dataRead_ >= dataFifo_.size() && !sectorBuffer_.empty()) {
                    const bool whole = (mode_ & kCdromModeWholeSector) != 0;
                    const std::size_t from = whole ? kSectorHeaderAt : kMode2DataAt;
                    const std::size_t length =
                        whole ? kRawSectorSize - kSectorHeaderAt : kCookedSectorSize;
                    dataFifo_.assign(sectorBuffer_.begin() + static_cast<std::ptrdiff_t>(from),
                                     sectorBuffer_.begin() +
                                         static_cast<std::ptrdiff_t>(from + length));
                    dataRead_ = 0;
                }
            } else {
                dataFifo_.clear();
                dataRead_ = 0;
            }
        } else if (index_ == 1) {
            // Writing a 1 clears that flag bit: 0x1F clears them all, while 0x01 turns flag 3 into
            // 2. Once no bit is left the response is discarded, so a program has to read it before
            // acknowledging.
            interruptFlag_ &= static_cast<std::uint8_t>(~(value & 0x1F));
            if (interruptFlag_ == 0) {
                response_.clear();
                responseRead_ = 0;
            }
            if (value & 0x40)
                parameters_.clear();
        }
        return;
    }
}

// Responses are built here, so their status bytes show the drive as it was at the command, not at
// delivery. The first answer is due 25000 clocks after the write and a second one 145000 after it.
void Cdrom::Execute(CdromCommand command, std::uint64_t clock) {
    const std::uint64_t acknowledge = clock + kAcknowledgeClocks;
    const std::uint64_t complete = acknowledge + kCompletionClocks;
    std::vector<std::uint8_t> parameters = std::move(parameters_);
    // A moved-from vector has an unspecified content, so it is emptied explicitly. Even a refused
    // command uses up its parameters.
    parameters_.clear();
    busy_ = true;
    ++commands_;
    auto parameter = [&](std::size_t i) -> std::uint8_t {
        return i < parameters.size() ? parameters[i] : 0;
    };
    // GetTD below relies on this check, as it uses disc_ without a test of its own.
    if (!disc_ && command != CdromCommand::Getstat && command != CdromCommand::Test &&
        command != CdromCommand::Setmode && command != CdromCommand::Init &&
        command != CdromCommand::GetID) {
        // Without a disc the drive refuses what would need one.
        Queue(5, {static_cast<std::uint8_t>(Status() | kStatusError), 0x80}, acknowledge);
        return;
    }
    switch (command) {
    case CdromCommand::Getstat:
        // The status has to be taken before the latch is cleared, or the opened shell would never
        // be reported.
        Queue(3, {Status()}, acknowledge);
        shellWasOpen_ = false;
        break;
    case CdromCommand::Setloc: { // amm, ass, asect (BCD)
        // Parameters 0x00, 0x02, 0x16 give (0 * 60 + 2) * 75 + 16 = 166, hence sector 16. Times
        // inside the lead-in become sector 0. Nothing moves yet: reads and seeks pick up the
        // target.
        const std::uint32_t position =
            (FromBcd(parameter(0)) * 60 + FromBcd(parameter(1))) * 75 + FromBcd(parameter(2));
        seekTarget_ = position >= kLeadInSectors ? position - kLeadInSectors : 0;
        Queue(3, {Status()}, acknowledge);
        break;
    }
    case CdromCommand::ReadN:
    case CdromCommand::ReadS:
        reading_ = true;
        readPosition_ = seekTarget_;
        Queue(3, {Status()}, acknowledge);
        // The first sector comes a full sector time after the acknowledge, at single speed 25000 +
        // 451584 = 476584 clocks after the command.
        nextSectorClock_ = acknowledge + SectorClocks();
        break;
    case CdromCommand::MotorOn:
        motorOn_ = true;
        Queue(3, {Status()}, acknowledge);
        Queue(2, {Status()}, complete);
        break;
    case CdromCommand::Stop:
    case CdromCommand::Pause:
        // Queued before reading_ is cleared, so the acknowledge can still show the drive reading
        // while the completion no longer does.
        Queue(3, {Status()}, acknowledge);
        reading_ = false;
        if (command == CdromCommand::Stop)
            motorOn_ = false;
        Queue(2, {Status()}, complete);
        break;
    case CdromCommand::Init:
        // Replaces the whole mode, so a double speed set earlier is gone as well.
        mode_ = kCdromModeWholeSector;
        reading_ = false;
        motorOn_ = disc_ != nullptr;
        Queue(3, {Status()}, acknowledge);
        Queue(2, {Status()}, complete);
        break;
    case CdromCommand::Setmode:
        mode_ = parameter(0);
        Queue(3, {Status()}, acknowledge);
        break;
    case CdromCommand::Getparam:
        Queue(3, {Status(), mode_, 0, 0, 0}, acknowledge);
        break;
    case CdromCommand::GetlocL: // the last sector's header and its subheader's first copy
        // The size check keeps the copied range inside the buffer. The braces hold two iterators,
        // so they make a vector of the bytes between them.
        if (sectorBuffer_.size() >= kMode2DataAt)
            Queue(
                3,
                {sectorBuffer_.begin() + kSectorHeaderAt, sectorBuffer_.begin() + kSubheaderAt + 4},
                acknowledge);
        else
            Queue(3, {0, 0, 0, 2, 0, 0, 0, 0}, acknowledge);
        break;
    case CdromCommand::GetlocP: {
        // The absolute time includes the lead-in, the relative one does not: at sector 16 they are
        // 00:02:16 and 00:00:16.
        const std::uint32_t position = readPosition_ + kLeadInSectors;
        const std::uint8_t minute = ToBcd(position / 75 / 60);
        const std::uint8_t second = ToBcd(position / 75 % 60);
        const std::uint8_t sector = ToBcd(position % 75);
        const std::uint32_t relative = readPosition_;
        Queue(3,
              {1, 1, ToBcd(relative / 75 / 60), ToBcd(relative / 75 % 60), ToBcd(relative % 75),
               minute, second, sector},
              acknowledge);
        break;
    }
    case CdromCommand::GetTN: // one track
        Queue(3, {Status(), 1, 1}, acknowledge);
        break;
    case CdromCommand::GetTD: {
        // Track 0 asks for the end of the disc; any other number gets the start of the single
        // track, 00:02.
        const std::uint32_t position =
            parameter(0) == 0 ? disc_->SectorCount() + kLeadInSectors : kLeadInSectors;
        Queue(3, {Status(), ToBcd(position / 75 / 60), ToBcd(position / 75 % 60)}, acknowledge);
        break;
    }
    case CdromCommand::SeekL:
    case CdromCommand::SeekP:
        reading_ = false;
        // The head arrives at once; only the completion answer is delayed.
        readPosition_ = seekTarget_;
        Queue(3, {Status()}, acknowledge);
        Queue(2, {Status()}, complete);
        break;
    case CdromCommand::Mute:
    case CdromCommand::Demute:
    case CdromCommand::Setfilter:
    case CdromCommand::Play:
    case CdromCommand::SetSession:
        // These commands are acknowledged but change no state, and their parameters go unused.
        Queue(3, {Status()}, acknowledge);
        if (command == CdromCommand::SetSession)
            Queue(2, {Status()}, complete);
        break;
    case CdromCommand::Test:
        if (parameter(0) == 0x20)
            Queue(3, {0x94, 0x09, 0x19, 0xC0}, acknowledge); // the controller's date and version
        else
            Queue(3, {Status()}, acknowledge);
        break;
    case CdromCommand::GetID:
        Queue(3, {Status()}, acknowledge);
        // GetID passes the check for a missing disc above because it has its own answer for that:
        // an acknowledge first, then an error in place of the completion.
        if (disc_)
            Queue(2, {Status(), 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, complete);
        else
            Queue(5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}, complete);
        break;
    case CdromCommand::ReadTOC:
        Queue(3, {Status()}, acknowledge);
        Queue(2, {Status()}, complete);
        break;
    default:
        Queue(5, {static_cast<std::uint8_t>(Status() | kStatusError), 0x40}, acknowledge);
        break;
    }
}

bool Cdrom::Tick(std::uint64_t clock) {
    // Reads one sector per call at most, and none while an earlier sector's interrupt still waits
    // in the queue. The drive then pauses without losing its place.
    if (reading_ && clock >= nextSectorClock_ && disc_ &&
        std::none_of(pending_.begin(), pending_.end(),
                     [](const Response& r) { return r.interrupt == 1; })) {
        sectorBuffer_.assign(kRawSectorSize, 0);
        if (disc_->ReadSector(readPosition_, std::span<std::uint8_t, kRawSectorSize>(
                                                 sectorBuffer_.data(), kRawSectorSize))) {
            ++readPosition_;
            // Due at once, so it can be delivered further down in this same call if nothing is
            // ahead of it.
            Queue(1, {Status()}, clock);
        } else {
            reading_ = false;
            Queue(5, {static_cast<std::uint8_t>(Status() | kStatusError), 0x04}, clock);
        }
        // Counted from the present clock, not from the missed due time, so a late Tick does not
        // set off a burst of sectors.
        nextSectorClock_ = clock + SectorClocks();
    }
    if (!Deliverable() || pending_.empty() || pending_.front().dueClock > clock)
        return false;
    Response response = std::move(pending_.front());
    pending_.pop_front();
    interruptFlag_ = response.interrupt;
    response_ = std::move(response.bytes);
    responseRead_ = 0;
    // Busy lasts while an acknowledge is still queued; a waiting completion or sector does not
    // count.
    busy_ = std::any_of(pending_.begin(), pending_.end(),
                        [](const Response& r) { return r.interrupt == 3; });
    // The flag and response are in place even when the interrupt is masked, so a program can poll
    // for them; the result only tells whether to interrupt the CPU.
    return (interruptFlag_ & interruptEnable_) != 0;
}

} // namespace kestrin::emu
