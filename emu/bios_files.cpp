// Files and the console: files on the disc by name, loading and starting executables, the
// CD-ROM functions that read the disc by sector, and what the game prints.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disc/game_info.h"
#include "disc/psx_exe.h"
#include "emu/bios.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"
#include "emu/sector_source.h"

namespace kestrin::emu {

using namespace kernel;

namespace {

// Serves the game's file, executable and CD-ROM calls from the disc image and gathers what it
// prints in console_. OpenFile turns a name into a slot of files_ holding start sector, size and
// position, and ReadFile copies from there into emulated RAM sector by sector. Loading an
// executable goes through the same two methods, after which StartExecutable sets up registers and
// jumps to its entry point. Failures reach the game as return values, mostly FFFFFFFFh or 0, but a
// failed LoadExec ends the run.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// ---- files ------------------------------------------------------------------------------

/// A descriptor for the file `name` ("cdrom:\\PATH\\NAME.EXT;1") on the disc, or -1.
int Bios::OpenFile(const std::string& name) {
    if (!disc_)
        return -1;
    // A name without a colon has no device and is looked up on the disc too; in that case device
    // holds the whole name, which is why the test below looks for the colon first.
    const std::string device = Upper(name.substr(0, name.find(':')));
    if (name.find(':') != std::string::npos && device != "CDROM")
        return -1; // memory cards: none inserted
    std::optional<IsoFile> file;
    // The lookup can throw as well as find nothing; the game gets -1 for both.
    try {
        file = FindIsoFile([this](std::uint32_t lba) { return disc_->ReadData(lba); },
                           disc_->name(), name);
    } catch (const std::exception&) {
        return -1;
    }
    if (!file)
        return -1;
    // The lowest free slot becomes the descriptor, and every open starts at position 0. With all
    // slots taken the answer is -1, even though the file exists.
    for (std::size_t fd = 0; fd < files_.size(); ++fd)
        if (!files_[fd].open) {
            files_[fd] = {true, file->lba, file->size, 0};
            return static_cast<int>(fd);
        }
    return -1;
}

/// Reads from the file's position into RAM; the bytes read, or FFFFFFFFh for a bad descriptor.
std::uint32_t Bios::ReadFile(int fd, std::uint32_t destination, std::uint32_t length) {
    if (fd < 0 || fd >= static_cast<int>(files_.size()) || !files_[fd].open)
        return 0xFFFFFFFF;
    OpenFileEntry& file = files_[fd];
    // FileSeek can leave the position past the end, so it is capped to the size before the
    // subtraction, which would otherwise wrap to a huge length. With a size of 5000 and a position
    // of 4096, a request for 2048 bytes is cut to 904.
    length =
        std::min({length, file.size - std::min(file.size, file.position), kMemoryOperationLimit});
    std::uint32_t done = 0;
    while (done < length) {
        // The position need not lie on a sector boundary. With sectors of 2048 bytes, position
        // 3000 is byte 952 of the file's second sector, so the first pass copies at most 1096
        // bytes and later ones start at byte 0.
        const std::uint32_t at = file.position + done;
        const std::vector<std::uint8_t> sector =
            disc_->ReadData(file.lba + at / static_cast<std::uint32_t>(kCookedSectorSize));
        // An unreadable sector ends the read early. The count returned and the new position cover
        // only what was copied.
        if (sector.empty())
            break;
        const std::uint32_t from = at % static_cast<std::uint32_t>(kCookedSectorSize);
        const std::uint32_t count =
            std::min(length - done, static_cast<std::uint32_t>(kCookedSectorSize) - from);
        for (std::uint32_t i = 0; i < count; ++i)
            bus_->Poke8(destination + done + i, sector[from + i]);
        done += count;
    }
    file.position += done;
    return done;
}

void Bios::FileOpen() {
    // A failed open gives -1, which the game sees as FFFFFFFFh.
    const int fd = OpenFile(ReadString(Arg(0), 128));
    Return(static_cast<std::uint32_t>(fd));
}

// FileSeek(fd, offset, origin): origin 1 is from the position, anything else from the start.
void Bios::FileSeek() {
    const auto fd = static_cast<int>(Arg(0));
    if (fd < 0 || fd >= 16 || !files_[static_cast<std::size_t>(fd)].open) {
        Return(0xFFFFFFFF);
        return;
    }
    OpenFileEntry& file = files_[static_cast<std::size_t>(fd)];
    // Unsigned arithmetic lets a negative offset work from the position: 100 plus FFFFFFFCh is 96.
    // Nothing is checked against the file's size, since ReadFile copes with a position past the
    // end.
    file.position = Arg(2) == 1 ? file.position + Arg(1) : Arg(1);
    Return(file.position);
}

void Bios::FileRead() {
    Return(ReadFile(static_cast<int>(Arg(0)), Arg(1), Arg(2)));
}

// Only the console (descriptor 1) takes writes.
void Bios::FileWrite() {
    if (Arg(0) != 1) {
        Return(0xFFFFFFFF);
        return;
    }
    std::string text;
    // No more than 4096 characters of one write reach the console, but the game is told that all
    // of them were written.
    for (std::uint32_t i = 0; i < std::min(Arg(2), kMemoryOperationLimit) && i < 4096; ++i)
        text += static_cast<char>(bus_->Peek8(Arg(1) + i));
    Print(text);
    Return(Arg(2));
}

void Bios::FileClose() {
    const auto fd = static_cast<int>(Arg(0));
    // Closing only frees the slot; OpenFile overwrites the other fields when it hands the slot out
    // again. A bad descriptor is ignored and returned like a good one.
    if (fd >= 0 && fd < 16)
        files_[static_cast<std::size_t>(fd)].open = false;
    Return(Arg(0));
}

void Bios::FirstFile() {
    Return(0);
}

void Bios::NextFile() {
    Return(0);
}

// ---- executables ------------------------------------------------------------------------

/// Reads the PS-X EXE `name` from the disc: its header's fields from 10h on into `header`, its
/// text to where the header says. False when the file is missing or no executable.
bool Bios::LoadExecutable(const std::string& name, std::uint32_t header) {
    const int fd = OpenFile(name);
    if (fd < 0)
        return false;
    const std::uint32_t scratch = kKernelHeap; // the header passes through kernel memory
    std::vector<std::uint8_t> head(0x800);
    const std::uint32_t got = ReadFile(fd, scratch, 0x800);
    // After a short read the rest of head holds whatever the kernel memory had before, so the
    // fields count only once the size check below has passed.
    for (std::uint32_t i = 0; i < 0x800; ++i)
        head[i] = bus_->Peek8(scratch + i);
    files_[static_cast<std::size_t>(fd)].position = 0x800;
    auto field = [&](std::uint32_t at) {
        return static_cast<std::uint32_t>(head[at]) |
               static_cast<std::uint32_t>(head[at + 1]) << 8 |
               static_cast<std::uint32_t>(head[at + 2]) << 16 |
               static_cast<std::uint32_t>(head[at + 3]) << 24;
    };
    const bool valid = got == kExeHeaderSize && HasExeSignature(head);
    if (valid) {
        // The copy starts at 10h, so offsets in header are 10h lower than in the file: the entry
        // point is at +0, gp at +4, the area to clear at +18h and the stack at +20h.
        // StartExecutable reads them there.
        for (std::uint32_t i = 0; i < 0x3C; ++i)
            bus_->Poke8(header + i, head[0x10 + i]);
        // The text goes to the address at 18h of the file header, with the length at 1Ch, and
        // starts right after the 800h header bytes.
        ReadFile(fd, field(0x18), field(0x1C));
    }
    files_[static_cast<std::size_t>(fd)].open = false;
    return valid;
}

/// Starts the executable whose header LoadExecutable filled; its return comes back to the caller
/// through kTrapExecReturned with the caller's registers.
void Bios::StartExecutable(std::uint32_t header, std::uint32_t param1, std::uint32_t param2) {
    // The caller's registers must be saved before any of them is changed below.
    exec_ = {cpu_->Reg(reg::ra), cpu_->Reg(reg::sp), cpu_->Reg(reg::fp),
             cpu_->Reg(reg::gp), cpu_->Reg(reg::s0), true};
    const std::uint32_t fill = bus_->Peek32(header + 0x18);
    const std::uint32_t fillSize = std::min(bus_->Peek32(header + 0x1C), kMemoryOperationLimit);
    // Clears whole words only: a size of 10 clears 8 bytes.
    for (std::uint32_t i = 0; i + 4 <= fillSize; i += 4)
        bus_->Poke32(fill + i, 0);
    const std::uint32_t stackBase = bus_->Peek32(header + 0x20);
    // A stack base of 0 leaves the program on its caller's stack.
    if (stackBase != 0) {
        const std::uint32_t stack = stackBase + bus_->Peek32(header + 0x24);
        cpu_->SetReg(reg::sp, stack);
        cpu_->SetReg(reg::fp, stack);
    }
    cpu_->SetReg(reg::gp, bus_->Peek32(header + 0x04));
    cpu_->SetReg(reg::a0, param1);
    cpu_->SetReg(reg::a1, param2);
    // When the program's entry function returns, it lands on this stub: code 2004h gives
    // BFC0F010h.
    cpu_->SetReg(reg::ra, ReturnStub(kTrapExecReturned));
    cpu_->JumpTo(bus_->Peek32(header));
}

// Load(name, header)
void Bios::Load() {
    Return(LoadExecutable(ReadString(Arg(0), 64), Arg(1)) ? 1 : 0);
}

void Bios::LoadTest() {
    Load();
}

// Exec(header, param1, param2)
void Bios::Exec() {
    StartExecutable(Arg(0), Arg(1), Arg(2));
}

// LoadExec(name, stackBase, stackOffset)
void Bios::LoadExec() {
    // The header is kept just behind the 800h bytes that LoadExecutable uses as scratch memory, so
    // the two don't overlap.
    const std::uint32_t header = kKernelHeap + 0x800;
    if (!LoadExecutable(ReadString(Arg(0), 64), header)) {
        StopRun("LoadExec could not load " + ReadString(Arg(0), 64));
        return;
    }
    // The stack arguments replace those from the file, so they are written after LoadExecutable
    // has filled the header and before StartExecutable reads it.
    bus_->Poke32(header + 0x20, Arg(1));
    bus_->Poke32(header + 0x24, Arg(2));
    StartExecutable(header, 1, 0);
}

// ---- the CD-ROM by sector ---------------------------------------------------------------

void Bios::CdInit() {
    Return(1);
}

void Bios::CdRemove() {
    Return(0);
}

// CdGetLbn(name): the file's first sector, or FFFFFFFFh.
void Bios::CdGetLbn() {
    std::optional<IsoFile> file;
    // No disc, a lookup that throws and a missing file all leave the result empty and give
    // FFFFFFFFh.
    if (disc_) {
        try {
            file = FindIsoFile([this](std::uint32_t lba) { return disc_->ReadData(lba); },
                               disc_->name(), ReadString(Arg(0), 64));
        } catch (const std::exception&) {
        }
    }
    Return(file ? file->lba : 0xFFFFFFFF);
}

// CdReadSector(count, sector, buffer)
void Bios::CdReadSector() {
    if (!disc_) {
        Return(0xFFFFFFFF);
        return;
    }
    const std::uint32_t count = std::min(Arg(0), 4096u);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::vector<std::uint8_t> data = disc_->ReadData(Arg(1) + i);
        // Sectors before the unreadable one are already in RAM by the time the call reports
        // failure.
        if (data.empty()) {
            Return(0xFFFFFFFF);
            return;
        }
        for (std::uint32_t b = 0; b < kCookedSectorSize; ++b)
            bus_->Poke8(Arg(2) + i * static_cast<std::uint32_t>(kCookedSectorSize) + b, data[b]);
    }
    Return(count);
}

void Bios::CdGetStatus() {
    Return(disc_ ? 0x02 : 0x10);
}

// ---- the console ------------------------------------------------------------------------

void Bios::Print(const std::string& text) {
    // Once the console is full, further text is dropped without notice; the text that crosses the
    // limit is cut.
    if (console_.size() < kConsoleLimit)
        console_ += text.substr(0, kConsoleLimit - console_.size());
}

/// printf's conversions, with the arguments from `firstArg` on.
std::string Bios::Format(const std::string& format, int firstArg) {
    std::string out;
    int arg = firstArg;
    for (std::size_t i = 0; i < format.size() && out.size() < kConsoleLimit; ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // Flags, width and precision are collected so that the host's snprintf can apply them;
        // each conversion that prints a value takes the next argument. For "%5ld" the
        // specification is "%5", the l is skipped and "%5d" is what gets formatted.
        std::string spec = "%";
        ++i;
        while (i < format.size() && std::strchr("-+ #0123456789.", format[i]) && spec.size() < 12)
            spec += format[i++];
        // Size letters are dropped because each argument is one 32-bit register or stack word,
        // cast to int or unsigned below.
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h'))
            ++i;
        // A format that ends inside a conversion prints nothing for it.
        if (i >= format.size())
            break;
        const char conversion = format[i];
        char buffer[256];
        switch (conversion) {
        case 'd':
        case 'i':
            std::snprintf(buffer, sizeof buffer, (spec + "d").c_str(),
                          static_cast<int>(Arg(arg++)));
            out += buffer;
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(),
                          static_cast<unsigned>(Arg(arg++)));
            out += buffer;
            break;
        case 'p':
            std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(Arg(arg++)));
            out += buffer;
            break;
        case 'c':
            out += static_cast<char>(Arg(arg++));
            break;
        case 's': {
            const std::string text = ReadString(Arg(arg++), 1024);
            // The buffer bounds each converted piece to 255 characters, so a longer string is cut
            // there.
            std::snprintf(buffer, sizeof buffer, (spec + "s").c_str(), text.c_str());
            out += buffer;
            break;
        }
        case '%':
            out += '%';
            break;
        default:
            // An unknown conversion is printed as it was written, less its size letters, and takes
            // no argument.
            out += spec + conversion;
            break;
        }
    }
    return out;
}

void Bios::StdOutPutchar() {
    Print(std::string(1, static_cast<char>(Arg(0))));
    Return(Arg(0));
}

void Bios::StdOutPuts() {
    Print(ReadString(Arg(0)) + "\n");
    Return(0);
}

void Bios::Printf() {
    // Argument 0 is the format, so the values start at 1. The length returned is that of the
    // formatted text, even where Print dropped some of it.
    const std::string text = Format(ReadString(Arg(0)), 1);
    Print(text);
    Return(static_cast<std::uint32_t>(text.size()));
}

} // namespace kestrin::emu
