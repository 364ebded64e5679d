#include "emu/bios.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/game_info.h"
#include "emu/bus.h"
#include "emu/sector_source.h"

namespace kestrin::emu {

namespace {

// Trap codes: the vectors, the function stubs of the tables, and the addresses a function the
// kernel calls in the game returns to.
constexpr std::uint32_t kTrapException = 0x080;
constexpr std::uint32_t kTrapVectorA = 0x0A0;
constexpr std::uint32_t kTrapVectorB = 0x0B0;
constexpr std::uint32_t kTrapVectorC = 0x0C0;
constexpr std::uint32_t kTrapFunction = 0x1000; // | table << 8 | number
constexpr std::uint32_t kTrapChainFunc1Done = 0x2000;
constexpr std::uint32_t kTrapChainFunc2Done = 0x2001;
constexpr std::uint32_t kTrapGuestCallDone = 0x2002;
constexpr std::uint32_t kTrapExecutableReturned = 0x2003;
constexpr std::uint32_t kTrapExecReturned = 0x2004;
constexpr std::uint32_t kTrapDefaultExit = 0x2005;

// The ROM: function stubs (one trap word each) and the return addresses.
constexpr std::uint32_t kFunctionStubs = 0xBFC10000;
constexpr std::uint32_t kReturnStubs = 0xBFC0F000;

// The kernel's RAM, where games find its tables.
constexpr std::uint32_t kTableOfTables = 0x80000100;
constexpr std::uint32_t kATable = 0x80000200;
constexpr std::uint32_t kExceptionStackTop = 0x80008000;
constexpr std::uint32_t kExCb = 0x8000E000;
constexpr std::uint32_t kPcb = 0x8000E020;
constexpr std::uint32_t kTcb = 0x8000E100;
constexpr std::uint32_t kTcbSize = 0xC0;
constexpr std::uint32_t kTcbCount = 4;
constexpr std::uint32_t kEvCb = 0x8000E400;
constexpr std::uint32_t kEvCbSize = 0x1C;
constexpr std::uint32_t kEvCbCount = 16;
constexpr std::uint32_t kFcb = 0x8000E600;
constexpr std::uint32_t kDefaultExit = 0x8000E900;
constexpr std::uint32_t kBTable = 0x8000EA00;
constexpr std::uint32_t kCTable = 0x8000EC00;
constexpr std::uint32_t kKernelHeap = 0x8000ED00;
constexpr std::uint32_t kKernelHeapEnd = 0x80010000;
constexpr std::uint32_t kDefaultStackTop = 0x801FFF00;

// TCB fields.
constexpr std::uint32_t kTcbRegs = 0x08;
constexpr std::uint32_t kTcbEpc = 0x88;
constexpr std::uint32_t kTcbHi = 0x8C;
constexpr std::uint32_t kTcbLo = 0x90;
constexpr std::uint32_t kTcbSr = 0x94;
constexpr std::uint32_t kTcbCause = 0x98;

// EvCB status and mode values.
constexpr std::uint32_t kEventFree = 0;
constexpr std::uint32_t kEventDisabled = 0x1000;
constexpr std::uint32_t kEventBusy = 0x2000;
constexpr std::uint32_t kEventReady = 0x4000;
constexpr std::uint32_t kEventCallback = 0x1000;
constexpr std::uint32_t kEventMarkReady = 0x2000;

constexpr std::size_t kConsoleLimit = 64 * 1024;
constexpr std::uint32_t kMemoryOperationLimit = 8 * 1024 * 1024;
constexpr std::size_t kChainLimit = 32;
constexpr std::uint32_t kUnansweredInterruptLimit = 100000;

std::uint32_t ReturnStub(std::uint32_t code) {
    return kReturnStubs + (code - 0x2000) * 4;
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

Bios::Bios(Cpu& cpu, Bus& bus, SectorSource* disc) : cpu_(cpu), bus_(bus), disc_(disc) {}

std::uint32_t Bios::Arg(int index) const {
    if (index < 4)
        return cpu_.Reg(reg::a0 + index);
    return bus_.Peek32(cpu_.Reg(reg::sp) + 4 * static_cast<std::uint32_t>(index));
}

void Bios::Return(std::uint32_t value) {
    cpu_.SetReg(reg::v0, value);
    cpu_.JumpTo(cpu_.Reg(reg::ra));
}

void Bios::StopRun(std::string reason) {
    if (!stop_)
        stop_ = BiosStop{std::move(reason)};
    cpu_.Stop();
}

void Bios::Missing(char table, std::uint32_t number) {
    const std::uint32_t caller = cpu_.Reg(reg::ra);
    for (MissingBiosCall& call : missing_)
        if (call.table == table && call.number == number) {
            ++call.calls;
            return;
        }
    if (missing_.size() < 64)
        missing_.push_back({table, number, caller, 1});
}

std::uint32_t Bios::CurrentTcb() const {
    return bus_.Peek32(kPcb);
}

void Bios::InstallVectors() {
    bus_.Poke32(0x80000080, TrapWord(kTrapException));
    bus_.Poke32(0x80000084, 0);
    bus_.Poke32(0x800000A0, TrapWord(kTrapVectorA));
    bus_.Poke32(0x800000A4, 0);
    bus_.Poke32(0x800000B0, TrapWord(kTrapVectorB));
    bus_.Poke32(0x800000B4, 0);
    bus_.Poke32(0x800000C0, TrapWord(kTrapVectorC));
    bus_.Poke32(0x800000C4, 0);
}

void Bios::Boot(const ExecutableStart& start) {
    std::uint8_t* rom = bus_.bios();
    auto romWord = [&](std::uint32_t address, std::uint32_t value) {
        const std::uint32_t at = PhysicalAddress(address) - kBiosBase;
        for (int i = 0; i < 4; ++i)
            rom[at + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    for (std::uint32_t table = 0; table < 3; ++table)
        for (std::uint32_t number = 0; number < 0x100; ++number)
            romWord(kFunctionStubs + ((table << 8) | number) * 4,
                    TrapWord(kTrapFunction | (table << 8) | number));
    for (std::uint32_t code = 0x2000; code <= kTrapDefaultExit; ++code)
        romWord(ReturnStub(code), TrapWord(code));
    // The exception handler's entry, for games that pass control on from their own handler.
    romWord(kFunctionStubs + 0x300 * 4, TrapWord(kTrapException));
    // The kernel's build date and maker, where games read them.
    romWord(0xBFC00100, 0x19951204);

    // The garbage at address 0 that some games read through null pointers.
    bus_.Poke32(0x80000000, 0x00000003);
    bus_.Poke32(0x80000004, 0x275A0C80);
    bus_.Poke32(0x80000008, 0x03400008);
    bus_.Poke32(0x80000060, 2); // megabytes of RAM
    bus_.Poke32(0x80000068, 0xFF);
    InstallVectors();
    for (std::uint32_t number = 0; number < 0xC0; ++number)
        bus_.Poke32(kATable + number * 4, kFunctionStubs + number * 4);
    for (std::uint32_t number = 0; number < 0x60; ++number)
        bus_.Poke32(kBTable + number * 4, kFunctionStubs + (0x100 | number) * 4);
    for (std::uint32_t number = 0; number < 0x20; ++number)
        bus_.Poke32(kCTable + number * 4, kFunctionStubs + (0x200 | number) * 4);
    bus_.Poke32(kCTable + 6 * 4, kFunctionStubs + 0x300 * 4);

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
        bus_.Poke32(kTableOfTables + i * 8, tables[i][0]);
        bus_.Poke32(kTableOfTables + i * 8 + 4, tables[i][1]);
    }
    for (std::uint32_t i = 0; i < kTcbCount; ++i)
        bus_.Poke32(kTcb + i * kTcbSize, 0x1000);
    bus_.Poke32(kTcb, 0x4000); // the boot executable's thread
    bus_.Poke32(kPcb, kTcb);
    // The default exit: ReturnFromException on the exception stack.
    bus_.Poke32(kDefaultExit, ReturnStub(kTrapDefaultExit));
    bus_.Poke32(kDefaultExit + 4, kExceptionStackTop - 4);
    kernelHeapNext_ = kKernelHeap;

    // The kernel's own handlers: the counters' and VBlank's, and the default one that delivers
    // the hardware events. The kernel's CD-ROM handlers are left out: this BIOS reads files
    // without the drive, so the drive's interrupts are all the game's.
    chains_[1].push_back({0, NativeHandler::TimersAndVblank});
    chains_[3].push_back({0, NativeHandler::Default});

    stackTop_ = start.stackTop != 0 ? start.stackTop : kDefaultStackTop;
    cpu_.SetReg(reg::sp, stackTop_);
    cpu_.SetReg(reg::fp, stackTop_);
    cpu_.SetReg(reg::gp, start.gp);
    cpu_.SetReg(reg::a0, 1);
    cpu_.SetReg(reg::a1, 0);
    cpu_.SetReg(reg::ra, ReturnStub(kTrapExecutableReturned));
    cpu_.SetSr(0x40000401);
    cpu_.JumpTo(start.pc);
}

void Bios::OnTrap(std::uint32_t code, std::uint32_t address) {
    switch (code) {
    case kTrapException:
        EnterException();
        return;
    case kTrapVectorA:
        CallFunction(0, cpu_.Reg(reg::t1) & 0xFF, address);
        return;
    case kTrapVectorB:
        CallFunction(1, cpu_.Reg(reg::t1) & 0xFF, address);
        return;
    case kTrapVectorC:
        CallFunction(2, cpu_.Reg(reg::t1) & 0xFF, address);
        return;
    case kTrapChainFunc1Done: {
        const std::uint32_t result = cpu_.Reg(reg::v0);
        if (walk_.active && result != 0 && walk_.func2 != 0) {
            CallGuest(walk_.func2, result, kTrapChainFunc2Done);
            return;
        }
        ++walk_.index;
        ContinueWalk();
        return;
    }
    case kTrapChainFunc2Done:
        ++walk_.index;
        ContinueWalk();
        return;
    case kTrapGuestCallDone:
        RunGuestCallsThen(afterCalls_);
        return;
    case kTrapExecutableReturned:
        StopRun("the executable returned to the BIOS");
        return;
    case kTrapExecReturned:
        if (!exec_.active) {
            StopRun("an executable started by Exec returned twice");
            return;
        }
        exec_.active = false;
        cpu_.SetReg(reg::sp, exec_.sp);
        cpu_.SetReg(reg::fp, exec_.fp);
        cpu_.SetReg(reg::gp, exec_.gp);
        cpu_.SetReg(reg::s0, exec_.s0);
        cpu_.SetReg(reg::ra, exec_.ra);
        Return(1);
        return;
    case kTrapDefaultExit:
        RestoreFromTcb();
        return;
    default:
        if ((code & 0xF000) == kTrapFunction) {
            CallFunction(static_cast<int>((code >> 8) & 0xF), code & 0xFF, address);
            return;
        }
        StopRun("the game jumped into the BIOS at an address it has no code for");
        return;
    }
}

void Bios::CallFunction(int table, std::uint32_t number, std::uint32_t address) {
    bool known = false;
    switch (table) {
    case 0:
        known = CallA(number, address);
        break;
    case 1:
        known = CallB(number, address);
        break;
    case 2:
        known = CallC(number);
        break;
    default:
        break;
    }
    if (!known) {
        Missing(static_cast<char>('A' + table), number);
        Return(0);
    }
}

// ---- exceptions -------------------------------------------------------------------------

void Bios::EnterException() {
    const std::uint32_t tcb = CurrentTcb();
    for (int i = 1; i < 32; ++i)
        bus_.Poke32(tcb + kTcbRegs + 4 * static_cast<std::uint32_t>(i), cpu_.Reg(i));
    bus_.Poke32(tcb + kTcbEpc, cpu_.epc());
    bus_.Poke32(tcb + kTcbHi, cpu_.hi());
    bus_.Poke32(tcb + kTcbLo, cpu_.lo());
    bus_.Poke32(tcb + kTcbSr, cpu_.sr());
    bus_.Poke32(tcb + kTcbCause, cpu_.cause());
    const auto exception = static_cast<Exception>((cpu_.cause() >> 2) & 31);
    if (exception == Exception::Syscall) {
        Syscall();
        return;
    }
    if (exception != Exception::Interrupt) {
        char where[96];
        std::snprintf(where, sizeof where, " at 0x%08X", cpu_.epc());
        std::string reason = std::string("the game raised an exception the BIOS cannot handle (") +
                             ExceptionName(exception) + where;
        if (exception == Exception::AddressErrorLoad || exception == Exception::AddressErrorStore) {
            std::snprintf(where, sizeof where, ", address 0x%08X", cpu_.badVaddr());
            reason += where;
        }
        StopRun(reason + ")");
        return;
    }
    // An interrupt that nothing acknowledges brings the CPU straight back here: the console would
    // hang, so the run ends instead of spending its budget one instruction at a time.
    const std::uint64_t now = cpu_.instructions();
    unansweredInterrupts_ = now - lastInterruptAt_ <= 2 && cpu_.epc() == lastInterruptEpc_
                                ? unansweredInterrupts_ + 1
                                : 0;
    lastInterruptAt_ = now;
    lastInterruptEpc_ = cpu_.epc();
    if (unansweredInterrupts_ >= kUnansweredInterruptLimit) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "interrupts (I_STAT %03Xh) that nothing acknowledges hold the game at 0x%08X",
                      bus_.interruptStatus() & bus_.interruptMask(), cpu_.epc());
        StopRun(text);
        return;
    }
    walk_ = ChainWalk{true, 0, 0, 0, false};
    guestCalls_.clear();
    cpu_.SetReg(reg::sp, kExceptionStackTop);
    ContinueWalk();
}

void Bios::Syscall() {
    const std::uint32_t tcb = CurrentTcb();
    std::uint32_t sr = bus_.Peek32(tcb + kTcbSr);
    std::uint32_t result = bus_.Peek32(tcb + kTcbRegs + 4 * reg::v0);
    switch (cpu_.Reg(reg::a0)) {
    case 0:
        break;
    case 1: // EnterCriticalSection: interrupts off once the exception returns
        result = (sr & 0x404) == 0x404 ? 1 : 0;
        sr &= ~0x404u;
        break;
    case 2: // ExitCriticalSection
        sr |= 0x404;
        break;
    case 3: // ChangeThreadSubFunction: return into the thread whose TCB is in a1
        bus_.Poke32(tcb + kTcbEpc, bus_.Peek32(tcb + kTcbEpc) + 4);
        bus_.Poke32(tcb + kTcbSr, sr);
        bus_.Poke32(tcb + kTcbRegs + 4 * reg::v0, 1);
        bus_.Poke32(kPcb, cpu_.Reg(reg::a1));
        RestoreFromTcb();
        return;
    default:
        DeliverEvent(0xF0000010, 0x4000);
        break;
    }
    bus_.Poke32(tcb + kTcbSr, sr);
    bus_.Poke32(tcb + kTcbRegs + 4 * reg::v0, result);
    bus_.Poke32(tcb + kTcbEpc, bus_.Peek32(tcb + kTcbEpc) + 4);
    if (!guestCalls_.empty()) {
        walk_ = ChainWalk{true, 4, 0, 0, true};
        cpu_.SetReg(reg::sp, kExceptionStackTop);
        RunGuestCallsThen(AfterCalls::ContinueWalk);
        return;
    }
    RestoreFromTcb();
}

void Bios::RestoreFromTcb() {
    const std::uint32_t tcb = CurrentTcb();
    for (int i = 1; i < 32; ++i)
        if (i != reg::k0)
            cpu_.SetReg(i, bus_.Peek32(tcb + kTcbRegs + 4 * static_cast<std::uint32_t>(i)));
    cpu_.SetHi(bus_.Peek32(tcb + kTcbHi));
    cpu_.SetLo(bus_.Peek32(tcb + kTcbLo));
    cpu_.SetSr(bus_.Peek32(tcb + kTcbSr));
    cpu_.ReturnFromException();
    walk_.active = false;
    guestCalls_.clear();
    cpu_.JumpTo(bus_.Peek32(tcb + kTcbEpc));
}

void Bios::CallGuest(std::uint32_t function, std::uint32_t argument, std::uint32_t returnCode) {
    cpu_.SetReg(reg::a0, argument);
    cpu_.SetReg(reg::ra, ReturnStub(returnCode));
    cpu_.JumpTo(function);
}

void Bios::RunGuestCallsThen(AfterCalls after) {
    afterCalls_ = after;
    if (!guestCalls_.empty()) {
        const auto [function, argument] = guestCalls_.front();
        guestCalls_.erase(guestCalls_.begin());
        CallGuest(function, argument, kTrapGuestCallDone);
        return;
    }
    if (after == AfterCalls::ContinueWalk) {
        ContinueWalk();
        return;
    }
    cpu_.SetReg(reg::v0, callerResult_);
    cpu_.JumpTo(callerReturn_);
}

void Bios::ContinueWalk() {
    while (true) {
        if (!guestCalls_.empty()) {
            RunGuestCallsThen(AfterCalls::ContinueWalk);
            return;
        }
        if (walk_.returnWhenCallsDone) {
            RestoreFromTcb();
            return;
        }
        if (walk_.priority >= 4) {
            LeaveException();
            return;
        }
        const std::vector<ChainEntry>& chain = chains_[walk_.priority];
        if (walk_.index >= chain.size()) {
            ++walk_.priority;
            walk_.index = 0;
            continue;
        }
        const ChainEntry entry = chain[walk_.index];
        if (entry.native != NativeHandler::None) {
            ++walk_.index;
            RunNative(entry.native);
            if (stop_)
                return;
            continue;
        }
        const std::uint32_t func1 = bus_.Peek32(entry.address + 8);
        walk_.func2 = bus_.Peek32(entry.address + 4);
        if (func1 != 0) {
            CallGuest(func1, 0, kTrapChainFunc1Done);
            return;
        }
        ++walk_.index;
    }
}

void Bios::RunNative(NativeHandler handler) {
    const std::uint32_t pending = bus_.interruptStatus() & bus_.interruptMask();
    switch (handler) {
    case NativeHandler::TimersAndVblank: {
        static constexpr Irq kSources[4] = {Irq::Timer0, Irq::Timer1, Irq::Timer2, Irq::VBlank};
        for (std::uint32_t counter = 0; counter < 4; ++counter) {
            const Irq irq = kSources[counter];
            if (!(pending & (1u << static_cast<int>(irq))))
                continue;
            DeliverEvent(0xF2000000 + counter, 2);
            if (clearCounter_[counter]) {
                bus_.AcknowledgeInterrupt(irq);
                walk_.returnWhenCallsDone = true;
            }
        }
        return;
    }
    case NativeHandler::Pads:
        if (pending & 1u) {
            // A digital pad in port 1 with no button pressed; nothing in port 2.
            for (const auto& [buffer, size] :
                 {std::pair{padBuffer1_, padSize1_}, std::pair{padBuffer2_, padSize2_}}) {
                if (buffer == 0 || size < 4)
                    continue;
                const bool first = buffer == padBuffer1_;
                bus_.Poke8(buffer, first ? 0x00 : 0xFF);
                bus_.Poke8(buffer + 1, first ? 0x41 : 0x00);
                bus_.Poke8(buffer + 2, 0xFF);
                bus_.Poke8(buffer + 3, 0xFF);
            }
            if (clearPad_) {
                bus_.AcknowledgeInterrupt(Irq::VBlank);
                walk_.returnWhenCallsDone = true;
            }
        }
        return;
    case NativeHandler::Default:
        for (int irq = 0; irq < 11; ++irq) {
            if (!(pending & (1u << irq)))
                continue;
            static constexpr std::uint32_t kEventClass[11] = {1, 2, 3, 4, 5, 6, 6, 8, 0xB, 9, 0xA};
            DeliverEvent(0xF0000000 + kEventClass[irq], 0x1000);
            if (autoAcknowledge_[static_cast<std::size_t>(irq)])
                bus_.AcknowledgeInterrupt(static_cast<Irq>(irq));
        }
        return;
    case NativeHandler::None:
        return;
    }
}

void Bios::LeaveException() {
    walk_.active = false;
    if (customExit_ == 0) {
        RestoreFromTcb();
        return;
    }
    // The hook: like longjmp into the buffer HookEntryInt was given, with v0 = 1.
    const std::uint32_t buffer = customExit_;
    cpu_.SetReg(reg::sp, bus_.Peek32(buffer + 4));
    cpu_.SetReg(reg::fp, bus_.Peek32(buffer + 8));
    for (int i = 0; i < 8; ++i)
        cpu_.SetReg(reg::s0 + i, bus_.Peek32(buffer + 0x0C + 4 * static_cast<std::uint32_t>(i)));
    cpu_.SetReg(reg::gp, bus_.Peek32(buffer + 0x2C));
    cpu_.SetReg(reg::v0, 1);
    cpu_.JumpTo(bus_.Peek32(buffer));
}

void Bios::DeliverEvent(std::uint32_t eventClass, std::uint32_t spec) {
    for (std::uint32_t i = 0; i < kEvCbCount; ++i) {
        const std::uint32_t event = kEvCb + i * kEvCbSize;
        if (bus_.Peek32(event) != eventClass || bus_.Peek32(event + 8) != spec ||
            bus_.Peek32(event + 4) != kEventBusy)
            continue;
        const std::uint32_t mode = bus_.Peek32(event + 0x0C);
        const std::uint32_t function = bus_.Peek32(event + 0x10);
        if (mode == kEventMarkReady)
            bus_.Poke32(event + 4, kEventReady);
        else if (mode == kEventCallback && function != 0 && guestCalls_.size() < 64)
            guestCalls_.emplace_back(function, 0);
    }
}

// ---- helpers ----------------------------------------------------------------------------

std::string Bios::ReadString(std::uint32_t address, std::size_t limit) const {
    std::string text;
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = static_cast<char>(bus_.Peek8(address + static_cast<std::uint32_t>(i)));
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

void Bios::WriteString(std::uint32_t address, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        bus_.Poke8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    bus_.Poke8(address + static_cast<std::uint32_t>(text.size()), 0);
}

void Bios::Print(const std::string& text) {
    if (console_.size() < kConsoleLimit)
        console_ += text.substr(0, kConsoleLimit - console_.size());
}

std::string Bios::Format(const std::string& format, int firstArg) {
    std::string out;
    int arg = firstArg;
    for (std::size_t i = 0; i < format.size() && out.size() < kConsoleLimit; ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        std::string spec = "%";
        ++i;
        while (i < format.size() && std::strchr("-+ #0123456789.", format[i]) && spec.size() < 12)
            spec += format[i++];
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h'))
            ++i;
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
            std::snprintf(buffer, sizeof buffer, (spec + "s").c_str(), text.c_str());
            out += buffer;
            break;
        }
        case '%':
            out += '%';
            break;
        default:
            out += spec + conversion;
            break;
        }
    }
    return out;
}

std::uint32_t Bios::Malloc(std::uint32_t size) {
    size = (size + 3) & ~3u;
    if (size == 0 || heapEnd_ <= heapStart_)
        return 0;
    std::uint32_t candidate = heapStart_;
    for (const auto& [address, length] : heapBlocks_) {
        if (address >= candidate + size)
            break;
        candidate = std::max(candidate, address + length);
    }
    if (candidate + size > heapEnd_ || candidate + size < candidate)
        return 0;
    heapBlocks_[candidate] = size;
    return candidate;
}

void Bios::Free(std::uint32_t address) {
    heapBlocks_.erase(address);
}

int Bios::OpenFile(const std::string& name) {
    if (!disc_)
        return -1;
    const std::string device = Upper(name.substr(0, name.find(':')));
    if (name.find(':') != std::string::npos && device != "CDROM")
        return -1; // memory cards: none inserted
    std::optional<IsoFile> file;
    try {
        file = FindIsoFile([this](std::uint32_t lba) { return disc_->ReadData(lba); },
                           disc_->name(), name);
    } catch (const std::exception&) {
        return -1;
    }
    if (!file)
        return -1;
    for (std::size_t fd = 0; fd < files_.size(); ++fd)
        if (!files_[fd].open) {
            files_[fd] = {true, file->lba, file->size, 0};
            return static_cast<int>(fd);
        }
    return -1;
}

std::uint32_t Bios::ReadFile(int fd, std::uint32_t destination, std::uint32_t length) {
    if (fd < 0 || fd >= static_cast<int>(files_.size()) || !files_[fd].open)
        return 0xFFFFFFFF;
    OpenFileEntry& file = files_[fd];
    length =
        std::min({length, file.size - std::min(file.size, file.position), kMemoryOperationLimit});
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t at = file.position + done;
        const std::vector<std::uint8_t> sector =
            disc_->ReadData(file.lba + at / static_cast<std::uint32_t>(kCookedSectorSize));
        if (sector.empty())
            break;
        const std::uint32_t from = at % static_cast<std::uint32_t>(kCookedSectorSize);
        const std::uint32_t count =
            std::min(length - done, static_cast<std::uint32_t>(kCookedSectorSize) - from);
        for (std::uint32_t i = 0; i < count; ++i)
            bus_.Poke8(destination + done + i, sector[from + i]);
        done += count;
    }
    file.position += done;
    return done;
}

