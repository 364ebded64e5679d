// kestrin-cli: the converter's commands without a window, over the same core.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/file_in_use.h"
#include "base/safe_file.h"
#include "base/shown_text.h"
#include "base/version.h"
#include "check/centring.h"
#include "cli/check_command.h"
#include "cli/interrupt.h"
#include "cli/json_names.h"
#include "cli/terminal_progress.h"
#include "disc/game_info.h"
#include "disc/game_target.h"
#include "patch/apply_workflow.h"
#include "patch/backup_copy.h"
#include "patch/kst_file.h"
#include "patch/patch_writer.h"
#include "patch/ppf.h"
#include "scan/scan_engine.h"
#include "scan/scan_report.h"
#include "scan/sites_to_convert.h"

using namespace kestrin;

namespace {

constexpr int kExitHits = 0;
constexpr int kExitNoHits = 1;

/// Shows an operation's progress on a terminal (standard error, only when it is one); Ctrl+C
/// aborts it where `abortable`. The one progress observer of the command line, for the scan and
/// for the copy.
template <class Observer> class TerminalObserver : public Observer {
public:
    TerminalObserver(std::string label, bool abortable)
        : progress_(std::move(label)), abortable_(abortable) {}
    void Started(std::int64_t size) override { progress_.SetMaximum(size); }
    void Progressed(std::int64_t bytesSoFar) override { progress_.SetPosition(bytesSoFar); }
    bool AbortRequested() override { return abortable_ && gInterrupted; }
    void Finish() { progress_.Finish(); }

protected:
    TerminalProgress progress_;

private:
    bool abortable_;
};

/// Collects the hits and prints each as the window's log would when asked to.
class CliScanObserver : public TerminalObserver<ScanObserver> {
public:
    CliScanObserver(std::string label, bool printHits)
        : TerminalObserver(std::move(label), true), printHits_(printHits) {}
    OffsetLists lists;
    std::vector<std::pair<SiteKind, std::int32_t>> hits; ///< in report order

