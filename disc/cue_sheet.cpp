/*
 * Turns the text of a cue sheet into tracks with byte positions in their files. ParseCueSheet goes
 * through the text line by line, gathers a PendingTrack per TRACK line with its times still in
 * frames, and hands them all to PlaceTracks, which needs the complete list because a track's end
 * is the start of the next one. ReadCueSheet does this for a sheet on disk: it checks the size,
 * parses, then replaces the written file names with the paths FindFile finds. DataTrack picks the
 * track that is not audio from the result. A sheet that breaks a rule ends in an IoError, raised
 * through Malformed where a line can be named.
 */
#include "disc/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <optional>

#include "base/errors.h"
#include "base/safe_file.h"
#include "disc/cd_sector.h"

namespace kestrin {

namespace {

// In bytes: 1,048,576. ReadCueSheet compares the file's size with it before loading the text into
// memory; a sheet of exactly this size still passes.
constexpr std::size_t kLongestSheet = 1 << 20; // a real sheet is a few KB
constexpr int kFramesPerSecond = 75;

// The cast to unsigned char matters: std::toupper is undefined for negative values, which a plain
// char can hold for bytes above 0x7F, as in UTF-8 file names.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Does not return, so callers may go on as if the tested condition holds: PlaceTracks dereferences
// index1 after its check, and ParseCueSheet uses files.back().
[[noreturn]] void Malformed(const std::string& sheet, int line, const std::string& what) {
    throw IoError(sheet, "Cannot use the cue sheet", "line " + std::to_string(line) + ": " + what);
}

/// The words of a line; a word in double quotes may hold spaces.
std::vector<std::string> Words(const std::string& line, const std::string& sheet, int number) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        // FILE "Disc 1.bin" BINARY gives three words, the second without its quotes. Empty quotes
        // give an empty word, which is why FILE tests its name for emptiness. Quotes must be
        // closed on every line, even one whose command is then skipped, since the split comes
        // before the command is known.
        if (line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            if (close == std::string::npos)
                Malformed(sheet, number, "a quoted name has no closing quote");
            words.push_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
            continue;
        }
        // A quote in the middle of an unquoted word is an ordinary character: only a quote at the
        // start of a word opens a quoted name.
        const std::size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? line.size() : end;
    }
    return words;
}

