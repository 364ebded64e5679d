/* Prints what a MIPS32 processor computes for a table of instructions and operands, one line per
 * case, for the R3000A interpreter's tests to compare against. Built for Linux without its C
 * library and run under qemu-mipsel. Every instruction here behaves the same on the R3000A; the
 * interpreter runs the same words with the same operands. */

static char out[262144];
static unsigned used;

static void Hex(unsigned value) {
    for (int shift = 28; shift >= 0; shift -= 4)
        out[used++] = "0123456789abcdef"[(value >> shift) & 15];
    out[used++] = ' ';
}

static void EndLine(void) {
    out[used - 1] = '\n';
}

/* An instruction with rs = $8 (t0), rt = $9 (t1), rd or rt = $10 (t2), which starts at a fixed
 * value so that merges show; HI and LO start at zero. */
#define REGISTER_CASE(NAME, WORD)                                                                 \
    static void NAME(unsigned a, unsigned b, unsigned* result) {                                   \
        unsigned rd, hi, lo;                                                                       \
        __asm__ volatile(".set noreorder\n move $8, %3\n move $9, %4\n mthi $0\n mtlo $0\n"        \
                         " li $10, 0x5a5a5a5a\n .word " #WORD "\n nop\n nop\n move %0, $10\n"      \
                         " mfhi %1\n mflo %2\n .set reorder\n"                                     \
                         : "=r"(rd), "=r"(hi), "=r"(lo)                                            \
                         : "r"(a), "r"(b)                                                          \
                         : "$8", "$9", "$10", "hi", "lo", "memory");                               \
        result[0] = rd;                                                                            \
        result[1] = hi;                                                                            \
        result[2] = lo;                                                                            \
    }

#include "instruction_cases.h"

static const unsigned kOperands[] = {0x00000000, 0x00000001, 0x7fffffff, 0x80000000, 0xffffffff,
                                     0x12345678, 0xffff8000, 0x0000001f, 0x00000020, 0xdeadbeef};
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

static unsigned buffer[4] __attribute__((aligned(8)));

void __start(void) {
    for (unsigned c = 0; c < COUNT(kRegisterCases); ++c)
        for (unsigned i = 0; i < COUNT(kOperands); ++i)
            for (unsigned j = 0; j < COUNT(kOperands); ++j) {
                const unsigned a = kOperands[i], b = kOperands[j];
                if (kRegisterCases[c].divides && (b == 0 || (a == 0x80000000 && b == 0xffffffff)))
                    continue; /* the R3000A's own results: the hand-written cases */
                unsigned result[3];
                kRegisterCases[c].run(a, b, result);
                Hex(kRegisterCases[c].word);
                Hex(a);
                Hex(b);
                Hex(result[0]);
                Hex(result[1]);
                Hex(result[2]);
                EndLine();
            }
    /* Loads and stores on an aligned buffer of 11 22 ... 88: the word and the register value
     * before; the register after and the buffer's first two words after. */
    for (unsigned c = 0; c < COUNT(kMemoryCases); ++c) {
        buffer[0] = 0x44332211;
        buffer[1] = 0x88776655;
        unsigned rd;
        kMemoryCases[c].run(buffer, 0xa1b2c3d4, &rd);
        Hex(kMemoryCases[c].word);
        Hex(0xa1b2c3d4);
        Hex(rd);
        Hex(buffer[0]);
        Hex(buffer[1]);
        EndLine();
    }
    register unsigned a0 __asm__("$4") = 1;
    register const char* a1 __asm__("$5") = out;
    register unsigned a2 __asm__("$6") = used;
    register unsigned v0 __asm__("$2") = 4004; /* write */
    __asm__ volatile("syscall" : "+r"(v0) : "r"(a0), "r"(a1), "r"(a2) : "memory", "$7");
    register unsigned status __asm__("$4") = 0;
    register unsigned v0exit __asm__("$2") = 4001; /* exit */
    __asm__ volatile("syscall" : : "r"(status), "r"(v0exit));
    for (;;) {
    }
}