    void HitFound(SiteKind kind, std::int32_t offset) override {
        hits.emplace_back(kind, offset);
        if (printHits_) {
            progress_.Finish();
            std::cout << HitLine(kind, offset) << '\n';
        }
        lists[static_cast<std::size_t>(kind)].Add(std::to_string(offset));
    }

private:
    bool printHits_;
};

/// The backup copy's progress; Ctrl+C aborts it where `abortable`.
class CliCopyObserver : public TerminalObserver<ProgressObserver> {
public:
    explicit CliCopyObserver(bool abortable) : TerminalObserver("Copying", abortable) {}
};

/// An option given with an empty value is refused, never taken as "not given".
const std::string& RequireValue(const std::optional<std::string>& value, const char* option,
                                const char* what = "file name") {
    if (value->empty())
        throw std::runtime_error(std::string(option) + " was given an empty " + what +
                                 "; give the " + what + " to use");
    return *value;
}

// ---- scan ---------------------------------------------------------------------------------

struct ScanCommandOptions {
    std::string game;
    std::optional<std::string> kst;
    bool json = false;
};

/// The KST key without its colon: "colour pattern b".
std::string KindKey(SiteKind kind) {
    const std::string_view key = KindInfo(kind).kstKey;
    return std::string(key.substr(0, key.size() - 1));
}

/// The scan as one JSON object: file, size, aborted, and the hits in report order.
void PrintScanJson(const ScanCommandOptions& options, const GameTarget& game, bool aborted,
                   const std::vector<std::pair<SiteKind, std::int32_t>>& hits) {
    nlohmann::ordered_json hitList = nlohmann::ordered_json::array();
    for (const auto& [kind, offset] : hits)
        hitList.push_back(
            {{"kind", KindKey(kind)}, {"offset", offset}, {"label", HitLine(kind, offset)}});
    nlohmann::ordered_json object;
    PutName(object, "file", options.game);
    object["size"] = game.end - game.begin;
    object["aborted"] = aborted;
    object["hits"] = hitList;
    std::cout << object.dump(2) << '\n';
}

int RunScanCommand(const ScanCommandOptions& options) {
    const std::string kst = options.kst ? RequireValue(options.kst, "--kst") : std::string();
    const GameTarget game = OpenGame(options.game);
    const std::vector<InputFile> inputs = GameInputs(game);
    if (options.kst)
        RefuseWritingOverInput(KstFilePath(kst), inputs);
    if (!options.json)
        std::cout << ScanningLine(options.game) << "\n\n" << std::flush;
    CliScanObserver observer("Scanning", !options.json);
    const auto started = std::chrono::steady_clock::now();
    const ScanResult result = ScanGame(game, observer);
    observer.Finish();
    if (options.json) {
        // The KST file is written before the result is printed, and the result is printed even
        // when the KST file cannot be written: neither costs the other.
        std::string kstWritten;
        std::exception_ptr kstError;
        if (options.kst && !result.aborted && AnyEntries(observer.lists)) {
            try {
                kstWritten = WriteKstFile(kst, observer.lists, inputs);
            } catch (const std::exception&) {
                kstError = std::current_exception();
            }
        }
        PrintScanJson(options, game, result.aborted, observer.hits);
        if (kstError)
            std::rethrow_exception(kstError);
        if (result.aborted)
            return kExitInterrupted;
        if (!AnyEntries(observer.lists)) {
            std::cerr << kNoHitMessage << '\n';
            return kExitNoHits;
        }
        if (options.kst)
            std::cerr << "KST file written: " << kstWritten << '\n';
        return kExitHits;
    }
    if (result.aborted) {
        std::cout << '\n' << kScanAbortedLine << '\n';
        return kExitInterrupted;
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    std::cout << '\n'
              << kScanFinishedLine << "\n\n"
              << DurationLine(static_cast<std::int32_t>(elapsed % 60),
                              static_cast<std::int32_t>(elapsed / 60 % 60),
                              static_cast<std::int32_t>(elapsed / 3600))
              << '\n'
              << std::flush;
    if (!AnyEntries(observer.lists)) {
        std::cerr << kNoHitMessage << '\n';
        return kExitNoHits;
    }
    if (options.kst)
        std::cerr << "KST file written: " << WriteKstFile(kst, observer.lists, inputs) << '\n';
    return kExitHits;
}

// ---- apply and convert: what they share -----------------------------------------------------

struct ModeOptions {
    bool pal = false;
    bool ntsc = false;
    std::optional<std::string> y1;
    std::optional<std::string> y2;
    bool centre = false;
    bool force = false;
};

/// A Y value as typed, or the radio buttons' default: a number from 0 to 255, checked as the
/// window checks its boxes.
std::string YValue(const std::optional<std::string>& typed, const char* option, int which,
                   const std::string& fallback) {
    if (!typed)
        return fallback;
    try {
        ParseYValue(*typed, which);
    } catch (const YValueError& error) {
        std::string text = std::string(option) + " " + (typed->empty() ? "\"\"" : *typed) + " is " +
                           error.problem();
        if (error.problem() == kYValueOutOfRange)
            text += " (refused, never cut to its low 8 bits, " +
                    std::to_string(StrToInt(*typed) & 0xFF) + ")";
        else
            text += " ('" + *typed + "' is not a valid integer value)";
        throw std::runtime_error(text);
    }
    return *typed;
}

PatchSettings SettingsFrom(const ModeOptions& options) {
    PatchSettings settings;
    settings.mode = options.pal ? TargetMode::Pal : TargetMode::Ntsc;
    // The defaults the radio buttons set: 48 for PAL, 0 for NTSC.
    const std::string defaultY = options.pal ? "48" : "0";
    settings.y1 = YValue(options.y1, "--y1", 1, defaultY);
    settings.y2 = YValue(options.y2, "--y2", 2, defaultY);
    return settings;
}

/// Stops a run of the game's start on Ctrl+C.
class InterruptibleRun : public emu::RunObserver {
public:
    bool StopRequested() override { return gInterrupted; }
};

/// With --centre: the settings with the Y values that centre the picture of the game at `path`
/// converted at `lists`' sites, found by running its start; `note` tells where the picture now
/// sits. A game without Y-POS sites keeps the settings as they are (its note says why); a game
/// whose start gives no conclusive run is refused, never given values silently.
PatchSettings CentredSettings(PatchSettings settings, const GameTarget& target,
                              const OffsetLists& lists, std::string& note) {
    const std::string& path = target.picked;
    const std::vector<SiteHit> sites = SitesFromLists(lists);
    const bool anyYPos = std::any_of(sites.begin(), sites.end(), [](const SiteHit& site) {
        return !KindInfo(site.kind).isColour;
    });
    if (!anyYPos) {
        note = "no Y-POS site, so the picture's position cannot be changed";
        return settings;
    }
    const GameCheck game(target);
    InterruptibleRun run;
    const Centring centring = FindCentring(game, sites, settings.mode, emu::RunLimits{}, &run);
    if (gInterrupted)
        throw std::runtime_error("--centre was stopped by Ctrl+C; nothing was written");
    if (!centring.found || centring.source != CentringSource::Run || !centring.display)
        throw std::runtime_error(
            "--centre cannot centre \"" + path + "\": " + centring.note +
            ". Nothing was written; give --y1 and --y2 (kestrin-cli check shows what they do)");
    settings.y1 = std::to_string(centring.y1);
    settings.y2 = std::to_string(centring.y2);
    const emu::DisplaySettings& display = *centring.display;
    note = "Y " + settings.y1 + "/" + settings.y2 + " written: the picture now sits at lines " +
           std::to_string(display.firstLine()) + ".." + std::to_string(display.lastLine()) + " (" +
           DescribePlacement(PlaceDisplay(display)) + ")";
    if (!centring.note.empty())
        note += "; " + centring.note;
    return settings;
}

void RefuseGameInUse(const GameTarget& game) {
    const WriteAccess access = ProbeWriteAccess(game.file);
    if (access.state != WriteAccess::State::Free)
        throw IoError(game.file, "Cannot patch", DescribeWriteAccess(access));
}

void PrintPlan(const PatchPlan& plan) {
    for (const PlannedSite& site : plan.sites)
        std::cout << DescribeSite(site) << '\n';
    if (plan.sectorsFixed > 0)
        std::cout << "Sector EDC/ECC recomputed: " << plan.sectorsFixed << " sectors\n";
}

// ---- apply --------------------------------------------------------------------------------

struct ApplyOptions {
    std::string kst;
    std::string game;
    ModeOptions mode;
    std::optional<std::string> backup;
    std::optional<std::string> ppf;
    bool noEdc = false;
};

/// The command line's answers to Apply's questions: its options, given before it starts.
/// What apply and convert answer alike: no questions, --force for another game's sites, the
/// copy's progress on a terminal.
class CommandLineHost : public ApplyHost {
public:
    CommandLineHost(bool force, bool copyAbortable)
        : force_(force), copyAbortable_(copyAbortable) {}

    bool GameWritable(const GameTarget& game) override {
        RefuseGameInUse(game);
        return true;
    }
    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        if (!force_)
            throw std::runtime_error(DescribeForeignSites(check, kstName) +
                                     "\nNothing was written; --force writes anyway.");
        return true;
    }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        CliCopyObserver observer(copyAbortable_);
        const CopyResult result = copy(observer);
        observer.Finish();
        return result;
    }
    bool SettingsFixed() const override { return true; }

private:
    bool force_;
    bool copyAbortable_;
};

