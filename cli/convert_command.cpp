// kestrin-cli convert: scans each game, runs its start as it is and converted (cli/
// convert_check.h) and applies its hits in one step. The planning and the rules of a conversion
// are the core's (patch/convert_plan.h); this file reads the options, finds the sites with a bar
// on the terminal and prints a line per game, and a line per outcome after several.
#include <array>
#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "cli/check_report.h"
#include "cli/command.h"
#include "cli/convert_check.h"
#include "cli/json_names.h"
#include "cli/options.h"
#include "cli/terminal_progress.h"
#include "patch/convert_plan.h"
#include "scan/scan_engine.h"
#include "scan/sites_to_convert.h"

namespace kestrin {

namespace {

/// Every site of `game` as convert sees it: the catalogue's code and what an earlier conversion
/// left. Empty when Ctrl+C stopped the scan.
std::optional<OffsetLists> FindEverySite(const GameTarget& game, const std::string& name) {
    TerminalScanObserver observer("Scanning " + name, false);
    TerminalObserver<ProgressObserver> finder("Scanning " + name, true);
    std::optional<OffsetLists> found = FindSitesToConvert(game, observer, finder);
    observer.Finish();
    finder.Finish();
    // Checked after both bars are closed: whatever an interrupted scan found is dropped, so an
    // incomplete list of sites is never converted.
    if (gInterrupted)
        return std::nullopt;
    return found;
}

/// The command line's answers: its options, given before it starts, and the check's findings
/// for the game at hand; a backup copy that Ctrl+C does not cut short.
class CliConvertHost : public ConvertHost {
public:
    // The options are held by reference and must outlive the host; the settings are its own copy,
    // used for games that have no check.
    CliConvertHost(const WriteOptions& options, PatchSettings settings)
        : options_(options), settings_(std::move(settings)) {}

    /// The check made of the next game, or none.
    void Checked(const ConvertCheck* check) {
        // Call this before each ConvertSites. One host serves all games, so the last game's plan
        // and settings are cleared here, or they would show up in the next game's result. The
        // check is not copied: it must stay alive until ConvertSites has returned.
        check_ = check;
        written_.reset();
        used_.reset();
    }
    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        return ForeignSitesForced(options_.force, check, kstName);
    }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        return CopyOnTerminal(copy, false);
    }
    PatchSettings Settings(const GameTarget& game, const OffsetLists& lists,
                           std::string& note) override {
        // A check has already settled the Y values and the note, so its findings win over the
        // command line's settings. Without one, centring is tried only for --centre; otherwise the
        // settings pass through and the note stays as the caller had it.
        if (check_) {
            note = check_->note;
            used_ = check_->settings;
        } else {
            used_ = options_.centre ? CentredSettings(settings_, game, lists, note) : settings_;
        }
        return *used_;
    }
    std::string ConvertedDisplay() const override { return check_ ? check_->seen : ""; }
    // Keeps a copy of the plan, because GameJson lists its sites after the conversion is over.
    void Written(const PatchPlan& plan) override { written_ = plan; }

    /// The sites written for the game, and the settings they were written with.
    const std::optional<PatchPlan>& written() const { return written_; }
    // Set as soon as Settings is asked, so it can hold a value while written() is still empty.
    const std::optional<PatchSettings>& used() const { return used_; }

private:
    const WriteOptions& options_;
    PatchSettings settings_;
    const ConvertCheck* check_ = nullptr;
    std::optional<PatchPlan> written_;
    std::optional<PatchSettings> used_;
};

/// What became of a game, as the summary counts it and --json names it.
enum class GameOutcome : std::uint8_t {
    // The order is a contract: the values index kOutcomeKeys, the counts in Run and the lines of
    // PrintSummary. A new outcome needs an entry at the same position in both tables.
    Converted,
    Unchecked,
    Already,
    Refused,
    NotConverted,
    Failed,
    Stopped
};
// Its size also sets the length of the counts and of the summary's lines.
constexpr std::array<const char*, 7> kOutcomeKeys = {
    "converted", "converted without a check", "already", "refused", "not converted", "failed",
    "stopped"};

