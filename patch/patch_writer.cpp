#include "patch/patch_writer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/errors.h"

namespace kestrin {

std::vector<PlannedSite> PlanPatches(const OffsetLists& lists, const PatchSettings& settings,
                                     std::int64_t targetSize, const std::string& targetName) {
    const bool anyYPos = lists[static_cast<std::size_t>(SiteKind::YPosA)].Count() > 0 ||
                         lists[static_cast<std::size_t>(SiteKind::YPosB)].Count() > 0 ||
                         lists[static_cast<std::size_t>(SiteKind::YPosC)].Count() > 0;
    std::int32_t y1 = 0;
    std::int32_t y2 = 0;
    std::vector<PlannedSite> sites;
    for (const PatchSiteKind& info : Catalogue()) {
        // The Y values are converted once, after the colour pattern B sites.
        if (info.kind == SiteKind::YPosA && anyYPos) {
            y1 = StrToInt(settings.y1);
            y2 = StrToInt(settings.y2);
        }
        const LineList& list = lists[static_cast<std::size_t>(info.kind)];
        for (const std::string& entry : list.Lines()) {
            const std::int64_t position = std::int64_t{StrToInt(entry)} + info.patchOffset;
            if (position < 0 || position + info.patchLength > targetSize) {
                throw SiteOutOfRangeError(
                    "The " + std::string(info.name) + " site " + entry + " lies outside \"" +
                    targetName + "\" (" + std::to_string(targetSize) +
                    " bytes): its patch would cover bytes " + std::to_string(position) + " to " +
                    std::to_string(position + info.patchLength - 1) + ". Nothing was written.");
            }
            sites.push_back({info.kind, entry, position, MakePatch(info.kind, settings.mode, y1, y2)});
        }
    }
    return sites;
}

std::vector<PlannedSite> ApplyPatches(const std::string& target, const OffsetLists& lists,
                                      const PatchSettings& settings) {
    bool anySite = false;
    for (const LineList& list : lists)
        anySite = anySite || list.Count() > 0;
    if (!anySite)
        return {};

    // Opened as an existing file only: the game file is never created, emptied or shortened.
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw IoError(target, "Cannot open", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw IoError(target, "Cannot read the size of", errno);
    if (!S_ISREG(info.st_mode))
        throw IoError(target, "Cannot patch", "it is not a regular file");

    const std::vector<PlannedSite> sites =
        PlanPatches(lists, settings, info.st_size, ExtractFileName(target));
    for (const PlannedSite& site : sites) {
        const auto length = static_cast<std::size_t>(site.patch.length);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t count =
                ::pwrite(fd, site.patch.bytes.data() + done, length - done,
                         static_cast<off_t>(site.position + static_cast<std::int64_t>(done)));
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw IoError(target, "Cannot write", errno);
            }
            done += static_cast<std::size_t>(count);
        }
    }
    if (::fsync(fd) != 0)
        throw IoError(target, "Cannot write", errno);
    return sites;
}

std::string DescribeSite(const PlannedSite& site) {
    std::string text = std::string(KindInfo(site.kind).name) + " " + site.entry + ":";
    for (int i = 0; i < site.patch.length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", site.patch.bytes[static_cast<std::size_t>(i)]);
        text += hex;
    }
    return text + " at " + std::to_string(site.position);
}

} // namespace kestrin
