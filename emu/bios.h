#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emu/cpu.h"

namespace kestrin::emu {

class Bus;
class SectorSource;

/// A BIOS function that the game called and this BIOS does not provide.
struct MissingBiosCall {
    char table = 'A';         ///< 'A', 'B', 'C', or 'S' for a SYSCALL
    std::uint32_t number = 0; ///< the function number
    std::uint32_t caller = 0; ///< the return address of the first call
    std::uint32_t calls = 0;
};

/// "A(3Fh)": the call as the BIOS's function tables name it.
std::string CallName(const MissingBiosCall& call);

/// Where the game's run stops because of the BIOS: it exited, restarted the console, hit an
/// exception the kernel cannot handle, or called a function the console would hang in.
struct BiosStop {
    std::string reason;
};

/// Where the executable's bytes go and how it starts: a PS-X EXE header's fields.
struct ExecutableStart {
    std::uint32_t pc = 0;
    std::uint32_t gp = 0;
    std::uint32_t stackTop = 0;
};

/// A high-level PlayStation BIOS: instead of the ROM's code, the kernel's entry points (the
/// A0h, B0h and C0h vectors, the exception vector and the function tables) hold trap words, and
/// the functions run here, on the emulated machine's registers and memory. It keeps the
/// kernel's tables in RAM where games look for them (thread and event control blocks, the
/// process block), walks the interrupt chains the game enqueued, and delivers events.
class Bios : public TrapHandler {
public:
    /// `disc` may be null: no disc, file calls fail.
    Bios(Cpu& cpu, Bus& bus, SectorSource* disc);
    /// Works on `cpu` and `bus` from now on: a copied machine's own parts.
    void Rebind(Cpu& cpu, Bus& bus) {
        cpu_ = &cpu;
        bus_ = &bus;
    }
    /// Reads its files from `disc` from now on (may be null: no disc).
    void SetDisc(SectorSource* disc) { disc_ = disc; }

    /// Lays out the kernel in RAM and ROM and points the CPU at the executable's start.
    void Boot(const ExecutableStart& start);

    void OnTrap(std::uint32_t code, std::uint32_t address) override;

    const std::optional<BiosStop>& stop() const { return stop_; }
    const std::vector<MissingBiosCall>& missingCalls() const { return missing_; }
    /// What the game printed through printf, puts and putchar (the first 64 KB).
    const std::string& consoleOutput() const { return console_; }

private:
    enum class NativeHandler : std::uint8_t { None, TimersAndVblank, Pads, Default };
    struct ChainEntry {
        std::uint32_t address = 0; ///< the game's element, or 0 for a kernel handler
        NativeHandler native = NativeHandler::None;
    };
    struct ChainWalk {
        bool active = false;
        int priority = 0;
        std::size_t index = 0;
        std::uint32_t func2 = 0;
        bool returnWhenCallsDone = false;
    };
    enum class AfterCalls : std::uint8_t { ContinueWalk, ReturnToCaller };
    struct OpenFileEntry {
        bool open = false;
        std::uint32_t lba = 0;
        std::uint32_t size = 0;
        std::uint32_t position = 0;
    };
    struct ExecCall {
        std::uint32_t ra = 0, sp = 0, fp = 0, gp = 0, s0 = 0;
        bool active = false;
    };

    /// A function of the A0h, B0h or C0h table: its arguments are in the CPU's registers, and it
    /// returns to the caller itself (or, for the few that do not return, stops the run or jumps).
    using Handler = void (Bios::*)();
    /// The tables by index; a null entry is a function this BIOS does not provide.
    static const std::array<Handler, 0xC0> kAFunctions;
    static const std::array<Handler, 0x60> kBFunctions;
    static const std::array<Handler, 0x20> kCFunctions;

    // The dispatch and what every function uses (bios.cpp).
    void InstallVectors();
    void CallFunction(int table, std::uint32_t number, std::uint32_t address);
    void Missing(char table, std::uint32_t number);
    void Return(std::uint32_t value);
    std::uint32_t Arg(int index) const;
    void StopRun(std::string reason);
    std::uint32_t CurrentTcb() const;

    // The kernel's own set-up, which games repeat or ask about (bios.cpp).
    void FlushCache();
    void InitVectors();
    void SetConf();
    void GetConf();
    void SetMemSize();
    void GetB0Table();
    void GetC0Table();
    void EnqueueTimerAndVblankIrqs();
    void EnqueueSyscallHandler();
    void InstallExceptionHandlers();
    void SysInitMemory();
    void SysInitKernelVariables();
    void InitDefInt();
    void InstallDevices();
    void AdjustA0Table();

    // The kernel's traps: SYSCALL, the addresses guest code returns to, and the calls that end
    // the run (bios_traps.cpp).
    void Syscall();
    void Exit();
    void SystemErrorExit();
    void UnresolvedException();
    void WarmBoot();
    void BootOrDiskFailure();

    // Exceptions, the interrupt chains and the jump buffers (bios_exceptions.cpp).
    void EnterException();
    void ContinueWalk();
    void RunNative(NativeHandler handler);
    void LeaveException();
    void RestoreFromTcb();
    void SaveState();
    void RestoreState();
    void ReturnFromException();
    void ResetEntryInt();
    void HookEntryInt();
    void SysEnqIntRP();
    void SysDeqIntRP();
    void ChangeClearRCnt();
    void SetIrqAutoAck();

