#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/safe_file.h"

namespace kestrin {

/// What a game file the user picked stands for: the file whose bytes are scanned and patched,
/// and where in it the game's data lies. For a cue sheet that is its data track's .bin (hit
/// offsets are offsets in that file, so a KST file works on the .bin given directly too).
struct GameTarget {
    std::string picked;     ///< as the user gave it: a game file or a cue sheet
    std::string file;       ///< the file that holds the data
    std::int64_t begin = 0; ///< the data's bytes in `file`: [begin, end)
    std::int64_t end = 0;
    bool sheet = false; ///< picked through a cue sheet: only the data track is the game
    /// The data is raw 2352-byte sectors from `begin` on, whose fields a patch must keep right:
    /// a sheet's MODE1/2352 or MODE2/2352 track, or a bare file whose first sectors have the
    /// sync pattern (LooksLikeRawImage), or whose sectors do from a later whole sector on, after
    /// audio or a pregap (`begin` is then that sector's first byte).
    bool rawSectors = false;
};

/// Resolves and checks what the user picked, reading only: a cue sheet is parsed and its one
/// data track found, with its kind; the game file must be a regular file under 2 GiB
/// (CheckGameFile) and not a packed image (RefusePackedImage). Throws IoError naming the file
/// and what is wrong.
GameTarget OpenGame(const std::string& path);

/// The files a command that writes must not write over: the game's data file ("the game
/// file") and the cue sheet it came through.
std::vector<InputFile> GameInputs(const GameTarget& game);

/// What a command that patches the game's data file in place must not write over besides the
/// game: the cue sheet it came through, if any.
std::vector<InputFile> InputsBesideTheGame(const GameTarget& game);

/// The file whose bytes a pick stands for, without any other check: the data track's file for
/// a cue sheet (throws IoError for a bad sheet), the path itself otherwise.
std::string GameDataFile(const std::string& path);

/// Refuses a CHD, ECM or PBP image or an archive (7z, zip, rar, gzip), known by its first bytes,
/// with the way out: the message says how to get a .cue/.bin from it. Throws IoError.
void RefusePackedImage(const std::string& path, std::span<const std::uint8_t> firstBytes);

} // namespace kestrin