/// One game's run through the command, as its line and its JSON tell it.
struct GameResult {
    // Failed is the starting value, so a job refused by the planning needs only its summary, and
    // an outcome nobody set is not reported as a success.
    GameOutcome outcome = GameOutcome::Failed;
    std::string summary;
    std::optional<ConvertCheck> check;
    std::optional<PatchPlan> written;
    std::optional<PatchSettings> settings;
};

nlohmann::ordered_json GameJson(const std::string& path, const GameResult& result, bool pal) {
    nlohmann::ordered_json object;
    PutName(object, "file", path);
    object["outcome"] = kOutcomeKeys[static_cast<std::size_t>(result.outcome)];
    object["message"] = result.summary;
    object["standard"] = pal ? "PAL" : "NTSC";
    // Made an array at once, so that a game with nothing written prints an empty list and not
    // null.
    nlohmann::ordered_json sites = nlohmann::ordered_json::array();
    bool anyYPos = false;
    if (result.written) {
        for (const PlannedSite& site : result.written->sites) {
            sites.push_back({{"kind", KindKey(site.kind)}, {"offset", StrToInt(site.entry)}});
            anyYPos = anyYPos || !KindInfo(site.kind).isColour;
        }
    }
    object["y1"] = nullptr;
    object["y2"] = nullptr;
    // Y values are reported only when a site that is not a colour site was written, since only
    // then did they reach the game. A plan of colour sites alone leaves both null, even though the
    // settings hold values; otherwise a setting of "48" becomes the number 48.
    if (anyYPos && result.settings) {
        object["y1"] = ParseYValue(result.settings->y1, 1);
        object["y2"] = ParseYValue(result.settings->y2, 2);
    }
    object["sites"] = sites;
    // A null check stands for --no-check, a game that was not run, or a check that threw; the
    // three fields below are then null but still present.
    const ConvertCheck* check = result.check ? &*result.check : nullptr;
    object["original"] = check && check->original ? ReportJson(*check->original) : nullptr;
    object["converted"] = check && check->converted ? ReportJson(*check->converted) : nullptr;
    object["centring"] = check && check->centring ? CentringJson(*check->centring) : nullptr;
    return object;
}

class ConvertCommand : public Command {
public:
    explicit ConvertCommand(CLI::App& parent)
        : Command(parent, "convert",
                  "Scan each game, run its start as it is and converted, and apply its hits in "
                  "one step (executables, .bin, .iso, .cue)") {
        AddWriteOptions(app(), write_,
                        "; without it they are found and written all the same where the check "
                        "can tell, and with it a game that cannot be centred is refused",
                        "; also writes a game the check refuses or finds already in the chosen "
                        "standard");
        // Kept in a variable because --ppf below excludes it: a patch file leaves the game as it
        // is, so the parser refuses the two together.
        auto* suffix = app()
                           .add_option("--backup-suffix", request_.backupSuffix,
                                       "copy each game's data file to its name plus SUFFIX first")
                           ->type_name("SUFFIX");
        app()
            .add_flag("--ppf", request_.ppf,
                      "leave the games as they are and write NAME.ppf beside each image instead")
            ->excludes(suffix);
        app().add_flag("--overwrite", request_.overwrite,
                       "replace a backup or patch file that already exists (never a game, nor "
                       "a file that another game of this command writes)");
        app().add_flag("--no-check", noCheck_,
                       "write without running the game's start first: Y 48/48 (--pal) or 0/0 "
                       "(--ntsc) unless --y1/--y2 or --centre, and no game is refused by a check");
        // Taken as text, so that Run can pass it to NumberOption and an absent option leaves
        // limits_ as it was made.
        app()
            .add_option("--budget", budget_,
                        "instructions each run of the check may take before it is inconclusive "
                        "(default 300000000)")
            ->type_name("N");
        app().add_flag("--json", json_,
                       "print one JSON object: each game's outcome, the sites written and the "
                       "check's runs (as check --json has them), and the count of each outcome");
        app()
            .add_option("GAME", request_.games, "the games to convert")
            ->required()
            ->type_name("FILE");
        app().footer(kConvertExitStatuses);
    }