    // Events, the game's callbacks and threads (bios_events.cpp).
    void CallGuest(std::uint32_t function, std::uint32_t argument, std::uint32_t returnCode);
    void RunGuestCallsThen(AfterCalls after);
    void Deliver(std::uint32_t eventClass, std::uint32_t spec);
    void SwitchToThread(std::uint32_t handle);
    void DeliverEvent();
    void OpenEvent();
    void CloseEvent();
    void WaitEvent();
    void TestEvent();
    void EnableEvent();
    void DisableEvent();
    void UnDeliverEvent();
    void PollEvent(bool wait);
    void SetEventStatus(std::uint32_t status);
    void OpenThread();
    void CloseThread();
    void ChangeThread();

    // Memory, the heaps and strings (bios_memory.cpp).
    std::string ReadString(std::uint32_t address, std::size_t limit = 4096) const;
    void WriteString(std::uint32_t address, const std::string& text);
    std::uint32_t Allocate(std::uint32_t size);
    void Release(std::uint32_t address);
    std::uint32_t Copy(std::uint32_t destination, std::uint32_t source, std::uint32_t length);
    void ParseNumber(bool withBaseAndEnd);
    void Concatenate(std::size_t tailLimit);
    void CompareStrings(std::size_t limit);
    void FindCharacter(bool last);
    void Span(bool ofSet);
    void Strtoul();
    void Strtol();
    void Abs();
    void Labs();
    void Atoi();
    void Atol();
    void Strcat();
    void Strncat();
    void Strcmp();
    void Strncmp();
    void Strcpy();
    void Strncpy();
    void Strlen();
    void Index();
    void Rindex();
    void Strchr();
    void Strrchr();
    void Strpbrk();
    void Strspn();
    void Strcspn();
    void Strstr();
    void Toupper();
    void Tolower();
    void Bcopy();
    void Bzero();
    void Bcmp();
    void Memcpy();
    void Memset();
    void Memmove();
    void Memcmp();
    void Memchr();
    void Rand();
    void Srand();
    void Malloc();
    void Free();
    void Calloc();
    void Realloc();
    void InitHeap();
    void AllocKernelMemory();
    void FreeKernelMemory();

    // Files on the disc, executables and the console (bios_files.cpp).
    int OpenFile(const std::string& name);
    std::uint32_t ReadFile(int fd, std::uint32_t destination, std::uint32_t length);
    bool LoadExecutable(const std::string& name, std::uint32_t header);
    void StartExecutable(std::uint32_t header, std::uint32_t param1, std::uint32_t param2);
    std::string Format(const std::string& format, int firstArg);
    void Print(const std::string& text);
    void FileOpen();
    void FileSeek();
    void FileRead();
    void FileWrite();
    void FileClose();
    void FirstFile();
    void NextFile();
    void StdOutPutchar();
    void StdOutPuts();
    void Printf();
    void LoadTest();
    void Load();
    void Exec();
    void LoadExec();
    void CdInit();
    void CdRemove();
    void CdGetLbn();
    void CdReadSector();
    void CdGetStatus();

    // The devices: GPU, root counters, pads, memory cards and the rest (bios_devices.cpp).
    void GpuDw();
    void GpuSendDma();
    void SendGp1Command();
    void GpuCw();
    void GpuCwp();
    void SendGpuLinkedList();
    void GpuAbortDma();
    void GetGpuStatus();
    void GpuSync();
    void InitTimer();
    void GetTimer();
    void EnableTimerIrq();
    void DisableTimerIrq();
    void RestartTimer();
    void InitPad();
    void StartPad();
    void StopPad();
    void PadInit2();
    void PadDr();
    void ChangeClearPad();
    void AddPadsToChain();
    void BuInit();
    void Dummy();
    void Init96();
    void Remove96();
    void CdInitSubFunc();
    void AddCdromDevice();
    void AddMemCardDevice();
    void AddDuartTtyDevice();
    void AddDummyTtyDevice();
    void SetCdromIrqAutoAbort();
    void CardInfo();
    void CardAsyncLoadDirectory();
    void SetCardAutoFormat();
    void AddDevice();
    void RemoveDevice();
    void InitCard();
    void StartCard();
    void StopCard();
    void WriteCardSector();
    void ReadCardSector();
    void AllowNewCard();
    void Krom2RawAdd();
    void GetLastError();
    void GetLastFileError();
    void GetCardStatus();
    void WaitCardStatus();

    Cpu* cpu_;
    Bus* bus_;
    SectorSource* disc_;

    std::array<std::vector<ChainEntry>, 4> chains_;
    ChainWalk walk_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> guestCalls_; ///< function, argument
    AfterCalls afterCalls_ = AfterCalls::ContinueWalk;
    std::uint32_t callerReturn_ = 0;
    std::uint32_t callerResult_ = 0;
    std::uint32_t customExit_ = 0;
    std::array<bool, 4> clearCounter_{true, true, true, false};
    bool clearPad_ = true;
    std::array<bool, 11> autoAcknowledge_{};
    std::uint32_t padBuffer1_ = 0, padBuffer2_ = 0, padSize1_ = 0, padSize2_ = 0;

    std::uint32_t heapStart_ = 0, heapEnd_ = 0;
    std::map<std::uint32_t, std::uint32_t> heapBlocks_; ///< address -> size, in use
    std::uint32_t kernelHeapNext_ = 0;
    std::uint32_t randomSeed_ = 1;
    std::array<OpenFileEntry, 16> files_{};
    ExecCall exec_;
    std::uint32_t stackTop_ = 0;
    std::uint32_t callAddress_ = 0; ///< where the running function was called: its vector or stub

    std::uint64_t lastInterruptAt_ = 0;
    std::uint32_t lastInterruptEpc_ = 0;
    std::uint32_t unansweredInterrupts_ = 0;

    std::optional<BiosStop> stop_;
    std::vector<MissingBiosCall> missing_;
    std::string console_;
};

} // namespace kestrin::emu
