# Start-up code for the test programs, and the BIOS calls they make as games make them: the
# function number in t1, a jump to the A0h, B0h or C0h vector, the return address left as the
# caller's.
    .set noreorder
    .text
    .global _start
_start:
    jal     main
    nop
1:  b       1b
    nop

    .macro BIOS name, vector, number
    .global \name
\name:
    addiu   $t2, $zero, \vector
    jr      $t2
    addiu   $t1, $zero, \number
    .endm

    BIOS    InitHeap, 0xA0, 0x39
    BIOS    Malloc, 0xA0, 0x33
    BIOS    Printf, 0xA0, 0x3F
    BIOS    Memset, 0xA0, 0x2B
    BIOS    Strlen, 0xA0, 0x1B
    BIOS    MissingAFunction, 0xA0, 0xB4
    BIOS    Exit, 0xA0, 0x06
    BIOS    OpenEvent, 0xB0, 0x08
    BIOS    EnableEvent, 0xB0, 0x0C
    BIOS    WaitEvent, 0xB0, 0x0A
    BIOS    TestEvent, 0xB0, 0x0B
    BIOS    ReturnFromException, 0xB0, 0x17
    BIOS    ResetEntryInt, 0xB0, 0x18
    BIOS    HookEntryInt, 0xB0, 0x19
    BIOS    ChangeClearRCnt, 0xC0, 0x0A

    .global EnterCriticalSection
EnterCriticalSection:
    addiu   $a0, $zero, 1
    syscall 0
    jr      $ra
    nop

    .global ExitCriticalSection
ExitCriticalSection:
    addiu   $a0, $zero, 2
    syscall 0
    jr      $ra
    nop