bool Bios::LoadExecutable(const std::string& name, std::uint32_t header) {
    const int fd = OpenFile(name);
    if (fd < 0)
        return false;
    const std::uint32_t scratch = kKernelHeap; // the header passes through kernel memory
    std::vector<std::uint8_t> head(0x800);
    const std::uint32_t got = ReadFile(fd, scratch, 0x800);
    for (std::uint32_t i = 0; i < 0x800; ++i)
        head[i] = bus_.Peek8(scratch + i);
    files_[static_cast<std::size_t>(fd)].position = 0x800;
    auto field = [&](std::uint32_t at) {
        return static_cast<std::uint32_t>(head[at]) |
               static_cast<std::uint32_t>(head[at + 1]) << 8 |
               static_cast<std::uint32_t>(head[at + 2]) << 16 |
               static_cast<std::uint32_t>(head[at + 3]) << 24;
    };
    const bool valid = got == 0x800 && std::string(head.begin(), head.begin() + 8) == "PS-X EXE";
    if (valid) {
        for (std::uint32_t i = 0; i < 0x3C; ++i)
            bus_.Poke8(header + i, head[0x10 + i]);
        ReadFile(fd, field(0x18), field(0x1C));
    }
    files_[static_cast<std::size_t>(fd)].open = false;
    return valid;
}

