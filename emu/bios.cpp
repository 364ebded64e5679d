/*
 * Runs the kernel's calls on the host: Boot fills ROM and RAM with trap words, stubs and tables,
 * and CallFunction later turns a table and a function number into a member function. A handler
 * reads its arguments with Arg from the emulated registers and stack and normally ends in Return,
 * which sets v0 and jumps to the caller's ra. Numbers without a handler are tallied by Missing and
 * still return 0. Boot has to come first, since it sets the handler chains, the thread blocks and
 * stackTop_ that other calls rely on. The set-up calls further down answer from what Boot left or
 * write the vectors again.
 */
#include "emu/bios.h"

#include "base/hex.h"
#include "emu/bios_kernel.h"
#include "emu/bus.h"

namespace kestrin::emu {

using namespace kernel;

// The function tables by number, four to a row. A null entry is a function this BIOS does not
// provide: the call returns 0 and is reported with its number and the caller's address.
// clang-format off
const std::array<Bios::Handler, 0xC0> Bios::kAFunctions = {
    /* 00h */ &Bios::FileOpen, &Bios::FileSeek, &Bios::FileRead, &Bios::FileWrite,
    /* 04h */ &Bios::FileClose, nullptr, &Bios::Exit, nullptr,
    /* 08h */ nullptr, nullptr, nullptr, nullptr,
    /* 0Ch */ &Bios::Strtoul, &Bios::Strtol, &Bios::Abs, &Bios::Labs,
    /* 10h */ &Bios::Atoi, &Bios::Atol, nullptr, &Bios::SaveState,
    /* 14h */ &Bios::RestoreState, &Bios::Strcat, &Bios::Strncat, &Bios::Strcmp,
    /* 18h */ &Bios::Strncmp, &Bios::Strcpy, &Bios::Strncpy, &Bios::Strlen,
    /* 1Ch */ &Bios::Index, &Bios::Rindex, &Bios::Strchr, &Bios::Strrchr,
    /* 20h */ &Bios::Strpbrk, &Bios::Strspn, &Bios::Strcspn, nullptr,
    /* 24h */ &Bios::Strstr, &Bios::Toupper, &Bios::Tolower, &Bios::Bcopy,
    /* 28h */ &Bios::Bzero, &Bios::Bcmp, &Bios::Memcpy, &Bios::Memset,
    /* 2Ch */ &Bios::Memmove, &Bios::Memcmp, &Bios::Memchr, &Bios::Rand,
    /* 30h */ &Bios::Srand, nullptr, nullptr, &Bios::Malloc,
    /* 34h */ &Bios::Free, nullptr, nullptr, &Bios::Calloc,
    /* 38h */ &Bios::Realloc, &Bios::InitHeap, &Bios::SystemErrorExit, nullptr,
    /* 3Ch */ &Bios::StdOutPutchar, nullptr, &Bios::StdOutPuts, &Bios::Printf,
    /* 40h */ &Bios::UnresolvedException, &Bios::LoadTest, &Bios::Load, &Bios::Exec,
    /* 44h */ &Bios::FlushCache, &Bios::InitVectors, &Bios::GpuDw, &Bios::GpuSendDma,
    /* 48h */ &Bios::SendGp1Command, &Bios::GpuCw, &Bios::GpuCwp, &Bios::SendGpuLinkedList,
    /* 4Ch */ &Bios::GpuAbortDma, &Bios::GetGpuStatus, &Bios::GpuSync, nullptr,
    /* 50h */ nullptr, &Bios::LoadExec, nullptr, nullptr,
    /* 54h */ &Bios::CdInit, &Bios::BuInit, &Bios::CdRemove, &Bios::Dummy,
    /* 58h */ &Bios::Dummy, &Bios::Dummy, &Bios::Dummy, nullptr,
    /* 5Ch */ nullptr, nullptr, nullptr, nullptr,
    /* 60h */ nullptr, nullptr, nullptr, nullptr,
    /* 64h */ nullptr, nullptr, nullptr, nullptr,
    /* 68h */ nullptr, nullptr, nullptr, nullptr,
    /* 6Ch */ nullptr, nullptr, nullptr, nullptr,
    /* 70h */ &Bios::BuInit, &Bios::Init96, &Bios::Remove96, &Bios::Dummy,
    /* 74h */ &Bios::Dummy, &Bios::Dummy, &Bios::Dummy, &Bios::Dummy,
    /* 78h */ nullptr, nullptr, nullptr, nullptr,
    /* 7Ch */ nullptr, nullptr, nullptr, nullptr,
    /* 80h */ nullptr, nullptr, nullptr, nullptr,
    /* 84h */ nullptr, nullptr, nullptr, nullptr,
    /* 88h */ nullptr, nullptr, nullptr, nullptr,
    /* 8Ch */ nullptr, nullptr, nullptr, nullptr,
    /* 90h */ nullptr, nullptr, nullptr, nullptr,
    /* 94h */ nullptr, &Bios::CdInitSubFunc, &Bios::AddCdromDevice, &Bios::AddMemCardDevice,
    /* 98h */ &Bios::AddDuartTtyDevice, &Bios::AddDummyTtyDevice, nullptr, nullptr,
    /* 9Ch */ &Bios::SetConf, &Bios::GetConf, &Bios::SetCdromIrqAutoAbort, &Bios::SetMemSize,
    /* A0h */ &Bios::WarmBoot, &Bios::BootOrDiskFailure, nullptr, nullptr,
    /* A4h */ &Bios::CdGetLbn, &Bios::CdReadSector, &Bios::CdGetStatus, nullptr,
    /* A8h */ nullptr, nullptr, nullptr, &Bios::CardInfo,
    /* ACh */ &Bios::CardAsyncLoadDirectory, &Bios::SetCardAutoFormat, nullptr, nullptr,
    /* B0h */ nullptr, nullptr, nullptr, nullptr,
    /* B4h */ nullptr, nullptr, nullptr, nullptr,
    /* B8h */ nullptr, nullptr, nullptr, nullptr,
    /* BCh */ nullptr, nullptr, nullptr, nullptr,
};

// An entry's position is its function number, so adding or dropping one shifts all that follow.
// Handlers take their arguments from the CPU and not from the table, so one can serve two numbers:
// FileOpen is both A(00h) and B(32h).
const std::array<Bios::Handler, 0x60> Bios::kBFunctions = {
    /* 00h */ &Bios::AllocKernelMemory, &Bios::FreeKernelMemory, &Bios::InitTimer, &Bios::GetTimer,
    /* 04h */ &Bios::EnableTimerIrq, &Bios::DisableTimerIrq, &Bios::RestartTimer, &Bios::DeliverEvent,
    /* 08h */ &Bios::OpenEvent, &Bios::CloseEvent, &Bios::WaitEvent, &Bios::TestEvent,
    /* 0Ch */ &Bios::EnableEvent, &Bios::DisableEvent, &Bios::OpenThread, &Bios::CloseThread,
    /* 10h */ &Bios::ChangeThread, nullptr, &Bios::InitPad, &Bios::StartPad,
    /* 14h */ &Bios::StopPad, &Bios::PadInit2, &Bios::PadDr, &Bios::ReturnFromException,
    /* 18h */ &Bios::ResetEntryInt, &Bios::HookEntryInt, nullptr, nullptr,
    /* 1Ch */ nullptr, nullptr, nullptr, nullptr,
    /* 20h */ &Bios::UnDeliverEvent, nullptr, nullptr, nullptr,
    /* 24h */ nullptr, nullptr, nullptr, nullptr,
    /* 28h */ nullptr, nullptr, nullptr, nullptr,
    /* 2Ch */ nullptr, nullptr, nullptr, nullptr,
    /* 30h */ nullptr, nullptr, &Bios::FileOpen, &Bios::FileSeek,
    /* 34h */ &Bios::FileRead, &Bios::FileWrite, &Bios::FileClose, nullptr,
    /* 38h */ &Bios::Exit, nullptr, nullptr, nullptr,
    /* 3Ch */ nullptr, &Bios::StdOutPutchar, nullptr, &Bios::StdOutPuts,
    /* 40h */ nullptr, nullptr, &Bios::FirstFile, &Bios::NextFile,
    /* 44h */ nullptr, nullptr, nullptr, &Bios::AddDevice,
    /* 48h */ &Bios::RemoveDevice, nullptr, &Bios::InitCard, &Bios::StartCard,
    /* 4Ch */ &Bios::StopCard, nullptr, &Bios::WriteCardSector, &Bios::ReadCardSector,
    /* 50h */ &Bios::AllowNewCard, &Bios::Krom2RawAdd, nullptr, nullptr,
    /* 54h */ &Bios::GetLastError, &Bios::GetLastFileError, &Bios::GetC0Table, &Bios::GetB0Table,
    /* 58h */ nullptr, nullptr, nullptr, &Bios::ChangeClearPad,
    /* 5Ch */ &Bios::GetCardStatus, &Bios::WaitCardStatus, nullptr, nullptr,
};

// Entry 06h is null here, but Boot points that slot of the table in RAM at the exception handler's
// entry instead of a function stub.
const std::array<Bios::Handler, 0x20> Bios::kCFunctions = {
    /* 00h */ &Bios::EnqueueTimerAndVblankIrqs, &Bios::EnqueueSyscallHandler, &Bios::SysEnqIntRP, &Bios::SysDeqIntRP,
    /* 04h */ nullptr, nullptr, nullptr, &Bios::InstallExceptionHandlers,
    /* 08h */ &Bios::SysInitMemory, &Bios::SysInitKernelVariables, &Bios::ChangeClearRCnt, nullptr,
    /* 0Ch */ &Bios::InitDefInt, &Bios::SetIrqAutoAck, nullptr, nullptr,
    /* 10h */ nullptr, nullptr, &Bios::InstallDevices, nullptr,
    /* 14h */ nullptr, nullptr, nullptr, nullptr,
    /* 18h */ nullptr, nullptr, nullptr, nullptr,
    /* 1Ch */ &Bios::AdjustA0Table, nullptr, nullptr, nullptr,
};
// clang-format on

std::string CallName(const MissingBiosCall& call) {
    return std::string(1, call.table) + "(" + HexDigits(call.number, 2) + "h)";
}

// Only stores the pointers, which the Bios does not own; the emulated machine is untouched until
// Boot.
Bios::Bios(Cpu& cpu, Bus& bus, SectorSource* disc) : cpu_(&cpu), bus_(&bus), disc_(disc) {}

// The first four arguments are in a0 to a3, the rest on the caller's stack. It reads live
// registers, so a handler must fetch what it needs before it changes a0 to a3 or sp.
std::uint32_t Bios::Arg(int index) const {
    if (index < 4)
        return cpu_->Reg(reg::a0 + index);
    // The MIPS calling convention keeps 16 bytes at sp free for the four register arguments, so
    // the index needs no adjustment: the fifth argument, index 4, is at sp + 16.
    return bus_->Peek32(cpu_->Reg(reg::sp) + 4 * static_cast<std::uint32_t>(index));
}

// Ends a call the way a guest function would. Handlers that must leave v0 as it was, such as
// GetConf, jump to ra themselves.
void Bios::Return(std::uint32_t value) {
    cpu_->SetReg(reg::v0, value);
    cpu_->JumpTo(cpu_->Reg(reg::ra));
}

void Bios::StopRun(std::string reason) {
    // The first reason stays; a later stop in the same run does not replace it.
    if (!stop_)
        stop_ = BiosStop{std::move(reason)};
    cpu_->Stop();
}

// Keeps one record for each table and number. Repeats only raise the count, so the caller stays
// that of the first call.
void Bios::Missing(char table, std::uint32_t number) {
    const std::uint32_t caller = cpu_->Reg(reg::ra);
    for (MissingBiosCall& call : missing_)
        if (call.table == table && call.number == number) {
            ++call.calls;
            return;
        }
    // At most 64 different functions are recorded. Beyond that new ones are dropped, while those
    // already listed go on counting.
    if (missing_.size() < 64)
        missing_.push_back({table, number, caller, 1});
}

// The process block's first word points to the running thread's control block; SwitchToThread
// changes threads by rewriting it.
std::uint32_t Bios::CurrentTcb() const {
    return bus_->Peek32(kPcb);
}

void Bios::CallFunction(int table, std::uint32_t number, std::uint32_t address) {
    Handler handler = nullptr;
    switch (table) {
    // The stubs cover 256 numbers a table but the arrays are shorter, so the size is checked
    // first. A number past the end, such as B(60h), is treated like a null entry.
    case 0:
        handler = number < kAFunctions.size() ? kAFunctions[number] : nullptr;
        break;
    case 1:
        handler = number < kBFunctions.size() ? kBFunctions[number] : nullptr;
        break;
    case 2:
        handler = number < kCFunctions.size() ? kCFunctions[number] : nullptr;
        break;
    default:
        break;
    }
    if (!handler) {
        Missing(static_cast<char>('A' + table), number);
        Return(0);
        return;
    }
    // Set before the handler runs, because PollEvent jumps back to this address to make a waiting
    // call again.
    callAddress_ = address;
    (this->*handler)();
}

// Puts one trap word at the exception vector and at each of the three call vectors, followed by 0,
// which is a MIPS nop. Boot is not the only user: a game can ask for this again through
// InitVectors or InstallExceptionHandlers, and then loses whatever it had written over these
// words.
void Bios::InstallVectors() {
    bus_->Poke32(0x80000080, TrapWord(kTrapException));
    bus_->Poke32(0x80000084, 0);
    bus_->Poke32(0x800000A0, TrapWord(kTrapVectorA));
    bus_->Poke32(0x800000A4, 0);
    bus_->Poke32(0x800000B0, TrapWord(kTrapVectorB));
    bus_->Poke32(0x800000B4, 0);
    bus_->Poke32(0x800000C0, TrapWord(kTrapVectorC));
    bus_->Poke32(0x800000C4, 0);
}

void Bios::Boot(const ExecutableStart& start) {
    std::uint8_t* rom = bus_->bios();
    // Writes straight into the ROM's bytes, lowest byte first as the little-endian CPU reads them:
    // 0x19951204 is stored as 04 12 95 19.
    auto romWord = [&](std::uint32_t address, std::uint32_t value) {
        const std::uint32_t at = PhysicalAddress(address) - kBiosBase;
        for (int i = 0; i < 4; ++i)
            rom[at + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Every number gets a four-byte stub, including those without a handler, so that calling one
    // ends in Missing. The stub's offset comes from table and number: B(3Dh) is 0x13D * 4 = 0x4F4
    // bytes after kFunctionStubs. The three tables fill slots 0 to 0x2FF, which leaves 0x300 free
    // for the exception entry below.
    for (std::uint32_t table = 0; table < 3; ++table)
        for (std::uint32_t number = 0; number < 0x100; ++number)
            romWord(kFunctionStubs + ((table << 8) | number) * 4,
                    TrapWord(kTrapFunction | (table << 8) | number));
    // Guest code returns into the BIOS through these stubs. The loop ends at kTrapDefaultExit, so
    // a return code above it would have no stub.
    for (std::uint32_t code = 0x2000; code <= kTrapDefaultExit; ++code)
        romWord(ReturnStub(code), TrapWord(code));
    // The exception handler's entry, for games that pass control on from their own handler.
    romWord(kFunctionStubs + 0x300 * 4, TrapWord(kTrapException));
    // The kernel's build date and maker, where games read them.
    romWord(0xBFC00100, 0x19951204);

    // The garbage at address 0 that some games read through null pointers.
    bus_->Poke32(0x80000000, 0x00000003);
    bus_->Poke32(0x80000004, 0x275A0C80);
    bus_->Poke32(0x80000008, 0x03400008);
    bus_->Poke32(0x80000060, 2); // megabytes of RAM
    bus_->Poke32(0x80000068, 0xFF);
    InstallVectors();
    // The tables in RAM hold stub addresses, so a game can read a function's address from them and
    // jump there directly. Null entries get their stub as well.
    for (std::uint32_t number = 0; number < kAFunctions.size(); ++number)
        bus_->Poke32(kATable + number * 4, kFunctionStubs + number * 4);
    for (std::uint32_t number = 0; number < kBFunctions.size(); ++number)
        bus_->Poke32(kBTable + number * 4, kFunctionStubs + (0x100 | number) * 4);
    for (std::uint32_t number = 0; number < kCFunctions.size(); ++number)
        bus_->Poke32(kCTable + number * 4, kFunctionStubs + (0x200 | number) * 4);
    // Must come after the loop, which has just written the ordinary stub for C(06h) into this
    // slot.
    bus_->Poke32(kCTable + 6 * 4, kFunctionStubs + 0x300 * 4);

    // Address and size in bytes of each kernel table. The row number fixes the place, eight bytes
    // a row, so the zero rows must stay: the event blocks are row 4 and so lie at kTableOfTables +
    // 0x20.
    const std::uint32_t tables[][2] = {{kExCb, 4 * 8},
                                       {kPcb, 4},
                                       {kTcb, kTcbCount * kTcbSize},
                                       {0, 0},
                                       {kEvCb, kEvCbCount * kEvCbSize},
                                       {0, 0},
                                       {0, 0},
                                       {0, 0},
                                       {kFcb, 16 * 0x2C}};
    for (std::uint32_t i = 0; i < 9; ++i) {
        bus_->Poke32(kTableOfTables + i * 8, tables[i][0]);
        bus_->Poke32(kTableOfTables + i * 8 + 4, tables[i][1]);
    }
    // 0x1000 marks a thread block as free, which is what OpenThread searches for. Block 0 is then
    // marked as in use, so the boot thread's block is not handed out.
    for (std::uint32_t i = 0; i < kTcbCount; ++i)
        bus_->Poke32(kTcb + i * kTcbSize, 0x1000);
    bus_->Poke32(kTcb, 0x4000); // the boot executable's thread
    bus_->Poke32(kPcb, kTcb);
    // The default exit: ReturnFromException on the exception stack.
    bus_->Poke32(kDefaultExit, ReturnStub(kTrapDefaultExit));
    bus_->Poke32(kDefaultExit + 4, kExceptionStackTop - 4);
    kernelHeapNext_ = kKernelHeap;

    // The kernel's own handlers: the counters' and VBlank's, and the default one that delivers
    // the hardware events. The kernel's CD-ROM handlers are left out: this BIOS reads files
    // without the drive, so the drive's interrupts are all the game's.
    chains_[1].push_back({0, NativeHandler::TimersAndVblank});
    // The index into chains_ is the priority; the pads join chain 2 once a game starts them. Both
    // entries are appended, so Boot expects chains that are still empty.
    chains_[3].push_back({0, NativeHandler::Default});

    // A header without a stack address gets the default one. The choice is kept because GetConf
    // reports it.
    stackTop_ = start.stackTop != 0 ? start.stackTop : kDefaultStackTop;
    cpu_->SetReg(reg::sp, stackTop_);
    cpu_->SetReg(reg::fp, stackTop_);
    cpu_->SetReg(reg::gp, start.gp);
    cpu_->SetReg(reg::a0, 1);
    cpu_->SetReg(reg::a1, 0);
    // If the executable's entry function returns, it lands on this stub and traps instead of
    // running into stray memory.
    cpu_->SetReg(reg::ra, ReturnStub(kTrapExecutableReturned));
    // In the MIPS status register bit 0 enables interrupts, bit 10 unmasks the hardware interrupt
    // line and bit 30 makes coprocessor 2 usable.
    cpu_->SetSr(0x40000401);
    cpu_->JumpTo(start.pc);
}

// ---- the kernel's set-up ------------------------------------------------------------------
// Booting has done what these set up; games that call them again find it done.

void Bios::FlushCache() {
    Return(0);
}

void Bios::InitVectors() {
    InstallVectors();
    Return(0);
}

// The requested sizes are ignored, so GetConf reports the same counts and stack top afterwards.
void Bios::SetConf() {
    Return(0);
}

// The three arguments are addresses that receive the results. v0 is left alone, hence the plain
// jump instead of Return.
void Bios::GetConf() {
    bus_->Poke32(Arg(0), kEvCbCount);
    bus_->Poke32(Arg(1), kTcbCount);
    bus_->Poke32(Arg(2), stackTop_);
    cpu_->JumpTo(cpu_->Reg(reg::ra));
}

void Bios::SetMemSize() {
    Return(0);
}

// Gives the address of the table in RAM that Boot filled with stub addresses, not of the host's
// own array.
void Bios::GetB0Table() {
    Return(kBTable);
}

void Bios::GetC0Table() {
    Return(kCTable);
}

// Boot has already put this handler in chain 1; adding it here would make it appear there twice.
void Bios::EnqueueTimerAndVblankIrqs() {
    Return(0);
}

void Bios::EnqueueSyscallHandler() {
    Return(0);
}

// Rewrites the three call vectors too, not just the exception vector.
void Bios::InstallExceptionHandlers() {
    InstallVectors();
    Return(0);
}

// Leaves kernelHeapNext_ where it is instead of taking it back to kKernelHeap.
void Bios::SysInitMemory() {
    Return(0);
}

void Bios::SysInitKernelVariables() {
    Return(0);
}

// The default handler has been in chain 3 since Boot, so nothing is added.
void Bios::InitDefInt() {
    Return(0);
}

void Bios::InstallDevices() {
    Return(0);
}

void Bios::AdjustA0Table() {
    Return(0);
}

} // namespace kestrin::emu
