// Writes the game-sized files the scan is timed on, the same bytes on every run (seeded):
//   code   a real PlayStation executable repeated
//   mixed  what a disc image holds: random stretches (compressed data, 1 KB to 256 KB, half of
//          it), runs of zeros (4 KB to 1 MB, a fifth) and MIPS-like code (three tenths), with
//          each pattern planted 300 times in back-to-back pairs, after its own first byte, and
//          as near misses that fail on their last byte
//   random random bytes
// Usage: bench_make_file code|mixed|random SIZE_MB OUT [EXECUTABLE]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scan/catalogue.h"

using namespace kestrin;

namespace {

using Bytes = std::vector<std::uint8_t>;

void FillRandom(std::mt19937_64& random, std::uint8_t* at, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(at + i, &word, std::min<std::size_t>(8, count - i));
    }
}

/// Words whose top byte is one that MIPS code has most (ADDIU, ADDIU $zero-based, LW, SW, JAL,
/// BEQ, BNE, SLL), with nops and `jr ra` among them.
void FillCode(std::mt19937_64& random, std::uint8_t* at, std::size_t count) {
    static constexpr std::uint8_t kTops[] = {0x24, 0x27, 0x8C, 0xAF, 0x0C, 0x10, 0x14, 0x00};
    for (std::size_t i = 0; i + 4 <= count; i += 4) {
        const std::uint64_t r = random();
        std::uint32_t word;
        if (r % 16 == 0)
            word = 0; // nop
        else if (r % 64 == 1)
            word = 0x03E00008; // jr ra
        else
            word = static_cast<std::uint32_t>(kTops[(r >> 8) % std::size(kTops)]) << 24 |
                   (static_cast<std::uint32_t>(r >> 16) & 0xFFFFFF);
        std::memcpy(at + i, &word, 4);
    }
}

Bytes Mixed(std::size_t size) {
    Bytes bytes(size);
    std::mt19937_64 random(2000);
    for (std::size_t at = 0; at < size;) {
        const unsigned kind = random() % 10;
        std::size_t length;
        if (kind < 5) {
            length = 1024 + random() % (255 * 1024);
            length = std::min(length, size - at);
            FillRandom(random, bytes.data() + at, length);
        } else if (kind < 7) {
            length = std::min<std::size_t>(4096 + random() % (1020 * 1024), size - at);
            // zeros already
        } else {
            length = std::min<std::size_t>(4096 + random() % (252 * 1024), size - at);
            FillCode(random, bytes.data() + at, length);
        }
        at += length;
    }
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const auto pattern = Catalogue()[k].pattern;
        Bytes occurrence(pattern.begin(), pattern.end());
        for (auto& b : occurrence)
            if (b == kWildcard)
                b = static_cast<std::uint8_t>(random());
        for (int i = 0; i < 300; ++i) {
            Bytes planted;
            switch (i % 3) {
            case 0: // back-to-back pair
                planted = occurrence;
                planted.insert(planted.end(), occurrence.begin(), occurrence.end());
                break;
            case 1: // after its own first byte
                planted.push_back(occurrence[0]);
                planted.insert(planted.end(), occurrence.begin(), occurrence.end());
                break;
            default: // a near miss
                planted = occurrence;
                planted.back() ^= 0x5A;
                break;
            }
            const std::size_t at = random() % (size - planted.size());
            std::copy(planted.begin(), planted.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s code|mixed|random SIZE_MB OUT [EXECUTABLE]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const std::size_t size = std::strtoull(argv[2], nullptr, 10) << 20;
    Bytes bytes;
    if (kind == "code") {
        std::ifstream in(argc > 4 ? argv[4] : "", std::ios::binary);
        const Bytes game((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (game.empty()) {
            std::fprintf(stderr, "%s: cannot read the executable to repeat\n", argv[0]);
            return 1;
        }
        bytes.reserve(size);
        while (bytes.size() < size)
            bytes.insert(bytes.end(), game.begin(),
                         game.begin() + static_cast<std::ptrdiff_t>(
                                            std::min(game.size(), size - bytes.size())));
    } else if (kind == "mixed") {
        bytes = Mixed(size);
    } else if (kind == "random") {
        bytes.resize(size);
        std::mt19937_64 random(2001);
        FillRandom(random, bytes.data(), size);
    } else {
        std::fprintf(stderr, "%s: no such kind of file: %s\n", argv[0], kind.c_str());
        return 2;
    }
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
