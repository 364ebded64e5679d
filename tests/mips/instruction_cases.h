/* The instruction words both processors run: rs = $8, rt = $9, rd = $10 (I-type: rt = $10). */

REGISTER_CASE(Addu, 0x01095021)
REGISTER_CASE(Subu, 0x01095023)
REGISTER_CASE(And, 0x01095024)
REGISTER_CASE(Or, 0x01095025)
REGISTER_CASE(Xor, 0x01095026)
REGISTER_CASE(Nor, 0x01095027)
REGISTER_CASE(Slt, 0x0109502a)
REGISTER_CASE(Sltu, 0x0109502b)
REGISTER_CASE(Sllv, 0x01095004)
REGISTER_CASE(Srlv, 0x01095006)
REGISTER_CASE(Srav, 0x01095007)
REGISTER_CASE(Sll7, 0x000951c0)
REGISTER_CASE(Srl7, 0x000951c2)
REGISTER_CASE(Sra7, 0x000951c3)
REGISTER_CASE(Mult, 0x01090018)
REGISTER_CASE(Multu, 0x01090019)
REGISTER_CASE(Div, 0x0109001a)
REGISTER_CASE(Divu, 0x0109001b)
REGISTER_CASE(AddiuNegative, 0x250a8001)
REGISTER_CASE(AddiuPositive, 0x250a7fff)
REGISTER_CASE(Slti, 0x290a8001)
REGISTER_CASE(Sltiu, 0x2d0a8001)
REGISTER_CASE(Andi, 0x310a8001)
REGISTER_CASE(Ori, 0x350a8001)
REGISTER_CASE(Xori, 0x390a8001)
REGISTER_CASE(Lui, 0x3c0a8001)

static const struct {
    // Must equal the word given to this entry's REGISTER_CASE: the case executes the macro's copy,
    // while this copy is what gets printed beside the results, so a mismatch files them under the
    // wrong instruction. 0x01095021 splits into opcode 0, rs 8, rt 9, rd 10 and function 21h,
    // which is addu.
    unsigned word;
    // Nonzero makes the caller skip a zero divisor and 0x80000000 / 0xffffffff, so 11 of the 100
    // operand pairs drop out. Divu loses the second pair too, although its unsigned quotient there
    // is plainly 0.
    int divides;
    // Takes the values for $8 and $9, then room for three words: $10, HI and LO. Immediate forms
    // and Lui ignore the second value, and Mult and Multu leave $10 at its starting pattern. With
    // both operands 0xffffffff, Mult gives HI 0 and LO 1, Multu HI 0xfffffffe and LO 1.
    void (*run)(unsigned, unsigned, unsigned*);
} kRegisterCases[] = {
    {0x01095021, 0, Addu},          {0x01095023, 0, Subu},
    {0x01095024, 0, And},           {0x01095025, 0, Or},
    {0x01095026, 0, Xor},           {0x01095027, 0, Nor},
    {0x0109502a, 0, Slt},           {0x0109502b, 0, Sltu},
    {0x01095004, 0, Sllv},          {0x01095006, 0, Srlv},
    {0x01095007, 0, Srav},          {0x000951c0, 0, Sll7},
    {0x000951c2, 0, Srl7},          {0x000951c3, 0, Sra7},
    {0x01090018, 0, Mult},          {0x01090019, 0, Multu},
    {0x0109001a, 1, Div},           {0x0109001b, 1, Divu},
    {0x250a8001, 0, AddiuNegative}, {0x250a7fff, 0, AddiuPositive},
    {0x290a8001, 0, Slti},          {0x2d0a8001, 0, Sltiu},
    {0x310a8001, 0, Andi},          {0x350a8001, 0, Ori},
    {0x390a8001, 0, Xori},          {0x3c0a8001, 0, Lui},
};