class CliApplyHost : public CommandLineHost {
public:
    CliApplyHost(const ApplyOptions& options, std::string backup, const OffsetLists& lists)
        : CommandLineHost(options.mode.force, true), options_(options), backup_(std::move(backup)),
          lists_(lists) {}

    std::string BackupPath() override { return backup_; }
    bool ConfirmPatch(const std::string&, BackupOutcome backup, const CopyResult& copy) override {
        if (backup == BackupOutcome::Aborted) {
            std::cerr << "Backup is ABORTED: " << backup_ << " holds the first " << copy.bytesCopied
                      << " bytes; the game was not patched.\n";
            return false;
        }
        if (backup == BackupOutcome::Created)
            std::cout << "Backup is created: " << backup_ << '\n';
        return true;
    }
    /// Worked out when first asked, after the KST file is read: a bad Y value is reported after
    /// a missing file.
    PatchSettings Settings() override {
        if (!settings_) {
            settings_ = SettingsFrom(options_.mode);
            settings_->fixSectorFields = !options_.noEdc;
            if (options_.mode.centre)
                settings_ = CentredSettings(*settings_, OpenGame(options_.game), lists_, centring_);
        }
        return *settings_;
    }
    void Done(const PatchPlan& written) override {
        PrintPlan(written);
        if (!centring_.empty())
            std::cout << "Centred: " << centring_ << '\n';
        if (options_.ppf)
            std::cout << "PPF patch written: " << *options_.ppf
                      << " (the game file is unchanged)\n";
        else
            std::cout << kPatchDoneMessage << '\n';
    }

private:
    const ApplyOptions& options_;
    std::optional<PatchSettings> settings_;
    std::string backup_;
    const OffsetLists& lists_;
    std::string centring_;
};