/// A track or index number: one or two digits.
bool IsTwoDigitNumber(const std::string& word) {
    // Also what makes std::stoi safe to call on the word: it can neither throw nor give anything
    // outside 0 to 99.
    return !word.empty() && word.size() <= 2 && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

/// mm:ss:ff as frames.
std::int64_t Frames(const std::string& text, const std::string& sheet, int line) {
    int minutes = 0, seconds = 0, frames = 0;
    char colon1 = 0, colon2 = 0;
    std::size_t used = 0;
    // Rules out the signs and blanks that %d would accept, such as "-1:00:00" or "00: 5:00".
    const bool digitsOnly = std::all_of(text.begin(), text.end(), [](char c) {
        return c == ':' || std::isdigit(static_cast<unsigned char>(c));
    });
    // With at most 12 characters, four of them taken by the two colons and at least one digit in
    // each other field, a number has no more than 8 digits and fits an int. %zn stores how far the
    // scan got without adding to the count of 5; comparing it with the length rejects text left
    // over, as in "00:02:00:00". Minutes have no upper limit of their own.
    if (!digitsOnly || text.size() > 12 ||
        std::sscanf(text.c_str(), "%d%c%d%c%d%zn", &minutes, &colon1, &seconds, &colon2, &frames,
                    &used) != 5 ||
        used != text.size() || colon1 != ':' || colon2 != ':' || seconds >= 60 ||
        frames >= kFramesPerSecond)
        Malformed(sheet, line, "'" + text + "' is not a time mm:ss:ff");
    // "02:30:15" is (2 * 60 + 30) * 75 + 15 = 11265 frames.
    return (static_cast<std::int64_t>(minutes) * 60 + seconds) * kFramesPerSecond + frames;
}

// A track while its sheet is being read. The indexes stay optional so that a missing one differs
// from 00:00:00, and they count frames from the start of the file, not of the disc. The raw sector
// size is the default because it fits both raw data kinds and audio; only MODE1/2048 changes it.
struct PendingTrack {
    CueTrack track;
    std::optional<std::int64_t> index0;
    std::optional<std::int64_t> index1;
    std::size_t sectorSize = kRawSectorSize;
    std::size_t file = 0; ///< index into the sheet's FILE lines
};

/// Places each track in its file: a track starts at its INDEX 00 (or 01) and runs to the next
/// track's start in the same file, each stretch counted in its own track's sector size.
void PlaceTracks(std::vector<PendingTrack>& pending, const std::string& sheet) {
    // All tracks are checked for INDEX 01 first, so the placing loop can dereference index1
    // freely.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        PendingTrack& t = pending[i];
        if (!t.index1)
            Malformed(sheet, t.track.line,
                      "track " + std::to_string(t.track.number) + " has no INDEX 01");
    }
    // The anchor is the last track start placed in the current file, in bytes and in frames;
    // regionSize is the sector size of the track that starts there. Times can't be multiplied by
    // one size from the file's start, because tracks in a file may differ in sector size.
    std::int64_t anchorBytes = 0;
    std::int64_t anchorFrames = 0;
    std::size_t regionSize = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        PendingTrack& t = pending[i];
        // Files are told apart by FILE line, not by name, so two FILE lines with the same name
        // each start again at byte 0.
        const bool firstOfFile = i == 0 || pending[i - 1].file != t.file;
        if (firstOfFile) {
            anchorBytes = 0;
            anchorFrames = 0;
            regionSize = t.sectorSize;
        }
        const std::int64_t startFrames = t.index0 ? *t.index0 : *t.index1;
        // Equal times are allowed and give a stretch of no bytes.
        if (startFrames < anchorFrames || *t.index1 < startFrames)
            Malformed(sheet, t.track.line,
                      "track " + std::to_string(t.track.number) + "'s indexes go backwards");
        // The bytes from the anchor to this start belong to the track before, so they are counted
        // in its sector size. After a MODE1/2048 track at frame 0, an audio track with INDEX 00 at
        // frame 1000 starts at byte 1000 * 2048 = 2,048,000.
        const std::int64_t startBytes =
            anchorBytes + (startFrames - anchorFrames) * static_cast<std::int64_t>(regionSize);
        // The last track of a file is not reached here and keeps end at -1, the file's end.
        if (!firstOfFile)
            pending[i - 1].track.end = startBytes;
        // The pregap between INDEX 00 and INDEX 01 is counted in this track's own size. In the
        // example above, INDEX 01 at frame 1150 puts begin at 2,048,000 + 150 * 2352 = 2,400,800.
        // The track before still ends at 2,048,000, so the pregap belongs to neither range.
        t.track.begin =
            startBytes + (*t.index1 - startFrames) * static_cast<std::int64_t>(t.sectorSize);
        anchorBytes = startBytes;
        anchorFrames = startFrames;
        regionSize = t.sectorSize;
    }
}

} // namespace

bool IsCueSheetName(const std::string& path) {
    return path.size() >= 4 && Upper(path.substr(path.size() - 4)) == ".CUE";
}