void Bios::Exec(std::uint32_t header, std::uint32_t param1, std::uint32_t param2) {
    exec_ = {cpu_.Reg(reg::ra), cpu_.Reg(reg::sp), cpu_.Reg(reg::fp),
             cpu_.Reg(reg::gp), cpu_.Reg(reg::s0), true};
    const std::uint32_t fill = bus_.Peek32(header + 0x18);
    const std::uint32_t fillSize = std::min(bus_.Peek32(header + 0x1C), kMemoryOperationLimit);
    for (std::uint32_t i = 0; i + 4 <= fillSize; i += 4)
        bus_.Poke32(fill + i, 0);
    const std::uint32_t stackBase = bus_.Peek32(header + 0x20);
    if (stackBase != 0) {
        const std::uint32_t stack = stackBase + bus_.Peek32(header + 0x24);
        cpu_.SetReg(reg::sp, stack);
        cpu_.SetReg(reg::fp, stack);
    }
    cpu_.SetReg(reg::gp, bus_.Peek32(header + 0x04));
    cpu_.SetReg(reg::a0, param1);
    cpu_.SetReg(reg::a1, param2);
    cpu_.SetReg(reg::ra, ReturnStub(kTrapExecReturned));
    cpu_.JumpTo(bus_.Peek32(header));
}

