# The built-in PlayStation's tests. Their MIPS programs are built here by Debian's cross-compiler
# (gcc-mipsel-linux-gnu): the instruction reference runs under qemu-mipsel, the start-up programs
# become PS-X executables in the tests.
find_program(KESTRIN_MIPS_GCC mipsel-linux-gnu-gcc REQUIRED)
find_program(KESTRIN_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
find_program(KESTRIN_QEMU_MIPSEL qemu-mipsel REQUIRED)

set(KESTRIN_MIPS_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/mips)
set(KESTRIN_MIPS_OUT ${CMAKE_CURRENT_BINARY_DIR}/mips)
file(MAKE_DIRECTORY ${KESTRIN_MIPS_OUT})

add_custom_command(OUTPUT ${KESTRIN_MIPS_OUT}/instruction_reference
  COMMAND ${KESTRIN_MIPS_GCC} -march=mips32 -O1 -G0 -static -nostdlib -ffreestanding -fno-pic
          -mno-abicalls -e __start -o ${KESTRIN_MIPS_OUT}/instruction_reference
          ${KESTRIN_MIPS_SOURCE}/instruction_reference.c
  DEPENDS ${KESTRIN_MIPS_SOURCE}/instruction_reference.c ${KESTRIN_MIPS_SOURCE}/instruction_cases.h)
set(KESTRIN_MIPS_PROGRAMS ${KESTRIN_MIPS_OUT}/instruction_reference)

# Each start-up program: the display it sets and how it waits for VBlank (see startup.c).
set(KESTRIN_STARTUP_ntsc_event -DDISPLAY_PAL=0 -DFIRST_LINE=16 -DLAST_LINE=256 -DMODE_BITS=1 -DVBLANK_WAIT=1)
set(KESTRIN_STARTUP_pal_hook -DDISPLAY_PAL=1 -DFIRST_LINE=40 -DLAST_LINE=290 -DMODE_BITS=1 -DVBLANK_WAIT=2)
set(KESTRIN_STARTUP_pal_low_poll -DDISPLAY_PAL=1 -DFIRST_LINE=72 -DLAST_LINE=312 -DMODE_BITS=0 -DVBLANK_WAIT=3)
set(KESTRIN_STARTUP_ntsc_interlaced_hook -DDISPLAY_PAL=0 -DFIRST_LINE=24 -DLAST_LINE=248 -DMODE_BITS=0x27 -DVBLANK_WAIT=2)
set(KESTRIN_STARTUP_never_displays -DDISPLAY_PAL=0 -DFIRST_LINE=16 -DLAST_LINE=256 -DMODE_BITS=1 -DVBLANK_WAIT=1 -DNEVER_DISPLAY)
set(KESTRIN_STARTUP_missing_call -DDISPLAY_PAL=0 -DFIRST_LINE=16 -DLAST_LINE=256 -DMODE_BITS=1 -DVBLANK_WAIT=3 -DNEVER_DISPLAY -DCALLS_MISSING_FUNCTION)
set(KESTRIN_STARTUP_mode_late -DDISPLAY_PAL=1 -DFIRST_LINE=24 -DLAST_LINE=264 -DMODE_BITS=1 -DVBLANK_WAIT=1 -DLATE_GP1=8 -DLATE_FRAMES=90)
set(KESTRIN_STARTUP_range_late -DDISPLAY_PAL=1 -DFIRST_LINE=24 -DLAST_LINE=264 -DMODE_BITS=1 -DVBLANK_WAIT=1 -DLATE_GP1=7 -DLATE_FRAMES=90)
set(KESTRIN_STARTUP_vblank_masked -DDISPLAY_PAL=0 -DFIRST_LINE=16 -DLAST_LINE=256 -DMODE_BITS=1 -DVBLANK_WAIT=1 -DVBLANK_MASKED)
foreach(name ntsc_event pal_hook pal_low_poll ntsc_interlaced_hook never_displays missing_call
             mode_late range_late vblank_masked)
  add_custom_command(OUTPUT ${KESTRIN_MIPS_OUT}/startup_${name}.bin
    COMMAND ${KESTRIN_MIPS_GCC} -march=mips1 -msoft-float -O1 -G0 -static -no-pie -nostdlib
            -ffreestanding -fno-pic -mno-abicalls -fno-builtin -Wl,-Ttext=0x80010000
            -Wl,-e,_start -Wl,--build-id=none ${KESTRIN_STARTUP_${name}}
            -o ${KESTRIN_MIPS_OUT}/startup_${name}.elf
            ${KESTRIN_MIPS_SOURCE}/crt0.S ${KESTRIN_MIPS_SOURCE}/startup.c
    COMMAND ${KESTRIN_MIPS_OBJCOPY} -O binary -j .text -j .rodata -j .data
            ${KESTRIN_MIPS_OUT}/startup_${name}.elf ${KESTRIN_MIPS_OUT}/startup_${name}.bin
    DEPENDS ${KESTRIN_MIPS_SOURCE}/crt0.S ${KESTRIN_MIPS_SOURCE}/startup.c)
  list(APPEND KESTRIN_MIPS_PROGRAMS ${KESTRIN_MIPS_OUT}/startup_${name}.bin)
endforeach()
# The BIOS's answers to calls a game makes (see bios_calls.c).
add_custom_command(OUTPUT ${KESTRIN_MIPS_OUT}/bios_calls.bin
  COMMAND ${KESTRIN_MIPS_GCC} -march=mips1 -msoft-float -O1 -G0 -static -no-pie -nostdlib
          -ffreestanding -fno-pic -mno-abicalls -fno-builtin -Wl,-Ttext=0x80010000
          -Wl,-e,_start -Wl,--build-id=none -o ${KESTRIN_MIPS_OUT}/bios_calls.elf
          ${KESTRIN_MIPS_SOURCE}/crt0.S ${KESTRIN_MIPS_SOURCE}/bios_calls.c
  COMMAND ${KESTRIN_MIPS_OBJCOPY} -O binary -j .text -j .rodata -j .data
          ${KESTRIN_MIPS_OUT}/bios_calls.elf ${KESTRIN_MIPS_OUT}/bios_calls.bin
  DEPENDS ${KESTRIN_MIPS_SOURCE}/crt0.S ${KESTRIN_MIPS_SOURCE}/bios_calls.c)
list(APPEND KESTRIN_MIPS_PROGRAMS ${KESTRIN_MIPS_OUT}/bios_calls.bin)
add_custom_target(kestrin_mips_programs ALL DEPENDS ${KESTRIN_MIPS_PROGRAMS})

foreach(name test_emu_cpu test_emu_hardware test_emu_startup test_bios test_cli_check)
  kestrin_core_test(${name})
  add_dependencies(${name} kestrin_mips_programs)
  target_compile_definitions(${name} PRIVATE KESTRIN_MIPS_DIR="${KESTRIN_MIPS_OUT}"
                             KESTRIN_QEMU_MIPSEL="${KESTRIN_QEMU_MIPSEL}")
endforeach()
add_dependencies(test_cli_check kestrin-cli)
target_link_libraries(test_cli_check PRIVATE nlohmann_json::nlohmann_json)

# The machine's parts on their own, named after their source: no MIPS programs needed.
foreach(name test_sector_source test_cdrom)
  kestrin_core_test(${name})
endforeach()