CueSheet ParseCueSheet(const std::string& text, const std::string& sheetPath) {
    CueSheet sheet;
    sheet.path = sheetPath;
    std::string body = text;
    // Left in place, the mark would stick to the first word and the first command would not be
    // recognised.
    if (body.rfind("\xEF\xBB\xBF", 0) == 0)
        body.erase(0, 3);
    std::vector<std::string> files;
    std::vector<std::string> fileTypes;
    std::vector<int> fileLines;
    std::vector<PendingTrack> pending;
    int number = 0;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = body.size();
        const std::string line = body.substr(at, end - at);
        // CR LF is stepped over as one line end, so that line numbers in messages match an
        // editor's. On a last line without a line end this moves past the end of the body and the
        // loop stops.
        at = end + (end + 1 < body.size() && body[end] == '\r' && body[end + 1] == '\n' ? 2 : 1);
        ++number;
        const std::vector<std::string> words = Words(line, sheetPath, number);
        if (words.empty())
            continue;
        const std::string command = Upper(words[0]);
        // Skipped without looking at the other words, anywhere in the sheet.
        if (command == "REM" || command == "CATALOG" || command == "ISRC" || command == "TITLE" ||
            command == "PERFORMER" || command == "SONGWRITER" || command == "CDTEXTFILE")
            continue;
        if (command == "FILE") {
            if (words.size() != 3 || words[1].empty())
                Malformed(sheetPath, number, "FILE wants a name and a type");
            const std::string type = Upper(words[2]);
            if (type != "BINARY" && type != "MOTOROLA" && type != "WAVE" && type != "MP3" &&
                type != "AIFF")
                Malformed(sheetPath, number, "'" + words[2] + "' is not a file type");
            files.push_back(words[1]);
            fileTypes.push_back(type);
            // The three vectors grow together: the last element of each describes the FILE line
            // that the following TRACK lines belong to.
            fileLines.push_back(number);
            continue;
        }
        if (command == "TRACK") {
            if (files.empty())
                Malformed(sheetPath, number, "TRACK comes before any FILE");
            if (words.size() != 3 || !IsTwoDigitNumber(words[1]))
                Malformed(sheetPath, number, "TRACK wants a number and a kind");
            PendingTrack t;
            t.track.number = std::stoi(words[1]);
            t.track.kindText = Upper(words[2]);
            t.track.file = files.back();
            t.track.line = number;
            t.track.fileLine = fileLines.back();
            t.file = files.size() - 1;
            if (t.track.kindText == "MODE1/2352")
                t.track.kind = TrackKind::Mode1Raw;
            else if (t.track.kindText == "MODE2/2352")
                t.track.kind = TrackKind::Mode2Raw;
            else if (t.track.kindText == "MODE1/2048") {
                t.track.kind = TrackKind::Mode1Cooked;
                t.sectorSize = kCookedSectorSize;
            } else if (t.track.kindText == "AUDIO")
                t.track.kind = TrackKind::Audio;
            else
                Malformed(sheetPath, number,
                          "track " + words[1] + " is " + words[2] +
                              ", a track kind that cannot be patched (only MODE1/2352, "
                              "MODE2/2352, MODE1/2048 and AUDIO)");
            // The type is that of the latest FILE line. MOTOROLA, WAVE, MP3 and AIFF files may
            // hold audio tracks, but a data track in one is refused.
            if (t.track.kind != TrackKind::Audio && fileTypes.back() != "BINARY")
                Malformed(sheetPath, number,
                          "data track " + words[1] + " is in a " + fileTypes.back() + " file");
            pending.push_back(std::move(t));
            continue;
        }
        if (command == "INDEX") {
            if (pending.empty())
                Malformed(sheetPath, number, "INDEX comes before any TRACK");
            if (words.size() != 3 || !IsTwoDigitNumber(words[1]))
                Malformed(sheetPath, number, "INDEX wants a number and a time");
            const int index = std::stoi(words[1]);
            const std::int64_t frames = Frames(words[2], sheetPath, number);
            // Belongs to the latest TRACK line. A repeated index replaces the earlier time;
            // indexes from 2 up have their time checked and are then dropped.
            if (index == 0)
                pending.back().index0 = frames;
            else if (index == 1)
                pending.back().index1 = frames;
            continue;
        }
        if (command == "PREGAP" || command == "POSTGAP") {
            if (pending.empty() || words.size() != 2)
                Malformed(sheetPath, number, command + " wants a TRACK before it and a time");
            Frames(words[1], sheetPath, number); // no bytes in the file: only checked
            continue;
        }
        if (command == "FLAGS") {
            if (pending.empty())
                Malformed(sheetPath, number, "FLAGS comes before any TRACK");
            continue;
        }
        Malformed(sheetPath, number, "'" + words[0] + "' is not a cue sheet command");
    }
    if (pending.empty())
        throw IoError(sheetPath, "Cannot use the cue sheet", "it names no track");
    // Has to wait for the last line: until then neither the indexes of the last track nor the ends
    // of the others are settled.
    PlaceTracks(pending, sheetPath);
    for (PendingTrack& t : pending)
        sheet.tracks.push_back(std::move(t.track));
    return sheet;
}

