#include "patch/kst_file.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "base/errors.h"
#include "base/safe_file.h"
#include "scan/catalogue.h"

namespace kestrin {

namespace {

/// The kinds in the order their lines stand in a KST file: Y-POS B before Y-POS A.
constexpr std::array<SiteKind, kKindCount> kFileLineOrder = {
    SiteKind::ColourB, SiteKind::YPosB, SiteKind::YPosA, SiteKind::ColourA, SiteKind::YPosC};

const LineList& ListOf(const OffsetLists& lists, SiteKind kind) {
    return lists[static_cast<std::size_t>(kind)];
}

/// Splits a recognised line's remainder into entries, character by character: '+' ends an
/// entry and the character after it is never itself taken as a '+'; '*' ends an entry and
/// starts the next with itself; whatever is pending at the end is dropped.
void SplitEntries(std::string_view remainder, LineList& target) {
    const std::size_t length = remainder.size();
    std::string pending;
    std::size_t pos = 0; // 1-based position of the character in hand
    for (;;) {
        ++pos;
        if (remainder[pos - 1] == '+') {
            target.Add(std::move(pending));
            pending.clear();
            ++pos;
            if (pos > length)
                return;
        }
        if (remainder[pos - 1] == '*') {
            target.Add(std::move(pending));
            pending.clear();
        }
        pending += remainder[pos - 1];
        if (pos == length)
            return;
    }
}

/// The kind whose key starts `line` with at least one character after it.
bool Recognise(std::string_view line, SiteKind& kind, std::string_view& remainder) {
    for (const std::size_t keyLength : {std::size_t{17}, std::size_t{8}}) {
        if (line.size() <= keyLength)
            continue;
        for (const PatchSiteKind& info : Catalogue()) {
            if (info.kstKey.size() == keyLength && line.substr(0, keyLength) == info.kstKey) {
                kind = info.kind;
                remainder = line.substr(keyLength);
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::size_t size = text.size();
    while (start < size) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < size && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

} // namespace

std::string FileBaseName(const std::string& path) {
    // On Linux '\' and ':' are ordinary name characters: taking them as folders would write
    // the KST file somewhere else than beside the name the user chose, over an unrelated file.
    const auto separator = path.find_last_of('/');
    const std::string component =
        separator == std::string::npos ? path : path.substr(separator + 1);
    const auto dot = component.rfind('.');
    return dot == std::string::npos ? component : component.substr(0, dot);
}

std::string KstFileName(const std::string& chosenPath) {
    return FileBaseName(chosenPath) + ".kst";
}

std::string KstFilePath(const std::string& chosenPath) {
    return (std::filesystem::path(chosenPath).parent_path() / KstFileName(chosenPath)).string();
}

std::string FormatKst(const OffsetLists& lists) {
    std::string text;
    for (const SiteKind kind : kFileLineOrder) {
        const LineList& list = ListOf(lists, kind);
        if (list.Count() == 0)
            continue;
        text += KindInfo(kind).kstKey;
        for (std::size_t i = 0; i < list.Count(); ++i) {
            text += list[i];
            text += i + 1 == list.Count() ? '*' : '+';
        }
        text += "\r\n";
    }
    return text;
}

std::string WriteKstFile(const std::string& chosenPath, const OffsetLists& lists,
                         const std::vector<InputFile>& inputs) {
    const std::string path = KstFilePath(chosenPath);
    WriteFileReplacing(path, FormatKst(lists), inputs);
    return path;
}

void ParseKstText(const std::string& text, LineList& scratch, OffsetLists& lists) {
    scratch.Assign(SplitLines(text));
    for (const std::string& line : scratch.Lines()) {
        SiteKind kind{};
        std::string_view remainder;
        if (Recognise(line, kind, remainder))
            SplitEntries(remainder, lists[static_cast<std::size_t>(kind)]);
    }
}

void ReadKstFile(const std::string& path, LineList& scratch, OffsetLists& lists) {
    ParseKstText(ReadWholeFile(path, "Cannot read the KST file"), scratch, lists);
}

void ReadKstFile(const std::string& path, OffsetLists& lists) {
    LineList lines;
    ReadKstFile(path, lines, lists);
}

} // namespace kestrin