    void Validate() override { RequireStandard(app(), write_.standard); }

    // Takes the planned jobs in order, one result each. An error in one game is counted and the
    // next still runs, while a bad option value throws before the first job and ends the whole
    // command.
    int Run() override {
        if (request_.backupSuffix)
            RequireValue(request_.backupSuffix, "--backup-suffix", "suffix");
        if (budget_)
            limits_.instructionBudget = static_cast<std::uint64_t>(
                NumberOption(*budget_, "--budget", 1, 1'000'000'000'000));
        // The planning and ConvertSites read the request and the check reads write_, so the flag
        // must be in both before PlanConversion is called.
        request_.force = write_.force;
        CliConvertHost host(write_, write_.standard.Settings());
        std::array<std::size_t, kOutcomeKeys.size()> counts{};
        nlohmann::ordered_json games = nlohmann::ordered_json::array();
        for (const ConvertJob& job : PlanConversion(request_)) {
            GameResult result;
            if (!job.refusal.empty()) {
                result.summary = "failed: " + job.refusal;
            } else {
                // Turns whatever one game throws, such as the refusal for --centre, into its line.
                // A check stored before the error stays in the result and still appears in the
                // JSON.
                try {
                    ConvertOne(job, host, result);
                } catch (const std::exception& error) {
                    result.outcome = GameOutcome::Failed;
                    result.summary = std::string("failed: ") + error.what();
                }
            }
            ++counts[static_cast<std::size_t>(result.outcome)];
            // Text lines are flushed one by one so that progress shows during a long batch; JSON
            // is gathered and printed once, so standard output holds a single object.
            if (json_)
                games.push_back(GameJson(job.path, result, write_.standard.pal));
            else
                std::cout << job.path << ": " << result.summary << '\n' << std::flush;
            // Ctrl+C can also arrive after a game's last check for it. That game keeps its own
            // outcome, but gInterrupted still ends the loop before the next one.
            if (result.outcome == GameOutcome::Stopped || gInterrupted) {
                if (json_)
                    PrintJson(games, counts);
                // Goes to standard error, so the JSON on standard output stays parseable.
                std::cerr << "Stopped by Ctrl+C; the games after " << job.path
                          << " were not touched.\n";
                return kExitInterrupted;
            }
        }
        if (json_)
            PrintJson(games, counts);
        else if (request_.games.size() > 1)
            PrintSummary(counts);
        auto any = [&](GameOutcome outcome) {
            return counts[static_cast<std::size_t>(outcome)] > 0;
        };
        // The worst outcome decides the status: one failed and two refused games give kExitError,
        // one refused and one not converted give kExitConversionFails. Already and unchecked games
        // count as done, and a stopped run has returned above.
        return any(GameOutcome::Failed)         ? kExitError
               : any(GameOutcome::Refused)      ? kExitConversionFails
               : any(GameOutcome::NotConverted) ? kExitNoHits
                                                : kExitDone;
    }

private:
    /// Finds every site of one game, checks it unless told not to, and converts it at them.
    void ConvertOne(const ConvertJob& job, CliConvertHost& host, GameResult& result) {
        const std::string name = ExtractFileName(job.path);
        const std::optional<OffsetLists> lists = FindEverySite(*job.game, name);
        if (!lists) {
            result.outcome = GameOutcome::Stopped;
            result.summary = "stopped during its scan; nothing was written";
            return;
        }
        // A game that ConvertSites leaves as it is (no sites, no video-mode site) is not run.
        const bool written = AnyEntries(*lists) && (ColourSites(*lists) > 0 || request_.force);
        // Drops the previous game's check before anything can fail or skip the new one; its
        // pointer leads into a GameResult that no longer exists.
        host.Checked(nullptr);
        if (written && !noCheck_) {
            // Stored in the result before the decision is looked at, so the runs of a refused or
            // already converted game are reported too.
            result.check = CheckBeforeWriting(*job.game, *lists, write_, limits_);
            switch (result.check->decision) {
            case CheckDecision::Stopped:
                result.outcome = GameOutcome::Stopped;
                result.summary = "stopped during its check; nothing was written";
                return;
            case CheckDecision::Already:
                result.outcome = GameOutcome::Already;
                result.summary = result.check->message;
                return;
            case CheckDecision::Refused:
                result.outcome = GameOutcome::Refused;
                result.summary = result.check->message;
                return;
            case CheckDecision::Write:
                // Points into the result, which Run keeps until after ConvertSites, and which must
                // not get a new check before then.
                host.Checked(&*result.check);
                break;
            }
        }
        // Also called for a game that was not run, because ConvertSites itself decides that it
        // stays as it is and writes the summary.
        const ConvertOutcome outcome = ConvertSites(job, request_, *lists, host, result.summary);
        // Copied out now, since the host forgets both at the next game.
        result.written = host.written();
        result.settings = host.used();
        // Converted needs a conclusive check: --no-check and a run that could not tell both give
        // Unchecked. A game written with --force against a conclusive verdict still counts as
        // Converted, and its note tells of the failure.
        result.outcome = outcome == ConvertOutcome::NotConverted    ? GameOutcome::NotConverted
                         : result.check && result.check->conclusive ? GameOutcome::Converted
                                                                    : GameOutcome::Unchecked;
    }

