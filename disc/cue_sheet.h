#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin {

/// The track kinds a PlayStation disc's sheet names, and the ones it may name that we cannot
/// patch.
enum class TrackKind { Mode1Raw, Mode2Raw, Mode1Cooked, Audio };

/// One track of a cue sheet, placed in its file.
struct CueTrack {
    int number = 0;
    TrackKind kind = TrackKind::Audio;
    std::string kindText;   ///< as the sheet writes it: "MODE2/2352"
    std::string file;       ///< the file that holds it, resolved against the sheet's folder
    std::int64_t begin = 0; ///< its INDEX 01 in that file, in bytes
    std::int64_t end = -1;  ///< where the next track of the same file starts; -1: the file's end
    int line = 0;           ///< the TRACK line
    int fileLine = 0;       ///< the FILE line that names its file
};

/// A parsed cue sheet: its tracks in order, each with the byte range it has in its file.
struct CueSheet {
    std::string path;
    std::vector<CueTrack> tracks;
};

/// True when `path` names a cue sheet (by its extension, in any case).
bool IsCueSheetName(const std::string& path);

/// Parses a sheet's text: FILE (quoted or not; BINARY, or WAVE/MP3/AIFF/MOTOROLA for audio),
/// TRACK nn MODE1/2352 | MODE2/2352 | MODE1/2048 | AUDIO, INDEX nn mm:ss:ff, PREGAP/POSTGAP (no
/// bytes in the file), REM, CATALOG, FLAGS, ISRC, TITLE, PERFORMER, SONGWRITER, CDTEXTFILE; CR LF
/// or LF, a byte-order mark. File names are kept as written. Throws IoError naming `sheetPath`
/// and the line for a malformed line or a track kind that cannot be patched.
CueSheet ParseCueSheet(const std::string& text, const std::string& sheetPath);

/// Reads and parses the sheet at `path` and resolves its files against the sheet's folder: the
/// name as written wins, else the one file whose name differs only in case (a Windows path keeps
/// only its last part). Throws IoError naming the sheet and the line when a file is missing or
/// two or more files match it only in case (naming them).
CueSheet ReadCueSheet(const std::string& path);

/// The one data track of a sheet: the game's. Throws IoError when there is none or more than one.
const CueTrack& DataTrack(const CueSheet& sheet);

} // namespace kestrin
