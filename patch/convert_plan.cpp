/*
 * Plans and runs the conversion of the games in one command. PlanConversion opens them and settles
 * one output for each, storing a failure as the job's refusal so that the remaining games can
 * still go ahead. ConvertSites then takes one unrefused job, whose `game` it uses without a test,
 * gets the settings from the ConvertHost and writes through ApplySites. ConvertApplyHost answers
 * that workflow from values already decided and passes real questions on to the ConvertHost.
 * ReadyToWrite guards existing outputs: ConvertSites calls it before a patch file is written,
 * BackupPath when the workflow asks for a backup.
 */
#include "patch/convert_plan.h"

#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "base/errors.h"
#include "base/safe_file.h"
#include "base/shown_text.h"
#include "patch/apply_workflow.h"

namespace kestrin {

namespace {

/// "colour pattern B: 1, Y-POS B: 2"
std::string SitesByKind(const PatchPlan& plan) {
    // The map sorts by SiteKind, so the text follows the enum's order, and a kind without sites is
    // left out.
    std::map<SiteKind, int> counts;
    for (const PlannedSite& site : plan.sites)
        ++counts[site.kind];
    std::string text;
    for (const auto& [kind, count] : counts)
        text += (text.empty() ? "" : ", ") + std::string(KindInfo(kind).name) + ": " +
                std::to_string(count);
    return text;
}

/// A conversion's answers to Apply's questions: the settings worked out for the game, its
/// backup decided once every site is checked (ReadyToWrite), no last question.
class ConvertApplyHost : public ApplyHost {
public:
    ConvertApplyHost(const ConvertJob& job, const ConvertRequest& request, ConvertHost& host,
                     PatchSettings settings)
        : job_(job), request_(request), host_(host), settings_(std::move(settings)) {}

    // This never answers false: a game in use stops the conversion only through what
    // RefuseGameInUse throws.
    bool GameWritable(const GameTarget& game) override {
        RefuseGameInUse(game);
        return true;
    }
    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        return host_.ConfirmForeignSites(check, kstName);
    }
    // An empty path means that no copy is to be made, either because none was asked for or because
    // the existing file already serves. The note is set here as a side effect, so BackupNote has
    // its text only after ApplySites has asked for the path.
    std::string BackupPath() override {
        if (!request_.backupSuffix)
            return {};
        if (!ReadyToWrite(job_, request_)) {
            backupNote_ = ", backup " + job_.output + " (already held these bytes)";
            return {};
        }
        backupNote_ = ", backup " + job_.output;
        return job_.output;
    }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        return host_.RunBackupCopy(copy);
    }
    bool ConfirmPatch(const std::string&, BackupOutcome, const CopyResult&) override {
        return true;
    }
    PatchSettings Settings() override { return settings_; }
    bool SettingsFixed() const override { return true; }
    void Done(const PatchPlan&) override {}
    /// What became of the backup, for the game's line.
    const std::string& BackupNote() const { return backupNote_; }

private:
    // These three are borrowed and must outlive the host object, which ConvertSites ensures by
    // keeping it local to one call.
    const ConvertJob& job_;
    const ConvertRequest& request_;
    ConvertHost& host_;
    PatchSettings settings_;
    std::string backupNote_;
};

} // namespace

std::size_t ColourSites(const OffsetLists& lists) {
    return lists[static_cast<std::size_t>(SiteKind::ColourA)].Count() +
           lists[static_cast<std::size_t>(SiteKind::ColourB)].Count();
}

std::string FileIdentity(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    struct stat status {};
    // stat follows symbolic links, so a link and its target give the same device and inode. The
    // prefixes "inode " and "path " keep the two forms of identity from ever being equal.
    if (::stat(path.c_str(), &status) == 0)
        return "inode " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return "path " + (error ? absolute : canonical).string();
}

// Works in two passes, because an output can be checked only once the inputs of all the games are
// known, including those of games named later in the command.
std::vector<ConvertJob> PlanConversion(const ConvertRequest& request) {
    std::vector<ConvertJob> jobs;
    std::vector<InputFile> inputs;
    for (const std::string& path : request.games) {
        ConvertJob job{path, std::nullopt, {}, {}};
        try {
            job.game = OpenGame(path);
            // "the game file" of one game is "a game file of this command" to the others.
            for (InputFile input : GameInputs(*job.game)) {
                if (input.role.starts_with("the "))
                    input.role = "a " + input.role.substr(4);
                inputs.push_back({std::move(input.path), input.role + " of this command"});
            }
        } catch (const std::exception& error) {
            job.refusal = error.what();
            // A game that could not be opened still counts as an input, so that no other game's
            // output may replace it.
            inputs.push_back({path, "a game of this command"});
        }
        jobs.push_back(std::move(job));
    }
    std::map<std::string, std::string> claimed; // output identity -> the game that writes it
    for (ConvertJob& job : jobs) {
        if (!job.game)
            continue;
        if (request.backupSuffix) {
            // The name is built from the data file, not from the path chosen: for a cue sheet
            // naming "x.bin", the suffix ".bak" gives "x.bin.bak".
            job.output = job.game->file + *request.backupSuffix;
        } else if (request.ppf) {
            const std::filesystem::path data(job.game->file);
            // The extension is replaced, so "a.bin" and "a.img" in one folder both lead to
            // "a.ppf"; `claimed` catches that.
            job.output = (data.parent_path() / (data.stem().string() + ".ppf")).string();
        }
        if (job.output.empty())
            continue;
        try {
            RefuseWritingOverInput(job.output, inputs);
            // emplace leaves an existing entry alone, so the first game keeps the output and
            // `other` names it in the refusal of the later one.
            const auto [other, fresh] = claimed.emplace(FileIdentity(job.output), job.path);
            if (!fresh)
                throw IoError(job.output, "Cannot write",
                              std::string("the ") + (request.ppf ? "patch" : "backup") + " of \"" +
                                  other->second +
                                  "\" goes there too in this command; convert the two games "
                                  "one at a time, or rename one. Nothing was written");
        } catch (const std::exception& error) {
            // The job keeps its open `game` here, so `refusal`, not `game`, tells whether it may
            // go ahead.
            job.refusal = error.what();
        }
    }
    return jobs;
}