    void PrintSummary(const std::array<std::size_t, kOutcomeKeys.size()>& counts) const {
        const std::string standard = write_.standard.pal ? "PAL" : "NTSC";
        // In GameOutcome's order. With --pal, two converted games and one already PAL print the
        // first and third lines only, as zero counts are skipped.
        const std::array<std::string, kOutcomeKeys.size()> lines = {
            "Converted and checked",
            "Converted without a check",
            "Already " + standard + ", nothing written",
            "Refused by the check, nothing written",
            "Not converted (no patch sites, or no video-mode routine)",
            "Failed",
            "Stopped"};
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (counts[i] > 0)
                std::cout << lines[i] << ": " << CountOf(counts[i], "game") << '\n';
    }

    static void PrintJson(const nlohmann::ordered_json& games,
                          const std::array<std::size_t, kOutcomeKeys.size()>& counts) {
        nlohmann::ordered_json outcomes = nlohmann::ordered_json::object();
        // Unlike the text summary this lists zero counts too, so each key is there whatever
        // happened.
        for (std::size_t i = 0; i < counts.size(); ++i)
            outcomes[kOutcomeKeys[i]] = counts[i];
        nlohmann::ordered_json object;
        object["games"] = games;
        object["outcomes"] = outcomes;
        std::cout << object.dump(2) << '\n' << std::flush;
    }

    // The parser's options write straight into these members, so they must stay at one address
    // from construction until parsing is done.
    WriteOptions write_;
    ConvertRequest request_;
    bool noCheck_ = false;
    bool json_ = false;
    std::optional<std::string> budget_;
    // Only the instruction budget is changed from the command line; the same limits then apply to
    // every game.
    emu::RunLimits limits_;
};

} // namespace

// The command lives on the heap, so handing over the pointer does not move the members that the
// options are bound to.
std::unique_ptr<Command> AddConvertCommand(CLI::App& app) {
    return std::make_unique<ConvertCommand>(app);
}

} // namespace kestrin
