#pragma once

// Two machines that ran the same program in two ways (skipping wait loops or not, compiled or
// interpreted) must agree on everything a program can see.

#include <cstring>

#include <gtest/gtest.h>

#include "emu/machine.h"

namespace kestrin::test {

/// Whether two CPUs agree on what ExpectSameCpu compares: cheap enough to ask after every few
/// instructions.
inline bool SameCpu(const emu::Cpu& a, const emu::Cpu& b) {
    for (int i = 0; i < 32; ++i)
        if (a.Reg(i) != b.Reg(i))
            return false;
    return a.instructions() == b.instructions() && a.pc() == b.pc() && a.hi() == b.hi() &&
           a.lo() == b.lo() && a.sr() == b.sr() && a.cause() == b.cause() && a.epc() == b.epc() &&
           a.badVaddr() == b.badVaddr();
}

/// The CPU's registers, pc, instruction count and coprocessor 0 state.
inline void ExpectSameCpu(const emu::Cpu& a, const emu::Cpu& b) {
    EXPECT_EQ(a.instructions(), b.instructions());
    EXPECT_EQ(a.pc(), b.pc());
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(a.Reg(i), b.Reg(i)) << "register " << i;
    EXPECT_EQ(a.hi(), b.hi());
    EXPECT_EQ(a.lo(), b.lo());
    EXPECT_EQ(a.sr(), b.sr());
    EXPECT_EQ(a.cause(), b.cause());
    EXPECT_EQ(a.epc(), b.epc());
    EXPECT_EQ(a.badVaddr(), b.badVaddr());
}

/// The CPU, the interrupt state, the frames shown and all of RAM.
inline void ExpectSameMachine(emu::Machine& a, emu::Machine& b, const char* name) {
    SCOPED_TRACE(name);
    ExpectSameCpu(a.cpu(), b.cpu());
    EXPECT_EQ(a.bus().interruptStatus(), b.bus().interruptStatus());
    EXPECT_EQ(a.bus().frames(), b.bus().frames());
    EXPECT_EQ(std::memcmp(a.bus().ram(), b.bus().ram(), emu::kRamSize), 0) << "RAM differs";
}

} // namespace kestrin::test
