/* Calls into the BIOS whose answers the test reads back: each answer goes to the next word of
 * ANSWERS, in the order test_bios.cpp lists them, and the program ends with exit(). */

#define ANSWERS ((volatile unsigned*)0x80180000)
#define I_MASK (*(volatile unsigned*)0x1F801074)
/* The kernel's table of tables: entry 4 is the event control blocks, 1Ch bytes each. */
#define EVCB_TABLE (*(unsigned**)0x80000120)

int ChangeClearRCnt(int counter, int flag);
unsigned OpenEvent(unsigned eventClass, unsigned spec, unsigned mode, void* function);
int EnableEvent(unsigned event);
int WaitEvent(unsigned event);
int TestEvent(unsigned event);
int EnterCriticalSection(void);
void ExitCriticalSection(void);
void Exit(int code);

static unsigned EventStatus(unsigned event) {
    return EVCB_TABLE[(event & 0xFFFF) * 7 + 1];
}

int main(void) {
    unsigned n = 0;

    /* Each change answers the flag it replaces; the kernel starts with the three counters'
     * flags set and VBlank's (3) clear. */
    ANSWERS[n++] = ChangeClearRCnt(3, 1);
    ANSWERS[n++] = ChangeClearRCnt(3, 0);
    ANSWERS[n++] = ChangeClearRCnt(3, 0);
    ANSWERS[n++] = ChangeClearRCnt(0, 0);
    ANSWERS[n++] = ChangeClearRCnt(0, 1);
    ANSWERS[n++] = ChangeClearRCnt(2, 1);

    /* VBlank's event, which the kernel's handler marks ready. */
    EnterCriticalSection();
    ChangeClearRCnt(3, 1);
    const unsigned event = OpenEvent(0xF2000003, 2, 0x2000, 0);
    EnableEvent(event);
    I_MASK = 1;
    ExitCriticalSection();
    unsigned polls = 1;
    while (!TestEvent(event))
        ++polls;
    ANSWERS[n++] = polls > 1; /* it was busy before the VBlank */
    ANSWERS[n++] = TestEvent(event);
    ANSWERS[n++] = EventStatus(event);
    ANSWERS[n++] = WaitEvent(event);
    ANSWERS[n++] = TestEvent(event);
    ANSWERS[n++] = EventStatus(event);
    ANSWERS[n++] = 0x600DF00D; /* the end of the answers */
    Exit(0);
    return 0;
}