void Bios::ChangeThread(std::uint32_t handle) {
    const std::uint32_t index = handle & 0xFFFF;
    if ((handle & 0xFF000000) != 0xFF000000 || index >= kTcbCount) {
        Return(0);
        return;
    }
    const std::uint32_t tcb = CurrentTcb();
    for (int i = 1; i < 32; ++i)
        bus_.Poke32(tcb + kTcbRegs + 4 * static_cast<std::uint32_t>(i), cpu_.Reg(i));
    bus_.Poke32(tcb + kTcbRegs + 4 * reg::v0, 1);
    bus_.Poke32(tcb + kTcbEpc, cpu_.Reg(reg::ra));
    bus_.Poke32(tcb + kTcbHi, cpu_.hi());
    bus_.Poke32(tcb + kTcbLo, cpu_.lo());
    // Saved as an exception would leave it, so that returning into the thread pops it back.
    const std::uint32_t sr = cpu_.sr();
    bus_.Poke32(tcb + kTcbSr, (sr & ~0x3Fu) | ((sr << 2) & 0x3Fu));
    bus_.Poke32(kPcb, kTcb + index * kTcbSize);
    RestoreFromTcb();
}

// ---- the A0h functions ------------------------------------------------------------------

bool Bios::CallA(std::uint32_t number, std::uint32_t address) {
    auto memoryLength = [](std::uint32_t length) {
        return std::min(length, kMemoryOperationLimit);
    };
    switch (number) {
    case 0x00: { // FileOpen
        const int fd = OpenFile(ReadString(Arg(0), 128));
        Return(static_cast<std::uint32_t>(fd));
        return true;
    }
    case 0x01: { // FileSeek
        const auto fd = static_cast<int>(Arg(0));
        if (fd < 0 || fd >= 16 || !files_[static_cast<std::size_t>(fd)].open) {
            Return(0xFFFFFFFF);
            return true;
        }
        OpenFileEntry& file = files_[static_cast<std::size_t>(fd)];
        file.position = Arg(2) == 1 ? file.position + Arg(1) : Arg(1);
        Return(file.position);
        return true;
    }
    case 0x02: // FileRead
        Return(ReadFile(static_cast<int>(Arg(0)), Arg(1), Arg(2)));
        return true;
    case 0x03: // FileWrite: only the console takes writes
        if (Arg(0) == 1) {
            std::string text;
            for (std::uint32_t i = 0; i < memoryLength(Arg(2)) && i < 4096; ++i)
                text += static_cast<char>(bus_.Peek8(Arg(1) + i));
            Print(text);
            Return(Arg(2));
        } else {
            Return(0xFFFFFFFF);
        }
        return true;
    case 0x04: { // FileClose
        const auto fd = static_cast<int>(Arg(0));
        if (fd >= 0 && fd < 16)
            files_[static_cast<std::size_t>(fd)].open = false;
        Return(Arg(0));
        return true;
    }
    case 0x06: // exit
        StopRun("the game called exit()");
        return true;
    case 0x0E: // abs
    case 0x0F: // labs
        Return(static_cast<std::int32_t>(Arg(0)) < 0 ? 0u - Arg(0) : Arg(0));
        return true;
    case 0x0C:   // strtoul
    case 0x0D:   // strtol
    case 0x10:   // atoi
    case 0x11: { // atol
        const std::string text = ReadString(Arg(0), 64);
        const int base = number <= 0x0D ? static_cast<int>(Arg(2)) : 10;
        const long value = std::strtol(text.c_str(), nullptr, base == 1 || base > 36 ? 10 : base);
        if (number <= 0x0D && Arg(1) != 0) {
            std::size_t used = 0;
            try {
                std::stol(text, &used, base == 1 || base > 36 ? 10 : base);
            } catch (const std::exception&) {
                used = 0;
            }
            bus_.Poke32(Arg(1), Arg(0) + static_cast<std::uint32_t>(used));
        }
        Return(static_cast<std::uint32_t>(value));
        return true;
    }
    case 0x13: { // SaveState (setjmp)
        const std::uint32_t buffer = Arg(0);
        bus_.Poke32(buffer, cpu_.Reg(reg::ra));
        bus_.Poke32(buffer + 4, cpu_.Reg(reg::sp));
        bus_.Poke32(buffer + 8, cpu_.Reg(reg::fp));
        for (int i = 0; i < 8; ++i)
            bus_.Poke32(buffer + 0x0C + 4 * static_cast<std::uint32_t>(i), cpu_.Reg(reg::s0 + i));
        bus_.Poke32(buffer + 0x2C, cpu_.Reg(reg::gp));
        Return(0);
        return true;
    }
    case 0x14: { // RestoreState (longjmp)
        const std::uint32_t buffer = Arg(0);
        const std::uint32_t value = Arg(1);
        cpu_.SetReg(reg::ra, bus_.Peek32(buffer));
        cpu_.SetReg(reg::sp, bus_.Peek32(buffer + 4));
        cpu_.SetReg(reg::fp, bus_.Peek32(buffer + 8));
        for (int i = 0; i < 8; ++i)
            cpu_.SetReg(reg::s0 + i,
                        bus_.Peek32(buffer + 0x0C + 4 * static_cast<std::uint32_t>(i)));
        cpu_.SetReg(reg::gp, bus_.Peek32(buffer + 0x2C));
        Return(value);
        return true;
    }
    case 0x15:   // strcat
    case 0x16: { // strncat
        const std::string tail = ReadString(Arg(1), number == 0x16 ? Arg(2) : 0x10000);
        const std::string head = ReadString(Arg(0), 0x10000);
        WriteString(Arg(0) + static_cast<std::uint32_t>(head.size()), tail);
        Return(Arg(0));
        return true;
    }
    case 0x17:   // strcmp
    case 0x18: { // strncmp
        const std::size_t limit = number == 0x18 ? Arg(2) : 0x10000;
        const std::string a = ReadString(Arg(0), limit);
        const std::string b = ReadString(Arg(1), limit);
        Return(static_cast<std::uint32_t>(a < b ? -1 : a > b ? 1 : 0));
        return true;
    }
    case 0x19: // strcpy
        WriteString(Arg(0), ReadString(Arg(1), 0x10000));
        Return(Arg(0));
        return true;
    case 0x1A: { // strncpy
        const std::uint32_t limit = memoryLength(Arg(2));
        const std::string text = ReadString(Arg(1), limit);
        for (std::uint32_t i = 0; i < limit; ++i)
            bus_.Poke8(Arg(0) + i, i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
        Return(Arg(0));
        return true;
    }
    case 0x1B: // strlen
        Return(static_cast<std::uint32_t>(ReadString(Arg(0), 0x10000).size()));
        return true;
    case 0x1C:   // index
    case 0x1E:   // strchr
    case 0x1D:   // rindex
    case 0x1F: { // strrchr
        const std::string text = ReadString(Arg(0), 0x10000);
        const char wanted = static_cast<char>(Arg(1));
        if (wanted == 0) {
            Return(Arg(0) + static_cast<std::uint32_t>(text.size()));
            return true;
        }
        const std::size_t at =
            (number == 0x1C || number == 0x1E) ? text.find(wanted) : text.rfind(wanted);
        Return(at == std::string::npos ? 0 : Arg(0) + static_cast<std::uint32_t>(at));
        return true;
    }
    case 0x20: { // strpbrk
        const std::string text = ReadString(Arg(0), 0x10000);
        const std::size_t at = text.find_first_of(ReadString(Arg(1), 256));
        Return(at == std::string::npos ? 0 : Arg(0) + static_cast<std::uint32_t>(at));
        return true;
    }
    case 0x21:   // strspn
    case 0x22: { // strcspn
        const std::string text = ReadString(Arg(0), 0x10000);
        const std::string set = ReadString(Arg(1), 256);
        const std::size_t at =
            number == 0x21 ? text.find_first_not_of(set) : text.find_first_of(set);
        Return(static_cast<std::uint32_t>(at == std::string::npos ? text.size() : at));
        return true;
    }
    case 0x24: { // strstr
        const std::string text = ReadString(Arg(0), 0x10000);
        const std::size_t at = text.find(ReadString(Arg(1), 0x10000));
        Return(at == std::string::npos ? 0 : Arg(0) + static_cast<std::uint32_t>(at));
        return true;
    }
    case 0x25: // toupper
        Return(static_cast<std::uint32_t>(std::toupper(static_cast<int>(Arg(0) & 0xFF))));
        return true;
    case 0x26: // tolower
        Return(static_cast<std::uint32_t>(std::tolower(static_cast<int>(Arg(0) & 0xFF))));
        return true;
    case 0x27: { // bcopy(src, dst, len)
        const std::uint32_t length = memoryLength(Arg(2));
        std::vector<std::uint8_t> bytes(length);
        for (std::uint32_t i = 0; i < length; ++i)
            bytes[i] = bus_.Peek8(Arg(0) + i);
        for (std::uint32_t i = 0; i < length; ++i)
            bus_.Poke8(Arg(1) + i, bytes[i]);
        Return(Arg(1));
        return true;
    }
    case 0x28: // bzero
        for (std::uint32_t i = 0; i < memoryLength(Arg(1)); ++i)
            bus_.Poke8(Arg(0) + i, 0);
        Return(Arg(0));
        return true;
    case 0x29:   // bcmp
    case 0x2D: { // memcmp
        std::uint32_t result = 0;
        for (std::uint32_t i = 0; i < memoryLength(Arg(2)) && result == 0; ++i)
            result = static_cast<std::uint32_t>(bus_.Peek8(Arg(0) + i) - bus_.Peek8(Arg(1) + i));
        Return(result);
        return true;
    }
    case 0x2A:   // memcpy
    case 0x2C: { // memmove
        const std::uint32_t length = memoryLength(Arg(2));
        std::vector<std::uint8_t> bytes(length);
        for (std::uint32_t i = 0; i < length; ++i)
            bytes[i] = bus_.Peek8(Arg(1) + i);
        for (std::uint32_t i = 0; i < length; ++i)
            bus_.Poke8(Arg(0) + i, bytes[i]);
        Return(Arg(0));
        return true;
    }
    case 0x2B: // memset
        for (std::uint32_t i = 0; i < memoryLength(Arg(2)); ++i)
            bus_.Poke8(Arg(0) + i, static_cast<std::uint8_t>(Arg(1)));
        Return(Arg(0));
        return true;
    case 0x2E: { // memchr
        const std::uint32_t length = memoryLength(Arg(2));
        for (std::uint32_t i = 0; i < length; ++i)
            if (bus_.Peek8(Arg(0) + i) == static_cast<std::uint8_t>(Arg(1))) {
                Return(Arg(0) + i);
                return true;
            }
        Return(0);
        return true;
    }
    case 0x2F: // rand
        randomSeed_ = randomSeed_ * 0x41C64E6D + 0x3039;
        Return((randomSeed_ >> 16) & 0x7FFF);
        return true;
    case 0x30: // srand
        randomSeed_ = Arg(0);
        Return(0);
        return true;
    case 0x33: // malloc
        Return(Malloc(Arg(0)));
        return true;
    case 0x34: // free
        Free(Arg(0));
        Return(0);
        return true;
    case 0x37: { // calloc
        const std::uint64_t size = std::uint64_t{Arg(0)} * Arg(1);
        const std::uint32_t block =
            size < kMemoryOperationLimit ? Malloc(static_cast<std::uint32_t>(size)) : 0;
        for (std::uint32_t i = 0; block && i < size; ++i)
            bus_.Poke8(block + i, 0);
        Return(block);
        return true;
    }
    case 0x38: { // realloc
        const std::uint32_t old = Arg(0);
        const auto found = heapBlocks_.find(old);
        const std::uint32_t oldSize = found == heapBlocks_.end() ? 0 : found->second;
        Free(old);
        const std::uint32_t block = Malloc(Arg(1));
        if (block && old && block != old)
            for (std::uint32_t i = 0; i < std::min(oldSize, Arg(1)); ++i)
                bus_.Poke8(block + i, bus_.Peek8(old + i));
        Return(block);
        return true;
    }
    case 0x39: // InitHeap
        heapStart_ = Arg(0);
        heapEnd_ = Arg(0) + std::min(Arg(1), kRamWindow);
        heapBlocks_.clear();
        Return(0);
        return true;
    case 0x3A: // SystemErrorExit
        StopRun("the game called SystemErrorExit");
        return true;
    case 0x3C: // std_out_putchar
        Print(std::string(1, static_cast<char>(Arg(0))));
        Return(Arg(0));
        return true;
    case 0x3E: // std_out_puts
        Print(ReadString(Arg(0)) + "\n");
        Return(0);
        return true;
    case 0x3F: { // printf
        const std::string text = Format(ReadString(Arg(0)), 1);
        Print(text);
        Return(static_cast<std::uint32_t>(text.size()));
        return true;
    }
    case 0x40: // SystemErrorUnresolvedException
        StopRun("the game reported an exception it could not handle");
        return true;
    case 0x41: // LoadTest
    case 0x42: // Load
        Return(LoadExecutable(ReadString(Arg(0), 64), Arg(1)) ? 1 : 0);
        return true;
    case 0x43: // Exec
        Exec(Arg(0), Arg(1), Arg(2));
        return true;
    case 0x44: // FlushCache
    case 0x45: // init_a0_b0_c0_vectors
        if (number == 0x45)
            InstallVectors();
        Return(0);
        return true;
    case 0x46: // GPU_dw
    case 0x47: // gpu_send_dma
    case 0x4B: // send_gpu_linked_list
    case 0x4C: // gpu_abort_dma
        Return(0);
        return true;
    case 0x48: { // SendGP1Command
        std::uint32_t value = Arg(0);
        bus_.Write(0x1F801814, 4, value);
        cpu_.JumpTo(cpu_.Reg(reg::ra));
        return true;
    }
    case 0x49: // GPU_cw
        bus_.Write(0x1F801810, 4, Arg(0));
        Return(1);
        return true;
    case 0x4A: // GPU_cwp
        for (std::uint32_t i = 0; i < std::min(Arg(1), 0x10000u); ++i)
            bus_.Write(0x1F801810, 4, bus_.Peek32(Arg(0) + 4 * i));
        Return(0);
        return true;
    case 0x4D: { // GetGPUStatus
        std::uint32_t status = 0;
        bus_.Read(0x1F801814, 4, status);
        Return(status);
        return true;
    }
    case 0x4E: // gpu_sync
        Return(0);
        return true;
    case 0x51: { // LoadExec
        const std::uint32_t header = kKernelHeap + 0x800;
        if (!LoadExecutable(ReadString(Arg(0), 64), header)) {
            StopRun("LoadExec could not load " + ReadString(Arg(0), 64));
            return true;
        }
        bus_.Poke32(header + 0x20, Arg(1));
        bus_.Poke32(header + 0x24, Arg(2));
        Exec(header, 1, 0);
        return true;
    }
    case 0x54: // CdInit
    case 0x71: // _96_init
        Return(1);
        return true;
    case 0x56: // CdRemove
    case 0x72: // _96_remove
        Return(0);
        return true;
    case 0x55: // _bu_init
    case 0x57:
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x70: // _bu_init
    case 0x73:
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x95: // CdInitSubFunc
    case 0x96: // AddCDROMDevice
    case 0x97: // AddMemCardDevice
    case 0x98: // AddDuartTtyDevice
    case 0x99: // AddDummyTtyDevice
    case 0x9E: // SetCdromIrqAutoAbort
    case 0x9F: // SetMemSize
    case 0xAB: // _card_info
    case 0xAC: // _card_async_load_directory
    case 0xAD: // set_card_auto_format
        Return(number == 0xAB || number == 0xAC ? 1 : 0);
        return true;
    case 0x9C: // SetConf
        Return(0);
        return true;
    case 0x9D: // GetConf
        bus_.Poke32(Arg(0), kEvCbCount);
        bus_.Poke32(Arg(1), kTcbCount);
        bus_.Poke32(Arg(2), stackTop_);
        cpu_.JumpTo(cpu_.Reg(reg::ra));
        return true;
    case 0xA0: // WarmBoot
        StopRun("the game restarted the console");
        return true;
    case 0xA1: // SystemErrorBootOrDiskFailure
        StopRun("the game reported a boot or disc failure");
        return true;
    case 0xA4: { // CdGetLbn
        std::optional<IsoFile> file;
        if (disc_) {
            try {
                file = FindIsoFile([this](std::uint32_t lba) { return disc_->ReadData(lba); },
                                   disc_->name(), ReadString(Arg(0), 64));
            } catch (const std::exception&) {
            }
        }
        Return(file ? file->lba : 0xFFFFFFFF);
        return true;
    }
    case 0xA5: { // CdReadSector(count, sector, buffer)
        if (!disc_) {
            Return(0xFFFFFFFF);
            return true;
        }
        const std::uint32_t count = std::min(Arg(0), 4096u);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::vector<std::uint8_t> data = disc_->ReadData(Arg(1) + i);
            if (data.empty()) {
                Return(0xFFFFFFFF);
                return true;
            }
            for (std::uint32_t b = 0; b < kCookedSectorSize; ++b)
                bus_.Poke8(Arg(2) + i * static_cast<std::uint32_t>(kCookedSectorSize) + b, data[b]);
        }
        Return(count);
        return true;
    }
    case 0xA6: // CdGetStatus
        Return(disc_ ? 0x02 : 0x10);
        return true;
    default:
        (void)address;
        return false;
    }
}