bool ReadyToWrite(const ConvertJob& job, const ConvertRequest& request) {
    struct stat existing {};
    // lstat looks at the name itself, so even a symbolic link that leads nowhere counts as an
    // existing file.
    if (request.overwrite || ::lstat(job.output.c_str(), &existing) != 0)
        return true;
    if (request.backupSuffix) {
        if (SameContent(job.game->file, job.output))
            return false;
        throw IoError(job.output, "Cannot write the backup",
                      "a file of that name exists and does not hold the game's present bytes (an "
                      "older backup?); move it away, or give --overwrite to replace it. Nothing "
                      "was written");
    }
    throw IoError(job.output, "Cannot write the patch",
                  "a file of that name exists (another patch?); move it away, or give "
                  "--overwrite to replace it. Nothing was written");
}

ConvertOutcome ConvertSites(const ConvertJob& job, const ConvertRequest& request,
                            const OffsetLists& lists, ConvertHost& host, std::string& summary) {
    const GameTarget& game = *job.game;
    if (!AnyEntries(lists)) {
        summary = "no patch sites";
        return ConvertOutcome::NotConverted;
    }
    const std::size_t colourSites = ColourSites(lists);
    const std::string noVideoMode =
        "the video mode could not be changed (no video-mode routine found)";
    if (colourSites == 0 && !request.force) {
        // There are no colour sites at this point, so the sum over all the lists is the number of
        // Y-POS sites.
        std::size_t yPosSites = 0;
        for (const LineList& list : lists)
            yPosSites += list.Count();
        summary = noVideoMode + "; nothing was written (--force writes its " +
                  CountOf(yPosSites, "Y-POS site") + ")";
        return ConvertOutcome::NotConverted;
    }
    std::string note;
    const PatchSettings settings = host.Settings(game, lists, note);
    if (!note.empty())
        note = "; " + note;
    const std::string target = settings.mode == TargetMode::Pal ? "PAL" : "NTSC";
    // A forced game without colour sites has its Y-POS sites written and still counts as
    // NotConverted, since its video mode stays.
    const ConvertOutcome outcome =
        colourSites > 0 ? ConvertOutcome::Converted : ConvertOutcome::NotConverted;
    // What the host saw the converted start set follows "converted to PAL"; where the video
    // mode stays, it goes with the notes.
    const std::string seen = host.ConvertedDisplay();
    const bool seenInResult = colourSites > 0 && !seen.empty() && !request.ppf;
    if (!seen.empty() && !seenInResult)
        note = "; the patched start sets " + seen + note;
    const std::string result =
        colourSites > 0 ? "converted to " + target + (seenInResult ? ": " + seen : std::string())
                        : noVideoMode + "; Y-POS sites";
    const std::string kstName = "the scan of " + ExtractFileName(job.path);
    if (request.ppf) {
        // Every site is checked before an existing patch file is even looked at.
        PreparePatches(game, lists, settings);
        // For a patch file this returns true or throws, so its result is not needed.
        ReadyToWrite(job, request);
        ConvertApplyHost applyHost(job, request, host, settings);
        const ApplyResult written =
            ApplySites(game, lists, kstName, applyHost, GameInputs(game), job.output);
        host.Written(written.plan);
        summary = "PPF " + (colourSites > 0 ? "to " + target : result) + " written to " +
                  job.output + ", " + CountOf(written.plan.sites.size(), "site") + " (" +
                  SitesByKind(written.plan) + "); the image is unchanged" + note;
        return outcome;
    }
    RefuseGameInUse(game);
    // The game is the file being written here, so it is left out of the inputs: ApplyPatches
    // refuses a game file that is also an input.
    ConvertApplyHost applyHost(job, request, host, settings);
    const ApplyResult applied =
        ApplySites(game, lists, kstName, applyHost, InputsBesideTheGame(game));
    const PatchPlan& written = applied.plan;
    host.Written(written);
    summary = result + (seenInResult ? "; " : ", ") + CountOf(written.sites.size(), "site") +
              " written (" + SitesByKind(written) + ")" +
              (written.sectorsFixed > 0
                   ? ", " + std::to_string(written.sectorsFixed) + " sectors' EDC/ECC recomputed"
                   : std::string()) +
              applyHost.BackupNote() + note;
    return outcome;
}

} // namespace kestrin
