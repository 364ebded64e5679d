# Games whose picture Kestrin centres, built by the cross-compiler like the start-up programs:
# each sets a known display through the routines Kestrin patches.
set(KESTRIN_CENTRING_ntsc_240 -DGAME_PAL=0 -DHEIGHT=240 -DOWN_Y=0)
set(KESTRIN_CENTRING_ntsc_224 -DGAME_PAL=0 -DHEIGHT=224 -DOWN_Y=0)
set(KESTRIN_CENTRING_ntsc_256 -DGAME_PAL=0 -DHEIGHT=256 -DOWN_Y=0)
set(KESTRIN_CENTRING_pal_256 -DGAME_PAL=1 -DHEIGHT=256 -DOWN_Y=0)
set(KESTRIN_CENTRING_own_y -DGAME_PAL=0 -DHEIGHT=240 -DOWN_Y=8)
set(KESTRIN_CENTRING_far_y -DGAME_PAL=0 -DHEIGHT=240 -DOWN_Y=100)
set(KESTRIN_CENTRING_two_sites -DGAME_PAL=0 -DHEIGHT=240 -DOWN_Y=0 -DSPARE_SITE)
set(KESTRIN_CENTRING_own_y1_high -DGAME_PAL=0 -DHEIGHT=240 -DOWN_Y=-225 -DPAL_Y=250 -DNTSC_Y=240)
set(KESTRIN_CENTRING_cut_top -DGAME_PAL=0 -DHEIGHT=240 -DOWN_Y=0 -DCUT_TOP=50)
set(KESTRIN_CENTRING_PROGRAMS)
foreach(name ntsc_240 ntsc_224 ntsc_256 pal_256 own_y far_y two_sites own_y1_high cut_top)
  add_custom_command(OUTPUT ${KESTRIN_MIPS_OUT}/centring_${name}.bin
    COMMAND ${KESTRIN_MIPS_GCC} -march=mips1 -msoft-float -O1 -G0 -static -no-pie -nostdlib
            -ffreestanding -fno-pic -mno-abicalls -fno-builtin -Wl,-Ttext=0x80010000
            -Wl,-e,_start -Wl,--build-id=none ${KESTRIN_CENTRING_${name}}
            -o ${KESTRIN_MIPS_OUT}/centring_${name}.elf ${KESTRIN_MIPS_SOURCE}/crt0.S
            ${KESTRIN_MIPS_SOURCE}/display_sites.S ${KESTRIN_MIPS_SOURCE}/centring_game.c
    COMMAND ${KESTRIN_MIPS_OBJCOPY} -O binary -j .text -j .rodata -j .data
            ${KESTRIN_MIPS_OUT}/centring_${name}.elf ${KESTRIN_MIPS_OUT}/centring_${name}.bin
    DEPENDS ${KESTRIN_MIPS_SOURCE}/crt0.S ${KESTRIN_MIPS_SOURCE}/display_sites.S
            ${KESTRIN_MIPS_SOURCE}/centring_game.c)
  list(APPEND KESTRIN_CENTRING_PROGRAMS ${KESTRIN_MIPS_OUT}/centring_${name}.bin)
endforeach()
add_custom_target(kestrin_centring_programs ALL DEPENDS ${KESTRIN_CENTRING_PROGRAMS})

kestrin_core_test(test_centring)
add_dependencies(test_centring kestrin_centring_programs)
target_compile_definitions(test_centring PRIVATE KESTRIN_MIPS_DIR="${KESTRIN_MIPS_OUT}")