// ---- the B0h functions ------------------------------------------------------------------

bool Bios::CallB(std::uint32_t number, std::uint32_t address) {
    switch (number) {
    case 0x00: { // alloc_kernel_memory
        const std::uint32_t size = (Arg(0) + 3) & ~3u;
        if (kernelHeapNext_ + size > kKernelHeapEnd || size > kKernelHeapEnd) {
            Return(0);
            return true;
        }
        Return(kernelHeapNext_);
        kernelHeapNext_ += size;
        return true;
    }
    case 0x01: // free_kernel_memory
        Return(0);
        return true;
    case 0x02: { // init_timer(t, reload, flags)
        const std::uint32_t t = Arg(0);
        if (t > 2) {
            Return(0);
            return true;
        }
        const std::uint32_t flags = Arg(2);
        std::uint32_t mode = (flags & 0x10) ? 0x49 : 0x48;
        if (!(flags & 1))
            mode |= 0x100;
        if (flags & 0x1000)
            mode |= 0x10;
        bus_.WriteCounter(static_cast<int>(t), 1, 0);
        bus_.WriteCounter(static_cast<int>(t), 2, Arg(1));
        bus_.WriteCounter(static_cast<int>(t), 1, mode);
        Return(1);
        return true;
    }
    case 0x03: // get_timer
        Return(Arg(0) <= 2 ? bus_.ReadCounter(static_cast<int>(Arg(0)), 0) : 0);
        return true;
    case 0x04:   // enable_timer_irq
    case 0x05: { // disable_timer_irq
        const std::uint32_t t = Arg(0);
        const std::uint32_t bit = t <= 2 ? (0x10u << t) : t == 3 ? 1u : 0u;
        std::uint32_t mask = bus_.interruptMask();
        mask = number == 0x04 ? (mask | bit) : (mask & ~bit);
        bus_.Write(0x1F801074, 4, mask);
        Return(number == 0x04 ? (t <= 2 ? 1 : 0) : 1);
        return true;
    }
    case 0x06: // restart_timer
        if (Arg(0) <= 2) {
            bus_.WriteCounter(static_cast<int>(Arg(0)), 0, 0);
            Return(1);
        } else {
            Return(0);
        }
        return true;
    case 0x07: // DeliverEvent
        DeliverEvent(Arg(0), Arg(1));
        callerReturn_ = cpu_.Reg(reg::ra);
        callerResult_ = 0;
        RunGuestCallsThen(AfterCalls::ReturnToCaller);
        return true;
    case 0x08: { // OpenEvent(class, spec, mode, func)
        for (std::uint32_t i = 0; i < kEvCbCount; ++i) {
            const std::uint32_t event = kEvCb + i * kEvCbSize;
            if (bus_.Peek32(event + 4) != kEventFree)
                continue;
            bus_.Poke32(event, Arg(0));
            bus_.Poke32(event + 4, kEventDisabled);
            bus_.Poke32(event + 8, Arg(1));
            bus_.Poke32(event + 0x0C, Arg(2));
            bus_.Poke32(event + 0x10, Arg(3));
            Return(0xF1000000 | i);
            return true;
        }
        Return(0xFFFFFFFF);
        return true;
    }
    case 0x09:   // CloseEvent
    case 0x0C:   // EnableEvent
    case 0x0D: { // DisableEvent
        const std::uint32_t index = Arg(0) & 0xFFFF;
        if (index < kEvCbCount) {
            const std::uint32_t event = kEvCb + index * kEvCbSize;
            if (number == 0x09)
                bus_.Poke32(event + 4, kEventFree);
            else if (bus_.Peek32(event + 4) != kEventFree)
                bus_.Poke32(event + 4, number == 0x0C ? kEventBusy : kEventDisabled);
        }
        Return(1);
        return true;
    }
    case 0x0A:   // WaitEvent
    case 0x0B: { // TestEvent
        const std::uint32_t index = Arg(0) & 0xFFFF;
        const std::uint32_t event = kEvCb + std::min(index, kEvCbCount - 1) * kEvCbSize;
        const std::uint32_t status = index < kEvCbCount ? bus_.Peek32(event + 4) : kEventFree;
        if (status == kEventReady) {
            bus_.Poke32(event + 4, kEventBusy);
            Return(1);
        } else if (number == 0x0A && status == kEventBusy &&
                   bus_.Peek32(event + 0x0C) == kEventMarkReady) {
            cpu_.JumpTo(address); // wait: the call comes round again until the event is ready
        } else {
            Return(0);
        }
        return true;
    }
    case 0x0E: { // OpenThread(pc, sp, gp)
        for (std::uint32_t i = 0; i < kTcbCount; ++i) {
            const std::uint32_t tcb = kTcb + i * kTcbSize;
            if (bus_.Peek32(tcb) != 0x1000)
                continue;
            bus_.Poke32(tcb, 0x4000);
            bus_.Poke32(tcb + 4, 0x1000);
            bus_.Poke32(tcb + kTcbEpc, Arg(0));
            bus_.Poke32(tcb + kTcbRegs + 4 * reg::sp, Arg(1));
            bus_.Poke32(tcb + kTcbRegs + 4 * reg::fp, Arg(1));
            bus_.Poke32(tcb + kTcbRegs + 4 * reg::gp, Arg(2));
            Return(0xFF000000 | i);
            return true;
        }
        Return(0xFFFFFFFF);
        return true;
    }
    case 0x0F: // CloseThread
        if ((Arg(0) & 0xFFFF) < kTcbCount)
            bus_.Poke32(kTcb + (Arg(0) & 0xFFFF) * kTcbSize, 0x1000);
        Return(1);
        return true;
    case 0x10: // ChangeThread
        ChangeThread(Arg(0));
        return true;
    case 0x12: // InitPad(buf1, siz1, buf2, siz2)
        padBuffer1_ = Arg(0);
        padSize1_ = std::min(Arg(1), 0x22u);
        padBuffer2_ = Arg(2);
        padSize2_ = std::min(Arg(3), 0x22u);
        for (std::uint32_t i = 0; i < padSize1_; ++i)
            bus_.Poke8(padBuffer1_ + i, 0);
        for (std::uint32_t i = 0; i < padSize2_; ++i)
            bus_.Poke8(padBuffer2_ + i, 0);
        Return(1);
        return true;
    case 0x13: // StartPad
        if (std::none_of(chains_[2].begin(), chains_[2].end(),
                         [](const ChainEntry& e) { return e.native == NativeHandler::Pads; }))
            chains_[2].push_back({0, NativeHandler::Pads});
        bus_.Write(0x1F801074, 4, bus_.interruptMask() | 1);
        Return(1);
        return true;
    case 0x14: // StopPad
        std::erase_if(chains_[2],
                      [](const ChainEntry& e) { return e.native == NativeHandler::Pads; });
        Return(1);
        return true;
    case 0x15: // PAD_init2
        padBuffer1_ = kKernelHeapEnd - 0x50;
        padSize1_ = 0x22;
        padBuffer2_ = kKernelHeapEnd - 0x28;
        padSize2_ = 0x22;
        if (std::none_of(chains_[2].begin(), chains_[2].end(),
                         [](const ChainEntry& e) { return e.native == NativeHandler::Pads; }))
            chains_[2].push_back({0, NativeHandler::Pads});
        Return(2);
        return true;
    case 0x16: // PAD_dr
        Return(0xFFFFFFFF);
        return true;
    case 0x17: // ReturnFromException
        RestoreFromTcb();
        return true;
    case 0x18: // ResetEntryInt
        customExit_ = 0;
        Return(kDefaultExit);
        return true;
    case 0x19: // HookEntryInt
        customExit_ = Arg(0);
        Return(0);
        return true;
    case 0x20: // UnDeliverEvent
        for (std::uint32_t i = 0; i < kEvCbCount; ++i) {
            const std::uint32_t event = kEvCb + i * kEvCbSize;
            if (bus_.Peek32(event) == Arg(0) && bus_.Peek32(event + 8) == Arg(1) &&
                bus_.Peek32(event + 4) == kEventReady &&
                bus_.Peek32(event + 0x0C) == kEventMarkReady)
                bus_.Poke32(event + 4, kEventBusy);
        }
        Return(0);
        return true;
    case 0x32: // FileOpen
    case 0x33: // FileSeek
    case 0x34: // FileRead
    case 0x35: // FileWrite
    case 0x36: // FileClose
        return CallA(number - 0x32, address);
    case 0x38: // exit
        StopRun("the game called exit()");
        return true;
    case 0x3D: // std_out_putchar
        return CallA(0x3C, address);
    case 0x3F: // std_out_puts
        return CallA(0x3E, address);
    case 0x42: // firstfile
    case 0x43: // nextfile
        Return(0);
        return true;
    case 0x47: // AddDevice
    case 0x48: // RemoveDevice
    case 0x4A: // InitCard
    case 0x4B: // StartCard
    case 0x4C: // StopCard
    case 0x50: // allow_new_card
    case 0x5D: // wait_card_status
        Return(1);
        return true;
    case 0x4E: // write_card_sector
    case 0x4F: // read_card_sector
    case 0x54: // GetLastError
    case 0x55: // GetLastFileError
    case 0x5C: // get_card_status
        Return(0);
        return true;
    case 0x51: // Krom2RawAdd: no character set in this ROM
        Return(0xFFFFFFFF);
        return true;
    case 0x56: // GetC0Table
        Return(kCTable);
        return true;
    case 0x57: // GetB0Table
        Return(kBTable);
        return true;
    case 0x5B: // ChangeClearPad
        clearPad_ = Arg(0) != 0;
        Return(0);
        return true;
    default:
        return false;
    }
}

