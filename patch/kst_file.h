#pragma once

#include <string>

#include "base/line_list.h"
#include "base/safe_file.h"
#include "scan/catalogue.h"

namespace kestrin {

/// The last component of `path` without its extension. The last component follows the last
/// '/', the only folder separator ("x:y.bin" gives "x:y", "a\\b.bin" gives "a\\b"); the
/// extension runs from its last '.' to its end. ".kst" gives "".
std::string FileBaseName(const std::string& path);

/// The name the writer gives the KST file for a chosen path: FileBaseName + ".kst".
std::string KstFileName(const std::string& chosenPath);

/// The full path the writer writes for a chosen path: KstFileName in the chosen path's folder.
std::string KstFilePath(const std::string& chosenPath);

/// Writes one line per non-empty offset list, in file line order (colour pattern b, y-pos b,
/// y-pos a, colour pattern a, y-pos c): key, entries joined by '+', '*', CR LF. The file goes
/// into the chosen path's folder under KstFileName(chosenPath), replacing any file there; it is
/// written beside it first and renamed into place, so an existing file is never lost and a
/// half-written one never left. A KST file that would replace one of `inputs` (the scanned game)
/// is refused before anything is written. Returns the full path written. Throws IoError.
std::string WriteKstFile(const std::string& chosenPath, const OffsetLists& lists,
                         const std::vector<InputFile>& inputs);

/// The KST file's content as WriteKstFile writes it.
std::string FormatKst(const OffsetLists& lists);

/// Loads the file's lines into `scratch` (CR LF, LF or CR end a line) and appends the entries of
/// every recognised line to its kind's list. Throws IoError when the file cannot be read.
void ReadKstFile(const std::string& path, LineList& scratch, OffsetLists& lists);

/// ReadKstFile for callers that have no use for the file's lines.
void ReadKstFile(const std::string& path, OffsetLists& lists);

/// ReadKstFile on a file's content already in memory.
void ParseKstText(const std::string& text, LineList& scratch, OffsetLists& lists);

} // namespace kestrin
