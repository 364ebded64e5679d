// kestrin-cli convert: scans each game and applies its hits in one step. The planning and the
// rules of a conversion are the core's (patch/convert_plan.h); this file reads the options,
// finds the sites with a bar on the terminal and prints a line per game.
#include <iostream>

#include <CLI/CLI.hpp>

#include "base/errors.h"
#include "cli/command.h"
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
    if (gInterrupted)
        return std::nullopt;
    return found;
}

/// The command line's answers: its options, given before it starts; a backup copy that Ctrl+C
/// does not cut short.
class CliConvertHost : public ConvertHost {
public:
    CliConvertHost(const WriteOptions& options, PatchSettings settings)
        : options_(options), settings_(std::move(settings)) {}

    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        return ForeignSitesForced(options_.force, check, kstName);
    }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        return CopyOnTerminal(copy, false);
    }
    PatchSettings Settings(const GameTarget& game, const OffsetLists& lists,
                           std::string& note) override {
        return options_.centre ? CentredSettings(settings_, game, lists, note) : settings_;
    }

private:
    const WriteOptions& options_;
    PatchSettings settings_;
};

class ConvertCommand : public Command {
public:
    explicit ConvertCommand(CLI::App& parent)
        : Command(parent, "convert",
                  "Scan each game and apply its hits in one step (executables, .bin, .iso, "
                  ".cue)") {
        AddWriteOptions(app(), write_);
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
        app()
            .add_option("GAME", request_.games, "the games to convert")
            ->required()
            ->type_name("FILE");
        app().footer(kExitStatuses);
    }

    void Validate() override { RequireStandard(app(), write_.standard); }

    int Run() override {
        if (request_.backupSuffix)
            RequireValue(request_.backupSuffix, "--backup-suffix", "suffix");
        request_.force = write_.force;
        CliConvertHost host(write_, write_.standard.Settings());
        bool anyFailed = false;
        bool anyNotConverted = false;
        for (const ConvertJob& job : PlanConversion(request_)) {
            std::string summary;
            ConvertOutcome outcome = ConvertOutcome::Failed;
            if (!job.refusal.empty()) {
                summary = "failed: " + job.refusal;
            } else {
                try {
                    outcome = ConvertOne(job, host, summary);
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
        return anyFailed ? kExitError : anyNotConverted ? kExitNoHits : kExitDone;
    }

private:
    /// Finds every site of one game and converts it at them; returns its summary.
    ConvertOutcome ConvertOne(const ConvertJob& job, ConvertHost& host, std::string& summary) {
        const std::optional<OffsetLists> lists =
            FindEverySite(*job.game, ExtractFileName(job.path));
        if (!lists) {
            summary = "stopped during its scan; nothing was written";
            return ConvertOutcome::Stopped;
        }
        return ConvertSites(job, request_, *lists, host, summary);
    }

    WriteOptions write_;
    ConvertRequest request_;
};

} // namespace

std::unique_ptr<Command> AddConvertCommand(CLI::App& app) {
    return std::make_unique<ConvertCommand>(app);
}

} // namespace kestrin