// ---- the C0h functions ------------------------------------------------------------------

bool Bios::CallC(std::uint32_t number) {
    switch (number) {
    case 0x00: // EnqueueTimerAndVblankIrqs
    case 0x01: // EnqueueSyscallHandler
    case 0x0C: // InitDefInt
    case 0x07: // InstallExceptionHandlers
    case 0x08: // SysInitMemory
    case 0x09: // SysInitKernelVariables
    case 0x12: // InstallDevices
    case 0x1C: // AdjustA0Table
        if (number == 0x07)
            InstallVectors();
        Return(0);
        return true;
    case 0x02: { // SysEnqIntRP(priority, element)
        const std::uint32_t priority = Arg(0);
        if (priority < 4 && chains_[priority].size() < kChainLimit) {
            bus_.Poke32(Arg(1), chains_[priority].empty() ? 0 : chains_[priority].front().address);
            chains_[priority].insert(chains_[priority].begin(), {Arg(1), NativeHandler::None});
        }
        Return(0);
        return true;
    }
    case 0x03: { // SysDeqIntRP(priority, element)
        const std::uint32_t priority = Arg(0);
        if (priority < 4)
            std::erase_if(chains_[priority], [&](const ChainEntry& e) {
                return e.native == NativeHandler::None && e.address == Arg(1);
            });
        Return(0);
        return true;
    }
    case 0x0A: { // ChangeClearRCnt(t, flag)
        const std::uint32_t t = Arg(0);
        if (t > 3) {
            Return(0);
            return true;
        }
        const bool old = clearCounter_[t];
        clearCounter_[t] = Arg(1) != 0;
        Return(old ? 1 : 0);
        return true;
    }
    case 0x0D: // SetIrqAutoAck
        if (Arg(0) < autoAcknowledge_.size())
            autoAcknowledge_[Arg(0)] = Arg(1) != 0;
        Return(0);
        return true;
    default:
        return false;
    }
}

} // namespace kestrin::emu
