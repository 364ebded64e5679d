// libFuzzer target: the executable loader and the built-in PlayStation over any bytes, with a
// small budget. An input that is no PS-X EXE is also run as the text of one, so the interpreter
// and the BIOS see arbitrary code; an input the size of a disc image is also searched for its
// boot executable. Nothing may crash, hang or run past the budget.
#include <cstdint>
#include <cstring>
#include <vector>

#include "disc/psx_exe.h"
#include "emu/machine.h"
#include "emu/sector_source.h"

using namespace kestrin;

namespace {

constexpr std::uint64_t kBudget = 200'000;

void RunExecutable(const std::vector<std::uint8_t>& exe, emu::SectorSource* disc) {
    const ExeHeaderResult read = ReadExeHeader(exe);
    if (!read.header)
        return;
    emu::Machine machine(disc);
    machine.Load(exe, *read.header);
    emu::RunLimits limits;
    limits.instructionBudget = kBudget;
    limits.settleFrames = 2;
    const emu::RunRecord record = machine.Run(limits);
    if (record.instructions > kBudget)
        __builtin_trap();
}

std::vector<std::uint8_t> AsExecutable(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> exe(kExeHeaderSize, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    const std::uint32_t text = static_cast<std::uint32_t>(std::min<std::size_t>(size, 0x10000));
    const std::uint32_t fields[] = {0x80010000, 0, 0x80010000, text};
    std::memcpy(exe.data() + 0x10, fields, sizeof fields);
    exe.insert(exe.end(), data, data + text);
    return exe;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (HasExeSignature({data, size}))
        RunExecutable(bytes, nullptr);
    else
        RunExecutable(AsExecutable(data, size), nullptr);
    if (size >= 17 * kCookedSectorSize) {
        emu::MemorySectorSource disc(bytes, false, "fuzz.iso");
        RunExecutable(AsExecutable(data, std::min<std::size_t>(size, 4096)), &disc);
    }
    return 0;
}
