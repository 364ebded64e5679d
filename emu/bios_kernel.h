#pragma once

// Where the high-level BIOS keeps the kernel: the trap codes its ROM and vectors hold, and the
// addresses in RAM where games look for the kernel's tables. Shared by the BIOS's own files only.

#include <cstddef>
#include <cstdint>

namespace kestrin::emu::kernel {

// Trap codes: the vectors, the function stubs of the tables, and the addresses a function the
// kernel calls in the game returns to.
inline constexpr std::uint32_t kTrapException = 0x080;
inline constexpr std::uint32_t kTrapVectorA = 0x0A0;
inline constexpr std::uint32_t kTrapVectorB = 0x0B0;
inline constexpr std::uint32_t kTrapVectorC = 0x0C0;
inline constexpr std::uint32_t kTrapFunction = 0x1000; // | table << 8 | number
inline constexpr std::uint32_t kTrapChainFunc1Done = 0x2000;
inline constexpr std::uint32_t kTrapChainFunc2Done = 0x2001;
inline constexpr std::uint32_t kTrapGuestCallDone = 0x2002;
inline constexpr std::uint32_t kTrapExecutableReturned = 0x2003;
inline constexpr std::uint32_t kTrapExecReturned = 0x2004;
inline constexpr std::uint32_t kTrapDefaultExit = 0x2005;

// The ROM: function stubs (one trap word each) and the return addresses.
inline constexpr std::uint32_t kFunctionStubs = 0xBFC10000;
inline constexpr std::uint32_t kReturnStubs = 0xBFC0F000;

// The kernel's RAM, where games find its tables.
inline constexpr std::uint32_t kTableOfTables = 0x80000100;
inline constexpr std::uint32_t kATable = 0x80000200;
inline constexpr std::uint32_t kExceptionStackTop = 0x80008000;
inline constexpr std::uint32_t kExCb = 0x8000E000;
inline constexpr std::uint32_t kPcb = 0x8000E020;
inline constexpr std::uint32_t kTcb = 0x8000E100;
inline constexpr std::uint32_t kTcbSize = 0xC0;
inline constexpr std::uint32_t kTcbCount = 4;
inline constexpr std::uint32_t kEvCb = 0x8000E400;
inline constexpr std::uint32_t kEvCbSize = 0x1C;
inline constexpr std::uint32_t kEvCbCount = 16;
inline constexpr std::uint32_t kFcb = 0x8000E600;
inline constexpr std::uint32_t kDefaultExit = 0x8000E900;
inline constexpr std::uint32_t kBTable = 0x8000EA00;
inline constexpr std::uint32_t kCTable = 0x8000EC00;
inline constexpr std::uint32_t kKernelHeap = 0x8000ED00;
inline constexpr std::uint32_t kKernelHeapEnd = 0x80010000;
inline constexpr std::uint32_t kDefaultStackTop = 0x801FFF00;

// TCB fields.
inline constexpr std::uint32_t kTcbRegs = 0x08;
inline constexpr std::uint32_t kTcbEpc = 0x88;
inline constexpr std::uint32_t kTcbHi = 0x8C;
inline constexpr std::uint32_t kTcbLo = 0x90;
inline constexpr std::uint32_t kTcbSr = 0x94;
inline constexpr std::uint32_t kTcbCause = 0x98;

// EvCB status and mode values.
inline constexpr std::uint32_t kEventFree = 0;
inline constexpr std::uint32_t kEventDisabled = 0x1000;
inline constexpr std::uint32_t kEventBusy = 0x2000;
inline constexpr std::uint32_t kEventReady = 0x4000;
inline constexpr std::uint32_t kEventCallback = 0x1000;
inline constexpr std::uint32_t kEventMarkReady = 0x2000;

// Bounds on what one call may do, so that a game's bad argument cannot stall the check.
inline constexpr std::size_t kConsoleLimit = 64 * 1024;
inline constexpr std::uint32_t kMemoryOperationLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kChainLimit = 32;
inline constexpr std::uint32_t kUnansweredInterruptLimit = 100000;

/// The ROM address that traps with `code` (one of the kTrap...Done/Returned/Exit codes).
inline constexpr std::uint32_t ReturnStub(std::uint32_t code) {
    return kReturnStubs + (code - 0x2000) * 4;
}

} // namespace kestrin::emu::kernel
