/* A start-up as games write it: heap, callbacks, GPU reset, a wait for VBlank, then the display
 * environment. Built several times with the display it sets given on the command line:
 *   DISPLAY_PAL (0/1), FIRST_LINE, LAST_LINE, MODE_BITS (GP1(08h) bits 0..2, 4..6),
 *   VBLANK_WAIT: 1 a BIOS event (as libraries built on the BIOS do), 2 the game's own interrupt
 *   handler hooked with HookEntryInt (as PsyQ's callbacks do), 3 polling I_STAT;
 *   NEVER_DISPLAY: loops without ever turning the display on;
 *   VBLANK_MASKED: with VBLANK_WAIT 1, never unmasks VBlank in I_MASK, so its event never comes;
 *   LATE_GP1 (7 or 8): turns the display on at once and writes the other of GP1(07h) and
 *   GP1(08h), but this one only LATE_FRAMES frames later, as a start that shows its screen
 *   before it has set it up. */

#define GP1 (*(volatile unsigned*)0x1F801814)
#define I_STAT (*(volatile unsigned*)0x1F801070)
#define I_MASK (*(volatile unsigned*)0x1F801074)

int InitHeap(void* start, unsigned size);
void* Malloc(unsigned size);
int Printf(const char* format, ...);
void* Memset(void* at, int value, unsigned size);
int Strlen(const char* text);
int MissingAFunction(void);
unsigned OpenEvent(unsigned eventClass, unsigned spec, unsigned mode, void* function);
int EnableEvent(unsigned event);
int TestEvent(unsigned event);
void ReturnFromException(void);
void* ResetEntryInt(void);
void HookEntryInt(void* buffer);
int ChangeClearRCnt(int counter, int flag);
int EnterCriticalSection(void);
void ExitCriticalSection(void);

static volatile unsigned vblanks;
static unsigned handlerStack[256];
static unsigned hookBuffer[12];
static char heap[4096];

static void OwnInterruptHandler(void) {
    if (I_STAT & 1) {
        ++vblanks;
        I_STAT = ~1u;
    }
    ReturnFromException();
}

static void WaitVblank(unsigned event) {
#if VBLANK_WAIT == 1
    while (!TestEvent(event)) {
    }
#elif VBLANK_WAIT == 2
    (void)event;
    const unsigned seen = vblanks;
    while (vblanks == seen) {
    }
#else
    (void)event;
    while (!(I_STAT & 1)) {
    }
    I_STAT = ~1u;
#endif
}

int main(void) {
    InitHeap(heap, sizeof heap);
    char* name = Malloc(16);
    Memset(name, 'k', 4);
    name[4] = 0;
    Printf("start-up of %s, %d letters\n", name, Strlen(name));
#ifdef CALLS_MISSING_FUNCTION
    MissingAFunction();
#endif

    EnterCriticalSection();
    unsigned event = 0;
#if VBLANK_WAIT == 1
    ChangeClearRCnt(3, 1);
    event = OpenEvent(0xF2000003, 2, 0x2000, 0);
    EnableEvent(event);
#ifndef VBLANK_MASKED
    I_MASK = 1;
#endif
#elif VBLANK_WAIT == 2
    ResetEntryInt();
    hookBuffer[0] = (unsigned)OwnInterruptHandler;
    hookBuffer[1] = (unsigned)&handlerStack[250];
    HookEntryInt(hookBuffer);
    ChangeClearRCnt(3, 0);
    I_MASK = 1;
#endif
    ExitCriticalSection();

    GP1 = 0x00000000; /* reset */
    GP1 = 0x03000001; /* display off */
    WaitVblank(event);
#ifdef LATE_GP1
    GP1 = 0x03000000; /* display on */
#if LATE_GP1 == 7
    GP1 = 0x08000000 | (DISPLAY_PAL << 3) | MODE_BITS;
#else
    GP1 = 0x07000000 | (LAST_LINE << 10) | FIRST_LINE;
#endif
    for (int frame = 0; frame < LATE_FRAMES; ++frame)
        WaitVblank(event);
#endif
#ifdef NEVER_DISPLAY
    for (;;)
        WaitVblank(event);
#endif
    GP1 = 0x05000000;
    GP1 = 0x06C60260;
    GP1 = 0x07000000 | (LAST_LINE << 10) | FIRST_LINE;
    GP1 = 0x08000000 | (DISPLAY_PAL << 3) | MODE_BITS;
    WaitVblank(event);
    GP1 = 0x03000000; /* display on */
    for (;;) {
        WaitVblank(event);
        GP1 = 0x05000000 | ((vblanks & 1) << 18); /* flip buffers: not a display change */
    }
    return 0;
}