/* Loads into $10 and stores of $9, from $8 = the buffer, at each offset. */
#define MEMORY_CASE(NAME, WORD)                                                                    \
    static void NAME(unsigned* base, unsigned value, unsigned* result) {                           \
        unsigned rd;                                                                               \
        __asm__ volatile(".set noreorder\n move $8, %1\n move $9, %2\n move $10, %2\n"             \
                         " .word " #WORD "\n nop\n nop\n move %0, $10\n .set reorder\n"            \
                         : "=r"(rd)                                                                \
                         : "r"(base), "r"(value)                                                   \
                         : "$8", "$9", "$10", "memory");                                           \
        *result = rd;                                                                              \
    }

// The macro's uses carry no semicolons, which clang-format cannot lay out the same way twice.
// clang-format off
MEMORY_CASE(Lwl0, 0x890a0000) MEMORY_CASE(Lwl1, 0x890a0001) MEMORY_CASE(Lwl2, 0x890a0002)
MEMORY_CASE(Lwl3, 0x890a0003) MEMORY_CASE(Lwl5, 0x890a0005)
MEMORY_CASE(Lwr0, 0x990a0000) MEMORY_CASE(Lwr1, 0x990a0001) MEMORY_CASE(Lwr2, 0x990a0002)
MEMORY_CASE(Lwr3, 0x990a0003) MEMORY_CASE(Lwr6, 0x990a0006)
MEMORY_CASE(Swl0, 0xa9090000) MEMORY_CASE(Swl1, 0xa9090001) MEMORY_CASE(Swl2, 0xa9090002)
MEMORY_CASE(Swl3, 0xa9090003) MEMORY_CASE(Swl6, 0xa9090006)
MEMORY_CASE(Swr0, 0xb9090000) MEMORY_CASE(Swr1, 0xb9090001) MEMORY_CASE(Swr2, 0xb9090002)
MEMORY_CASE(Swr3, 0xb9090003) MEMORY_CASE(Swr5, 0xb9090005)
MEMORY_CASE(Lb3, 0x810a0003) MEMORY_CASE(Lb7, 0x810a0007) MEMORY_CASE(Lbu7, 0x910a0007)
MEMORY_CASE(Lh2, 0x850a0002) MEMORY_CASE(Lh6, 0x850a0006) MEMORY_CASE(Lhu6, 0x950a0006)
MEMORY_CASE(Lw4, 0x8d0a0004) MEMORY_CASE(Sb5, 0xa1090005) MEMORY_CASE(Sh2, 0xa5090002)
MEMORY_CASE(Sw4, 0xad090004)
    // clang-format on

    static const struct {
    // Repeats the MEMORY_CASE word, as in the table above. Its low 16 bits are the offset from the
    // buffer, 0 to 7 here, so two words hold every byte touched; halfword and word accesses are
    // aligned only if the buffer is.
    unsigned word;
    // The value goes into both $9 and $10, so a partial load merges into it: on bytes 11 22 ... 88
    // with 0xa1b2c3d4, Lwl5 gives 0x6655c3d4. A store returns the value unchanged through the
    // one-word result and alters the buffer instead (Swl1 makes the first word 0x4433a1b2), so the
    // buffer has to be refilled before each case.
    void (*run)(unsigned*, unsigned, unsigned*);
} kMemoryCases[] = {
    {0x890a0000, Lwl0}, {0x890a0001, Lwl1}, {0x890a0002, Lwl2}, {0x890a0003, Lwl3},
    {0x890a0005, Lwl5}, {0x990a0000, Lwr0}, {0x990a0001, Lwr1}, {0x990a0002, Lwr2},
    {0x990a0003, Lwr3}, {0x990a0006, Lwr6}, {0xa9090000, Swl0}, {0xa9090001, Swl1},
    {0xa9090002, Swl2}, {0xa9090003, Swl3}, {0xa9090006, Swl6}, {0xb9090000, Swr0},
    {0xb9090001, Swr1}, {0xb9090002, Swr2}, {0xb9090003, Swr3}, {0xb9090005, Swr5},
    {0x810a0003, Lb3},  {0x810a0007, Lb7},  {0x910a0007, Lbu7}, {0x850a0002, Lh2},
    {0x850a0006, Lh6},  {0x950a0006, Lhu6}, {0x8d0a0004, Lw4},  {0xa1090005, Sb5},
    {0xa5090002, Sh2},  {0xad090004, Sw4},
};
