/* A game whose picture a conversion moves: it asks SetVideoMode for its standard, takes its
 * display's Y from DisplayY (display_sites.S) and adds 24 lines on PAL, as PAL libraries do.
 * Built several times with its own standard and picture given on the command line:
 *   GAME_PAL (0/1), HEIGHT (lines), OWN_Y (the Y the game keeps in its display structure);
 *   CUT_TOP: the first line the game's library lets the display start on: a picture placed
 *   higher keeps its last line and loses its top lines;
 *   START_FRAMES: VBlanks the game waits before it sets its mode, as a start that waits for its
 *   drive does;
 *   RESTLESS: the display range changes every frame, so that no run of it ever settles. */

#define GP1 (*(volatile unsigned*)0x1F801814)
#define I_STAT (*(volatile unsigned*)0x1F801070)
#define I_MASK (*(volatile unsigned*)0x1F801074)

int SetVideoMode(int mode);
int DisplayY(const short* display, int pal);

static short display[8];

static void WaitVblank(void) {
    while (!(I_STAT & 1)) {
    }
    I_STAT = ~1u;
}

int main(void) {
    GP1 = 0x00000000; /* reset */
    GP1 = 0x03000001; /* display off */
#ifdef START_FRAMES
    for (int frame = 0; frame < START_FRAMES; ++frame)
        WaitVblank();
#endif
    const int pal = SetVideoMode(GAME_PAL);
    display[5] = OWN_Y;
    const int first = DisplayY(display, pal) + (pal ? 24 : 0);
#ifdef CUT_TOP
    const int top = first < CUT_TOP ? CUT_TOP : first;
#else
    const int top = first;
#endif
    WaitVblank();
    GP1 = 0x06C60260;
    GP1 = 0x07000000 | ((unsigned)(first + HEIGHT) << 10) | (unsigned)top;
    GP1 = 0x08000000 | ((pal ? 1u : 0u) << 3) | 1;
    WaitVblank();
    GP1 = 0x03000000; /* display on */
#ifdef RESTLESS
    /* The picture moves a line down and back every frame: its display never settles. */
    for (unsigned frame = 0;; ++frame) {
        WaitVblank();
        GP1 = 0x07000000 | ((unsigned)(first + HEIGHT + (frame & 1)) << 10) |
              (unsigned)(top + (frame & 1));
    }
#else
    for (;;)
        WaitVblank();
#endif
    return 0;
}