namespace {

/// The files a sheet's name for a file can mean, looked up in the sheet's folder: the name as
/// written when that file exists, else every file whose name differs from it only in case.
/// A Windows path ("C:\\Games\\x.bin") keeps only its last part.
std::vector<std::string> FindFile(const std::string& name, const std::filesystem::path& folder) {
    std::string relative = name;
    // Backslashes become slashes first, so that a path with subfolders written on Windows also
    // works where only "/" separates.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const bool absolute =
        relative.rfind('/', 0) == 0 || (relative.size() > 1 && relative[1] == ':');
    // "C:\Games\x.bin" becomes "x.bin", and so does "C:x.bin", as the colon counts as a separator
    // too. Joining an absolute path to the folder would otherwise discard the folder.
    if (absolute)
        relative = relative.substr(relative.find_last_of("/:") + 1);
    const std::filesystem::path wanted = folder / relative;
    std::error_code error;
    if (std::filesystem::exists(wanted, error))
        return {wanted.string()};
    // Only the last part is matched without regard to case; subfolders are taken as the sheet
    // writes them.
    const std::filesystem::path dir = wanted.parent_path();
    const std::string leaf = Upper(wanted.filename().string());
    std::vector<std::string> found;
    // With the error code, a folder that cannot be opened gives an empty loop rather than an
    // exception, and the caller reports the file as missing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (Upper(entry.path().filename().string()) == leaf)
            found.push_back(entry.path().string());
    }
    // Directory order is arbitrary: the message names them the same way every time.
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

CueSheet ReadCueSheet(const std::string& path) {
    {
        const OpenFile file(path, O_RDONLY, "Cannot read the cue sheet");
        if (file.size() > static_cast<std::int64_t>(kLongestSheet))
            throw IoError(path, "Cannot use the cue sheet", "it is too long to be a cue sheet");
    }
    CueSheet sheet = ParseCueSheet(ReadWholeFile(path, "Cannot read the cue sheet"), path);
    const std::filesystem::path sheetPath(path);
    // "game.cue" has no parent path; "." stands in because an empty path cannot be listed by
    // FindFile.
    const std::filesystem::path folder =
        sheetPath.has_parent_path() ? sheetPath.parent_path() : std::filesystem::path(".");
    for (CueTrack& track : sheet.tracks) {
        const std::vector<std::string> found = FindFile(track.file, folder);
        // The FILE line names the file: that is the line to fix.
        if (found.empty())
            Malformed(path, track.fileLine,
                      "the file \"" + track.file + "\" of track " + std::to_string(track.number) +
                          " is not in " + folder.string());
        // Picking one of two files that differ only in case could patch the wrong one.
        if (found.size() > 1) {
            std::string names;
            for (std::size_t i = 0; i < found.size(); ++i)
                names += (i == 0                  ? "\""
                          : i + 1 == found.size() ? " and \""
                                                  : ", \"") +
                         ExtractFileName(found[i]) + "\"";
            Malformed(path, track.fileLine,
                      "the file \"" + track.file + "\" of track " + std::to_string(track.number) +
                          " is not in " + folder.string() + " as written, and " + names +
                          " differ from it only in case; rename or move all but the right one, "
                          "or write its exact name in the sheet");
        }
        // From here on the name is a path that can be opened, no longer the text of the sheet.
        track.file = found.front();
    }
    return sheet;
}

// The result points into sheet.tracks, so the sheet must outlive it and its tracks must not be
// added to or removed meanwhile.
const CueTrack& DataTrack(const CueSheet& sheet) {
    const CueTrack* data = nullptr;
    for (const CueTrack& track : sheet.tracks) {
        if (track.kind == TrackKind::Audio)
            continue;
        if (data != nullptr)
            Malformed(sheet.path, track.line,
                      "a second data track; a PlayStation disc has one, before its audio");
        data = &track;
    }
    if (data == nullptr)
        throw IoError(sheet.path, "Cannot use the cue sheet", "it has no data track, only audio");
    return *data;
}

} // namespace kestrin
