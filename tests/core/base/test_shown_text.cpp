// Bytes from file names and discs made safe to show: valid UTF-8 for JSON, and no control
// bytes for a terminal.
#include <string>

#include <gtest/gtest.h>

#include "base/shown_text.h"

using namespace kestrin;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

struct TextCase {
    const char* what;
    std::string bytes;
    std::string expected;
};

} // namespace

// The number of marks follows how far a sequence could still have become valid. E2 82 is a good
// start cut short, so it gets one mark. ED cannot be followed by A0, nor F4 by 90, so each byte
// there stands alone: three marks for ED A0 80, four for F4 90 80 80.
TEST(ValidUtf8, ReplacesEachIllFormedSequenceOnce) {
    const TextCase cases[] = {
        {"ASCII", "game.bin", "game.bin"},
        {"letters in UTF-8", "Pok\xC3\xA9mon \xE2\x82\xAC \xF0\x9F\x8E\xAE", // é, €, a game pad
         "Pok\xC3\xA9mon \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
        {"a Latin-1 byte", "Pok\xE9mon.bin", "Pok" + kReplacement + "mon.bin"},
        {"a lone continuation byte", "a\x80z", "a" + kReplacement + "z"},
        {"a cut three-byte sequence: one mark", "a\xE2\x82z", "a" + kReplacement + "z"},
        {"a cut sequence at the end", "a\xF0\x9F\x8E", "a" + kReplacement},
        {"an overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"a surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"two bad bytes in a row", "\xFF\xFE", kReplacement + kReplacement},
        {"control bytes are valid UTF-8", "\x1B[2J", "\x1B[2J"},
        {"empty", "", ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(ValidUtf8(c.bytes), c.expected) << c.what;
        // The mark is itself valid UTF-8, so a second pass must change nothing.
        EXPECT_EQ(ValidUtf8(ValidUtf8(c.bytes)), ValidUtf8(c.bytes)) << c.what << ": stable";
    }
}

// Bytes that are not UTF-8 keep their values as hex here instead of becoming a mark. C2 9B is
// valid UTF-8 but a control, so both its bytes are escaped, while C2 A0, just past that range,
// stays. A backslash already in the text is not doubled. The CSI literal is split because the 2
// after \x9B would otherwise be read as another hex digit.
TEST(EscapeControlBytes, ShowsWhatATerminalWouldActOn) {
    const TextCase cases[] = {
        {"a boot name", "cdrom:\\SLES_123.45;1", "cdrom:\\SLES_123.45;1"},
        {"a screen clear", "\x1B[2JSLUS_000.01", "\\x1b[2JSLUS_000.01"},
        {"bell, carriage return, tab, line feed", "a\a\r\t\nb", "a\\x07\\x0d\\x09\\x0ab"},
        {"delete", "x\x7Fy", "x\\x7fy"},
        {"a C1 control in UTF-8 (CSI)",
         "a\xC2\x9B"
         "2Jb",
         "a\\xc2\\x9b2Jb"},
        {"letters in UTF-8 stay", "Pok\xC3\xA9mon \xC2\xA0", "Pok\xC3\xA9mon \xC2\xA0"},
        {"a byte that is not UTF-8", "Pok\xE9mon", "Pok\\xe9mon"},
        {"a cut sequence keeps its bytes", "a\xE2\x82", "a\\xe2\\x82"},
        {"empty", "", ""},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(EscapeControlBytes(c.bytes), c.expected) << c.what;
}
