# The two routines a converted game's display depends on, written as the libraries games link
# write them, so that Kestrin's scan finds their sites: SetVideoMode (colour pattern B) and the
# choice of the display's Y position by video mode (Y-POS A).
#ifndef PAL_Y
#define PAL_Y 0x13
#endif
#ifndef NTSC_Y
#define NTSC_Y 0x10
#endif
    .set noreorder
    .set nomacro
    .text

# int SetVideoMode(int mode): keeps the mode and answers the one kept.
    .global SetVideoMode
SetVideoMode:
    lui     $at, %hi(videoMode)
    sw      $a0, %lo(videoMode)($at)
    lui     $v0, %hi(videoMode)
    lw      $v0, %lo(videoMode)($v0)
    jr      $ra
    nop
    nop

# int DisplayY(const short* display, int pal): the display's Y (the short at byte 10) plus the
# standard's own offset, PAL_Y (0x13 unless built otherwise) for PAL and NTSC_Y (0x10) for NTSC:
# the immediates Apply's Y1 and Y2 replace.
    .global DisplayY
DisplayY:
    addiu   $sp, $sp, -8
    sw      $s0, 0($sp)
    sw      $s1, 4($sp)
    addu    $s1, $a0, $zero
    addu    $v0, $a1, $zero
    lh      $a0, 10($s1)
    bne     $v0, $zero, 1f
    addiu   $s0, $a0, PAL_Y
    addiu   $s0, $a0, NTSC_Y
1:  addu    $v0, $s0, $zero
    lw      $s0, 0($sp)
    lw      $s1, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

#ifdef SPARE_SITE
# The same choice once more, with other numbers, in a routine the game never calls (a library's
# second copy, say): Kestrin finds and patches it too, but it does not set the display.
    .global SpareDisplayY
SpareDisplayY:
    addiu   $sp, $sp, -8
    sw      $s0, 0($sp)
    sw      $s1, 4($sp)
    addu    $s1, $a0, $zero
    addu    $v0, $a1, $zero
    lh      $a0, 10($s1)
    bne     $v0, $zero, 2f
    addiu   $s0, $a0, 0x30
    addiu   $s0, $a0, 0x08
2:  addu    $v0, $s0, $zero
    lw      $s0, 0($sp)
    lw      $s1, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8
#endif

    .data
    .align  2
videoMode:
    .word   0
