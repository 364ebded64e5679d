/*
 * Turns the words sent to the GPU's two ports into drawing, VRAM transfers and display settings,
 * and answers status and data reads. WriteGp0 is a state machine: it gathers words in words_ until
 * a command is whole and runs it, or feeds the words to an upload or a polyline in progress.
 * WriteGp1 acts at once, logs its words up to a limit and stamps displayChangedInFrame_ when a
 * display setting takes a new value. Both port data paths add to frameWork_, which FrameWorkSpent
 * and TakeFrameWork use to bound a frame's work.
 */
#include "emu/gpu.h"

#include <utility>

namespace kestrin::emu {

namespace {

/// GP0 commands by their top three bits; the low five say how the primitive is drawn.
enum class CommandGroup : std::uint32_t {
    Misc = 0,       ///< 00h..1Fh: nop, cache clear, fill (02h), interrupt request (1Fh)
    Polygon = 1,    ///< 20h..3Fh
    Line = 2,       ///< 40h..5Fh
    Rectangle = 3,  ///< 60h..7Fh
    VramToVram = 4, ///< 80h..9Fh
    CpuToVram = 5,  ///< A0h..BFh
    VramToCpu = 6,  ///< C0h..DFh
    Attribute = 7,  ///< E0h..FFh: E1h..E6h set the drawing attributes
};

constexpr std::uint32_t kFill = 0x02;
constexpr std::uint32_t kInterruptRequest = 0x1F;
constexpr std::uint32_t kGouraud = 0x10;
// Shares its bit with kPolyline, so the command group must be known before testing it.
constexpr std::uint32_t kQuad = 0x08;     ///< in a polygon command
constexpr std::uint32_t kPolyline = 0x08; ///< in a line command
constexpr std::uint32_t kTextured = 0x04;

/// How many words a command takes, its own included; polylines take at least this many.
std::size_t CommandLength(std::uint32_t command) {
    switch (static_cast<CommandGroup>(command >> 5)) {
    case CommandGroup::Misc:
        return command == kFill ? 3 : 1;
    case CommandGroup::Polygon: {
        const std::size_t corners = (command & kQuad) ? 4 : 3;
        // The first corner's colour travels in the command word, hence corners - 1 further
        // colours. 3Ch, a shaded textured quad, takes 1 + 4 * 2 + 3 = 12 words.
        return 1 + corners * ((command & kTextured) ? 2 : 1) +
               ((command & kGouraud) ? corners - 1 : 0);
    }
    case CommandGroup::Line:
        if (command & kPolyline)
            return 2; // the first corner; the others stream in (TakePolylineWord)
        return (command & kGouraud) ? 4 : 3;
    case CommandGroup::Rectangle:
        // Size bits of 0 mean that a width and height word follows. 64h is textured with such a
        // size: 2 + 1 + 1 = 4 words.
        return 2 + ((command & kTextured) ? 1 : 0) + (((command >> 3) & 3) == 0 ? 1 : 0);
    case CommandGroup::VramToVram:
        return 4;
    case CommandGroup::CpuToVram:
    case CommandGroup::VramToCpu:
        return 3;
    case CommandGroup::Attribute:
        return 1;
    }
    return 1;
}

} // namespace

int DisplaySettings::width() const {
    // Bit 6 overrides the two low bits, so it is tested first: 41h gives 368, while 01h gives 320.
    if (mode & 0x40)
        return 368;
    static constexpr int kWidths[4] = {256, 320, 512, 640};
    return kWidths[mode & 3];
}

// Built from the current state at each read, so there is no stored copy to keep in step. Display
// mode 09h, for example, sets bits 17 and 20, 00120000h.
std::uint32_t Gpu::ReadStatus(bool oddLine) const {
    std::uint32_t status = texturePage_ & 0x7FF;
    status |= (maskSetting_ & 3) << 11;
    if (display_.interlaced() && oddLine)
        status |= 1u << 13;
    status |= ((display_.mode >> 6) & 1) << 16; // 368 pixels
    status |= (display_.mode & 3) << 17;
    status |= ((display_.mode >> 2) & 1) << 19;
    status |= ((display_.mode >> 3) & 1) << 20; // PAL
    status |= ((display_.mode >> 4) & 1) << 21; // 24-bit colour
    status |= ((display_.mode >> 5) & 1) << 22; // interlace
    if (!display_.enabled)
        status |= 1u << 23;
    if (interruptRequest_)
        status |= 1u << 24;
    // Commands run whole the moment their last word arrives, so the GPU is always ready for
    // a command word and a DMA block; VRAM can be read while a VRAM-to-CPU transfer lasts.
    const bool readyToSend = download_.active;
    status |= (1u << 26) | (1u << 28);
    if (readyToSend)
        status |= 1u << 27;
    status |= (dmaDirection_ & 3) << 29;
    // The DMA request follows the direction: the FIFO (never full), a block, or VRAM data.
    if (dmaDirection_ == 1 || dmaDirection_ == 2 || (dmaDirection_ == 3 && readyToSend))
        status |= 1u << 25;
    // Follows the line whether or not the display is interlaced, unlike bit 13 above.
    if (oddLine)
        status |= 1u << 31;
    return status;
}

// Counts as work even when it just returns the latch, so a long block read from an idle GPU still
// uses up the frame's allowance.
std::uint32_t Gpu::ReadData() {
    ++frameWork_;
    if (!download_.active)
        return readLatch_;
    const std::uint32_t low = ReadTransferPixel();
    // The first pixel may have ended the transfer. An odd count, such as 3 pixels, leaves the top
    // half of the last word 0.
    const std::uint32_t high = download_.active ? ReadTransferPixel() : 0;
    return low | (high << 16);
}

void Gpu::CutTransfer(std::string reason) {
    ++counters_.transfersCut;
    // The first reason is kept and later ones are just counted, since one bad list can lead to
    // many cuts.
    if (transferCut_.empty())
        transferCut_ = std::move(reason);
}

// Tests before it adds, so a single large primitive may pass the allowance and the next one is
// refused. On false nothing is added and the caller should skip its drawing.
bool Gpu::TakeFrameWork(std::uint64_t pixels) {
    if (FrameWorkSpent()) {
        ++counters_.overFrameWork;
        return false;
    }
    frameWork_ += pixels;
    return true;
}

void Gpu::WriteGp0(std::uint32_t value) {
    ++counters_.words;
    ++frameWork_;
    switch (state_) {
    case Gp0State::CpuToVram:
        // Two pixels per word, low half first. The high half is dropped if the low one completed
        // the upload, and the next word is then read as a command again.
        WriteTransferPixel(static_cast<std::uint16_t>(value));
        if (upload_.active)
            WriteTransferPixel(static_cast<std::uint16_t>(value >> 16));
        if (!upload_.active)
            state_ = Gp0State::Command;
        return;
    case Gp0State::Polyline:
        TakePolylineWord(value);
        return;
    case Gp0State::Command:
        break;
    }
    // A count of 0 marks a command's first word, the one that tells the length. wordsNeeded_ must
    // be set before the comparison below.
    if (wordCount_ == 0)
        StartCommand(value);
    words_[wordCount_++] = value;
    if (wordCount_ < wordsNeeded_)
        return;
    RunCommand();
    // Just the count is cleared: words_[0] stays in place, as TakePolylineWord reads the command
    // from it while the polyline lasts.
    wordCount_ = 0;
}

void Gpu::StartCommand(std::uint32_t value) {
    wordsNeeded_ = CommandLength(value >> 24);
}

void Gpu::RunCommand() {
    const std::uint32_t command = words_[0] >> 24;
    switch (static_cast<CommandGroup>(command >> 5)) {
    case CommandGroup::Misc:
        if (command == kFill)
            Fill();
        else if (command == kInterruptRequest)
            interruptRequest_ = true;
        break;
    case CommandGroup::Polygon:
        DrawPolygon();
        break;
    case CommandGroup::Line: {
        Vertex from = ReadVertex(words_[1]);
        from.colour = words_[0] & 0xFFFFFF;
        if (command & kPolyline) {
            // The first corner is in; the rest stream in until the terminator.
            state_ = Gp0State::Polyline;
            polylineLast_ = from;
            polylineColour_ = from.colour;
            // A flat polyline keeps the command's colour throughout; a shaded one expects a colour
            // word before its next corner.
            polylineHasColour_ = (command & kGouraud) == 0;
            polylineVertices_ = 1;
            break;
        }
        // A shaded line is command, corner, colour, corner, which puts its second corner in word
        // 3. A flat one has it in word 2.
        Vertex to = ReadVertex(words_[(command & kGouraud) ? 3 : 2]);
        to.colour = (command & kGouraud) ? (words_[2] & 0xFFFFFF) : from.colour;
        DrawLine(from, to, (command & kGouraud) != 0, (command & 0x02) != 0);
        break;
    }
    case CommandGroup::Rectangle:
        DrawRectangle();
        break;
    case CommandGroup::VramToVram:
        CopyVramToVram();
        break;
    case CommandGroup::CpuToVram:
        StartTransfer(upload_);
        state_ = Gp0State::CpuToVram;
        break;
    case CommandGroup::VramToCpu:
        // The state stays at Command, because the pixels leave through ReadData. GP0 can go on
        // taking commands while the download is active.
        StartTransfer(download_);
        break;
    case CommandGroup::Attribute:
        switch (command) {
        case 0xE1:
            texturePage_ = words_[0] & 0x3FFF;
            break;
        case 0xE2:
            // This and the three settings after it are kept as packed bits, so GP1(10h) can hand
            // them back through the latch unchanged.
            textureWindow_ = words_[0] & 0xFFFFF;
            break;
        case 0xE3:
            drawAreaTopLeft_ = words_[0] & 0xFFFFF;
            break;
        case 0xE4:
            drawAreaBottomRight_ = words_[0] & 0xFFFFF;
            break;
        case 0xE5:
            drawOffset_ = words_[0] & 0x3FFFFF;
            break;
        case 0xE6:
            maskSetting_ = words_[0] & 3;
            break;
        default:
            break;
        }
        break;
    }
}

// Takes one word of a polyline, a colour or a corner as polylineHasColour_ tells. The end mark is
// matched on the top four bits of both halves, so 55555555h ends the line. It is looked for once
// two corners are in; before that, such a word is data.
void Gpu::TakePolylineWord(std::uint32_t value) {
    const std::uint32_t command = words_[0] >> 24;
    const bool gouraud = (command & kGouraud) != 0;
    // The end mark may stand where a colour or a corner would, once the first segment is in.
    if (polylineVertices_ >= 2 && (value & 0xF000F000) == 0x50005000) {
        state_ = Gp0State::Command;
        return;
    }
    if (!polylineHasColour_) {
        polylineColour_ = value & 0xFFFFFF;
        polylineHasColour_ = true;
        return;
    }
    Vertex next = ReadVertex(value);
    next.colour = polylineColour_;
    DrawLine(polylineLast_, next, gouraud, (command & 0x02) != 0);
    polylineLast_ = next;
    ++polylineVertices_;
    // Shaded lines need a new colour for the next corner; flat ones go straight on to it.
    polylineHasColour_ = !gouraud;
}

// Drops a half-gathered command, a polyline or an upload. A running download is left alone, and
// Reset ends that itself.
void Gpu::ResetCommands() {
    state_ = Gp0State::Command;
    wordCount_ = 0;
    upload_.active = false;
}

void Gpu::Reset(std::uint32_t frame) {
    // Kept for the comparison at the end: resetting a display that already has its initial
    // settings does not count as a change. modeSet and verticalRangeSet go back to their initial
    // values too, but are not compared.
    const DisplaySettings before = display_;
    display_ = DisplaySettings{};
    dmaDirection_ = 0;
    displayArea_ = 0;
    texturePage_ = 0;
    maskSetting_ = 0;
    textureWindow_ = 0;
    drawAreaTopLeft_ = 0;
    drawAreaBottomRight_ = 0;
    drawOffset_ = 0;
    interruptRequest_ = false;
    ResetCommands();
    download_.active = false;
    if (before.enabled != display_.enabled || before.mode != display_.mode ||
        before.verticalRange != display_.verticalRange ||
        before.horizontalRange != display_.horizontalRange)
        displayChangedInFrame_ = frame;
}

void Gpu::WriteGp1(std::uint32_t value, std::uint64_t instruction, std::uint32_t frame) {
    // Past the limit, writes are counted but not stored, so a game that writes without pause
    // cannot grow the log. They still take effect below.
    if (gp1Writes_.size() < kGp1LogLimit)
        gp1Writes_.push_back({instruction, frame, value});
    else
        ++gp1WritesDropped_;
    const std::uint32_t parameter = value & 0xFFFFFF;
    // Stamps the frame just when the value differs, so a game that rewrites the same range every
    // frame still lets the display count as unchanged.
    auto change = [&](auto& field, auto newValue) {
        if (field != newValue)
            displayChangedInFrame_ = frame;
        field = newValue;
    };
    // The top two bits are ignored, so 48h acts as 08h.
    switch ((value >> 24) & 0x3F) {
    case 0x00:
        Reset(frame);
        break;
    case 0x01:
        ResetCommands();
        break;
    case 0x02:
        interruptRequest_ = false;
        break;
    case 0x03:
        // Inverted: a 1 in bit 0 turns the display off.
        change(display_.enabled, (parameter & 1) == 0);
        break;
    case 0x04:
        dmaDirection_ = parameter & 3;
        break;
    case 0x05:
        displayArea_ = parameter & 0x7FFFF;
        break;
    case 0x06:
        change(display_.horizontalRange, parameter);
        break;
    case 0x07:
        change(display_.verticalRange, parameter & 0xFFFFF);
        display_.verticalRangeSet = true;
        break;
    case 0x08:
        change(display_.mode, parameter & 0xFF);
        display_.modeSet = true;
        break;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
        // The answer waits in readLatch_ until ReadData is called with no download active. Other
        // parameters leave the earlier answer in place.
        switch (parameter & 7) {
        case 2:
            readLatch_ = textureWindow_;
            break;
        case 3:
            readLatch_ = drawAreaTopLeft_;
            break;
        case 4:
            readLatch_ = drawAreaBottomRight_;
            break;
        case 5:
            readLatch_ = drawOffset_;
            break;
        case 7:
            readLatch_ = 2; // the GPU version of the later consoles
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

} // namespace kestrin::emu