int RunApplyCommand(const ApplyOptions& options) {
    const std::string ppf = options.ppf ? RequireValue(options.ppf, "--ppf") : std::string();
    const std::string backup =
        options.backup ? RequireValue(options.backup, "--backup") : std::string();
    OffsetLists lists;
    CliApplyHost host(options, backup, lists);
    LineList kstLines;
    const ApplyResult result = RunApply({options.kst, options.game, ppf}, host, lists, kstLines);
    return result.backup == BackupOutcome::Aborted && !result.written ? kExitInterrupted : 0;
}

// ---- convert ------------------------------------------------------------------------------

struct ConvertOptions {
    ModeOptions mode;
    std::optional<std::string> backupSuffix;
    bool ppf = false;
    bool overwrite = false;
    std::vector<std::string> games;
};

enum class ConvertOutcome { Converted, NotConverted, Failed, Stopped };

/// "colour pattern B: 1, Y-POS B: 2"
std::string SitesByKind(const PatchPlan& plan) {
    std::map<SiteKind, int> counts;
    for (const PlannedSite& site : plan.sites)
        ++counts[site.kind];
    std::string text;
    for (const auto& [kind, count] : counts)
        text += (text.empty() ? "" : ", ") + std::string(KindInfo(kind).name) + ": " +
                std::to_string(count);
    return text;
}

std::size_t ColourSites(const OffsetLists& lists) {
    return lists[static_cast<std::size_t>(SiteKind::ColourA)].Count() +
           lists[static_cast<std::size_t>(SiteKind::ColourB)].Count();
}

/// One game of a conversion and the file it writes beside it, worked out for the whole command
/// before anything is written.
struct ConvertJob {
    std::string path;
    std::optional<GameTarget> game;
    std::string refusal; ///< why this game is not converted at all, when it is not
    std::string output;  ///< the backup or the patch file; empty when there is none
};

/// What names a file: its device and inode where it exists, its full path where it does not.
std::string FileIdentity(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return "inode " + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return "path " + (error ? absolute : canonical).string();
}

/// Every game opened, and every output checked against every file the command reads (all the
/// games, their sheets and data files) and against the other outputs: no conversion writes its
/// backup or patch over another game, or over a file another game of the command writes.
std::vector<ConvertJob> PlanConversion(const ConvertOptions& options) {
    std::vector<ConvertJob> jobs;
    std::vector<InputFile> inputs;
    for (const std::string& path : options.games) {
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
            inputs.push_back({path, "a game of this command"});
        }
        jobs.push_back(std::move(job));
    }
    std::map<std::string, std::string> claimed; // output identity -> the game that writes it
    for (ConvertJob& job : jobs) {
        if (!job.game)
            continue;
        if (options.backupSuffix) {
            job.output = job.game->file + *options.backupSuffix;
        } else if (options.ppf) {
            const std::filesystem::path data(job.game->file);
            job.output = (data.parent_path() / (data.stem().string() + ".ppf")).string();
        }
        if (job.output.empty())
            continue;
        try {
            RefuseWritingOverInput(job.output, inputs);
            const auto [other, fresh] = claimed.emplace(FileIdentity(job.output), job.path);
            if (!fresh)
                throw IoError(job.output, "Cannot write",
                              std::string("the ") + (options.ppf ? "patch" : "backup") + " of \"" +
                                  other->second +
                                  "\" goes there too in this command; convert the two games "
                                  "one at a time, or rename one. Nothing was written");
        } catch (const std::exception& error) {
            job.refusal = error.what();
        }
    }
    return jobs;
}

/// An existing file at a backup's or a patch's name is only replaced with --overwrite; an
/// existing backup that already holds the game's bytes is kept and serves as the backup.
/// Returns true when a new backup is to be made.
bool ReadyToWrite(const ConvertJob& job, const ConvertOptions& options) {
    struct stat existing {};
    if (options.overwrite || ::lstat(job.output.c_str(), &existing) != 0)
        return true;
    if (options.backupSuffix) {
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

/// convert's answers: the settings worked out for the game, its backup decided once every site
/// is checked (ReadyToWrite), a backup copy that Ctrl+C does not cut short (the game is written
/// whole or not at all), no last question.
class ConvertHost : public CommandLineHost {
public:
    ConvertHost(const ConvertJob& job, const ConvertOptions& options, PatchSettings settings)
        : CommandLineHost(options.mode.force, false), job_(job), options_(options),
          settings_(std::move(settings)) {}
    std::string BackupPath() override {
        if (!options_.backupSuffix)
            return {};
        if (!ReadyToWrite(job_, options_)) {
            backupNote_ = ", backup " + job_.output + " (already held these bytes)";
            return {};
        }
        backupNote_ = ", backup " + job_.output;
        return job_.output;
    }
    bool ConfirmPatch(const std::string&, BackupOutcome, const CopyResult&) override {
        return true;
    }
    PatchSettings Settings() override { return settings_; }
    void Done(const PatchPlan&) override {}
    /// What became of the backup, for the game's line.
    const std::string& BackupNote() const { return backupNote_; }

private:
    const ConvertJob& job_;
    const ConvertOptions& options_;
    PatchSettings settings_;
    std::string backupNote_;
};

/// Scans one game, for the catalogue's code and for what an earlier conversion left, and
/// applies its sites through apply's own workflow, with every check it makes; returns its
/// summary.
ConvertOutcome ConvertOne(const ConvertJob& job, const ConvertOptions& options,
                          PatchSettings settings, std::string& summary) {
    const GameTarget& game = *job.game;
    const std::string name = ExtractFileName(job.path);
    CliScanObserver observer("Scanning " + name, false);
    TerminalObserver<ProgressObserver> finder("Scanning " + name, true);
    std::optional<OffsetLists> found = FindSitesToConvert(game, observer, finder);
    observer.Finish();
    finder.Finish();
    if (!found) {
        summary = "stopped during its scan; nothing was written";
        return ConvertOutcome::Stopped;
    }
    OffsetLists lists = std::move(*found);
    if (!AnyEntries(lists)) {
        summary = "no patch sites";
        return ConvertOutcome::NotConverted;
    }
    const std::size_t colourSites = ColourSites(lists);
    const std::string target = options.mode.pal ? "PAL" : "NTSC";
    const std::string noVideoMode =
        "the video mode could not be changed (no video-mode routine found)";
    if (colourSites == 0 && !options.mode.force) {
        std::size_t yPosSites = 0;
        for (const LineList& list : lists)
            yPosSites += list.Count();
        summary = noVideoMode + "; nothing was written (--force writes its " +
                  CountOf(yPosSites, "Y-POS site") + ")";
        return ConvertOutcome::NotConverted;
    }
    std::string centred;
    if (options.mode.centre)
        settings = CentredSettings(settings, game, lists, centred);
    if (!centred.empty())
        centred = "; " + centred;
    const ConvertOutcome outcome =
        colourSites > 0 ? ConvertOutcome::Converted : ConvertOutcome::NotConverted;
    const std::string result =
        colourSites > 0 ? "converted to " + target : noVideoMode + "; Y-POS sites";
    const std::string kstName = "the scan of " + ExtractFileName(job.path);
    if (options.ppf) {
        // Every site is checked before an existing patch file is even looked at.
        PreparePatches(game, lists, settings);
        ReadyToWrite(job, options);
        ConvertHost host(job, options, settings);
        const ApplyResult written =
            ApplySites(game, lists, kstName, host, GameInputs(game), job.output);
        summary = "PPF " + (colourSites > 0 ? "to " + target : result) + " written to " +
                  job.output + ", " + CountOf(written.plan.sites.size(), "site") + " (" +
                  SitesByKind(written.plan) + "); the image is unchanged" + centred;
        return outcome;
    }
    RefuseGameInUse(game);
    ConvertHost host(job, options, settings);
    const ApplyResult applied = ApplySites(game, lists, kstName, host, InputsBesideTheGame(game));
    const PatchPlan& written = applied.plan;
    summary = result + ", " + CountOf(written.sites.size(), "site") + " written (" +
              SitesByKind(written) + ")" +
              (written.sectorsFixed > 0
                   ? ", " + std::to_string(written.sectorsFixed) + " sectors' EDC/ECC recomputed"
                   : std::string()) +
              host.BackupNote() + centred;
    return outcome;
}

int RunConvertCommand(const ConvertOptions& options) {
    if (options.backupSuffix)
        RequireValue(options.backupSuffix, "--backup-suffix", "suffix");
    const PatchSettings settings = SettingsFrom(options.mode);
    bool anyFailed = false;
    bool anyNotConverted = false;
    for (const ConvertJob& job : PlanConversion(options)) {
        std::string summary;
        ConvertOutcome outcome = ConvertOutcome::Failed;
        if (!job.refusal.empty()) {
            summary = "failed: " + job.refusal;
        } else {
            try {
                outcome = ConvertOne(job, options, settings, summary);
            } catch (const std::exception& error) {
                summary = std::string("failed: ") + error.what();
            }
        }
        std::cout << job.path << ": " << summary << '\n' << std::flush;
        anyFailed = anyFailed || outcome == ConvertOutcome::Failed;
        anyNotConverted = anyNotConverted || outcome == ConvertOutcome::NotConverted;
        if (outcome == ConvertOutcome::Stopped || gInterrupted) {
            std::cerr << "Stopped by Ctrl+C; the games after " << job.path
                      << " were not touched.\n";
            return kExitInterrupted;
        }
    }
    return anyFailed ? kExitError : anyNotConverted ? kExitNoHits : kExitHits;
}

// ---- info ---------------------------------------------------------------------------------

/// A text field, or null where the game has none.
nlohmann::ordered_json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

int RunInfoCommand(const std::string& game, bool json) {
    const GameInfo info = InspectGame(game);
    if (json) {
        nlohmann::ordered_json object;
        PutName(object, "file", game);
        object["kind"] = info.kind;
        object["sector_format"] = OrNull(info.sectorFormat);
        if (info.bootExecutable.empty())
            object["boot_file"] = nullptr;
        else
            PutName(object, "boot_file", info.bootExecutable);
        object["serial"] = OrNull(Serial(info));
        object["region"] = RegionName(EffectiveRegion(info));
        object["exe_region_text"] = OrNull(info.exeRegionText);
        object["licence_region"] = info.licenceRegion
                                       ? nlohmann::ordered_json(RegionName(*info.licenceRegion))
                                       : nlohmann::ordered_json(nullptr);
        object["regions_disagree"] = RegionsDisagree(info);
        object["convert_with"] = OrNull(ConvertWith(info));
        if (info.dataBegin > 0)
            object["data_begins_at"] = info.dataBegin;
        if (info.bytesBeyondLastSector > 0)
            object["bytes_beyond_last_sector"] = info.bytesBeyondLastSector;
        std::cout << object.dump(2) << '\n';
        return 0;
    }
    std::cout << "File: " << EscapeControlBytes(game) << '\n';
    for (const std::string& line : DescribeGame(info))
        std::cout << line << '\n';
    return 0;
}

// ---- the command line ---------------------------------------------------------------------

/// A required file argument (or several, for a list).
template <class Target>
void AddFileArgument(CLI::App& command, const char* name, Target& target, const char* help) {
    command.add_option(name, target, help)->required()->type_name("FILE");
}

void AddModeOptions(CLI::App& command, ModeOptions& mode) {
    auto* pal = command.add_flag("--pal", mode.pal, "make the game answer PAL");
    auto* ntsc = command.add_flag("--ntsc", mode.ntsc, "make the game answer NTSC");
    pal->excludes(ntsc);
    auto* y1 = command
                   .add_option("--y1", mode.y1,
                               "first Y value, 0 to 255 (default 48 with --pal, 0 with --ntsc)")
                   ->type_name("N");
    auto* y2 = command
                   .add_option("--y2", mode.y2,
                               "second Y value, 0 to 255 (default 48 with --pal, 0 with --ntsc)")
                   ->type_name("N");
    command
        .add_flag("--centre", mode.centre,
                  "write the Y values that centre the picture in the new standard, found by "
                  "running the game's start (kestrin-cli check shows them)")
        ->excludes(y1)
        ->excludes(y2);
    command.add_flag("--force", mode.force,
                     "write even where a site does not hold the code a scan finds there "
                     "(a KST file of another game); a site in a CD sector's sync, header or "
                     "correction fields is refused all the same");
}

CLI::App* AddScanCommand(CLI::App& app, ScanCommandOptions& options) {
    auto* command =
        app.add_subcommand("scan", "Find the five patch sites in a PS-X exe or Bin file");
    AddFileArgument(*command, "GAME", options.game, "PS-X executable, CD image or .cue sheet");
    command
        ->add_option("--kst", options.kst,
                     "After a scan with hits, save them as a KST file; its name is FILE's name "
                     "without extension, plus .kst, in FILE's folder")
        ->type_name("FILE");
    command->add_flag("--json", options.json,
                      "print one JSON object (file, size, aborted, hits) instead of the log lines");
    return command;
}

CLI::App* AddApplyCommand(CLI::App& app, ApplyOptions& options) {
    auto* command = app.add_subcommand(
        "apply", "Write the patches of a KST file into a game file (no questions)");
    AddFileArgument(*command, "KST", options.kst, "KST file written by a scan");
    AddFileArgument(*command, "GAME", options.game, "game file or .cue sheet to patch in place");
    AddModeOptions(*command, options.mode);
    auto* backup = command
                       ->add_option("--backup", options.backup,
                                    "copy the game byte for byte to FILE before patching")
                       ->type_name("FILE");
    command
        ->add_option("--ppf", options.ppf,
                     "leave the game as it is and write a PPF 3.0 patch (with undo data) "
                     "holding what Apply would write")
        ->type_name("FILE")
        ->excludes(backup);
    command->add_flag("--no-edc", options.noEdc,
                      "in a raw CD image, leave the sectors' EDC/ECC fields as they are");
    return command;
}

CLI::App* AddConvertCommand(CLI::App& app, ConvertOptions& options) {
    auto* command = app.add_subcommand(
        "convert", "Scan each game and apply its hits in one step (executables, .bin, .iso, .cue)");
    AddModeOptions(*command, options.mode);
    auto* suffix = command
                       ->add_option("--backup-suffix", options.backupSuffix,
                                    "copy each game's data file to its name plus SUFFIX first")
                       ->type_name("SUFFIX");
    command
        ->add_flag("--ppf", options.ppf,
                   "leave the games as they are and write NAME.ppf beside each image instead")
        ->excludes(suffix);
    command->add_flag("--overwrite", options.overwrite,
                      "replace a backup or patch file that already exists (never a game, nor "
                      "a file that another game of this command writes)");
    AddFileArgument(*command, "GAME", options.games, "the games to convert");
    return command;
}

struct InfoOptions {
    std::string game;
    bool json = false;
};

CLI::App* AddInfoCommand(CLI::App& app, InfoOptions& options) {
    auto* command = app.add_subcommand(
        "info", "Tell what a game file is: executable or image, boot file, region");
    AddFileArgument(*command, "GAME", options.game, "PS-X executable, CD image or .cue sheet");
    command->add_flag("--json", options.json, "print the same as one JSON object");
    return command;
}

constexpr const char* kExitStatuses =
    "Exit status: 0 done (scan: hits found; convert: every game converted); 1 scan found no "
    "patch sites, or convert met a game without any or could not change its video mode; 2 usage, "
    "input or output error (the "
    "message names the file); 130 stopped by Ctrl+C.";

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kestrin 2000 - The Pal <> Ntsc converter, command line"};
    app.set_version_flag("--version", VersionText());
    app.footer(kExitStatuses);
    app.require_subcommand(1);
    ScanCommandOptions scan;
    ApplyOptions apply;
    ConvertOptions convert;
    InfoOptions info;
    auto* scanCommand = AddScanCommand(app, scan);
    auto* applyCommand = AddApplyCommand(app, apply);
    auto* convertCommand = AddConvertCommand(app, convert);
    auto* infoCommand = AddInfoCommand(app, info);
    CheckCommand check(app);
    for (CLI::App* command : {scanCommand, applyCommand, convertCommand, infoCommand})
        command->footer(kExitStatuses);

    try {
        app.parse(argc, argv);
        for (const auto& [command, mode] :
             {std::pair{applyCommand, &apply.mode}, std::pair{convertCommand, &convert.mode}})
            if (*command && !mode->pal && !mode->ntsc)
                throw CLI::ValidationError(command->get_name(),
                                           "one of --pal or --ntsc is required");
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return e.get_exit_code() == 0 ? code : kExitError;
    }

    CatchInterrupt();
    try {
        if (check.Chosen())
            return check.Run();
        if (*scanCommand)
            return RunScanCommand(scan);
        if (*applyCommand)
            return RunApplyCommand(apply);
        if (*convertCommand)
            return RunConvertCommand(convert);
        if (*infoCommand)
            return RunInfoCommand(info.game, info.json);
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "kestrin-cli: " << e.what() << '\n';
        return kExitError;
    }
    return kExitError;
}
