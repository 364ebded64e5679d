// kestrin-cli apply: writes the patches of a KST file into a game, or into a PPF patch of it,
// through the Apply workflow the window drives too, its questions answered by the options.
#include <iostream>

#include <CLI/CLI.hpp>

#include "base/errors.h"
#include "cli/command.h"
#include "cli/options.h"
#include "patch/apply_workflow.h"
#include "patch/kst_file.h"

namespace kestrin {

namespace {

// The parsed command line. An empty `backup` or `ppf` means the option was not given; the parser
// refuses the two together.
struct ApplyOptions {
    std::string kst;
    std::string game;
    WriteOptions write;
    std::optional<std::string> backup;
    std::optional<std::string> ppf;
    bool noEdc = false;
};

void PrintPlan(const PatchPlan& plan) {
    for (const PlannedSite& site : plan.sites)
        std::cout << DescribeSite(site) << '\n';
    if (plan.sectorsFixed > 0)
        std::cout << "Sector EDC/ECC recomputed: " << plan.sectorsFixed << " sectors\n";
}

/// The command line's answers to Apply's questions: its options, given before it starts; no
/// questions, --force for another game's sites, the copy's progress on a terminal.
class CliApplyHost : public ApplyHost {
public:
    // `options` and `lists` are kept by reference and must outlive the host. `lists` is still
    // empty at this point; Settings looks at it only once RunApply has read the KST file into it.
    CliApplyHost(const ApplyOptions& options, std::string backup, const OffsetLists& lists)
        : options_(options), backup_(std::move(backup)), lists_(lists) {}

    // There is no "no" answer here: once RefuseGameInUse returns, the game counts as writable.
    bool GameWritable(const GameTarget& game) override {
        RefuseGameInUse(game);
        return true;
    }
    bool ConfirmForeignSites(const SiteCheck& check, const std::string& kstName) override {
        return ForeignSitesForced(options_.write.force, check, kstName);
    }
    // Empty when --backup was not given.
    std::string BackupPath() override { return backup_; }
    CopyResult RunBackupCopy(const std::function<CopyResult(CopyObserver&)>& copy) override {
        return CopyOnTerminal(copy, true);
    }
    // Nobody is asked: only an aborted backup stops the patch. The partial copy is reported with
    // its size, and Run turns this case into its own exit status. Outcomes other than Aborted and
    // Created pass without a message.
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
        // Kept after the first call, so that the centring, which opens the game, is worked out
        // once and every caller gets the same values.
        if (!settings_) {
            settings_ = options_.write.standard.Settings();
            settings_->fixSectorFields = !options_.noEdc;
            // Centring comes last because it starts from the settings chosen so far and replaces
            // them; it also leaves in `centring_` the text that Done prints.
            if (options_.write.centre)
                settings_ = CentredSettings(*settings_, OpenGame(options_.game), lists_, centring_);
        }
        return *settings_;
    }
    bool SettingsFixed() const override { return true; }
    // Prints the plan first, then the centring if there was one. With --ppf the closing message
    // differs, because the game itself was not patched.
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
    // Empty until Settings is first called.
    std::optional<PatchSettings> settings_;
    std::string backup_;
    const OffsetLists& lists_;
    // Stays empty without centring, which is how Done knows to leave its line out.
    std::string centring_;
};

class ApplyCommand : public Command {
public:
    // CLI11 keeps references to the members of `options_` and fills them in while parsing, so the
    // command must stay at one address from here on.
    explicit ApplyCommand(CLI::App& parent)
        : Command(parent, "apply",
                  "Write the patches of a KST file into a game file (no questions)") {
        app()
            .add_option("KST", options_.kst, "KST file written by a scan")
            ->required()
            ->type_name("FILE");
        app()
            .add_option("GAME", options_.game, "game file or .cue sheet to patch in place")
            ->required()
            ->type_name("FILE");
        AddWriteOptions(app(), options_.write);
        auto* backup = app()
                           .add_option("--backup", options_.backup,
                                       "copy the game byte for byte to FILE before patching")
                           ->type_name("FILE");
        // Excludes --backup because the game file is not changed in this mode, so there is nothing
        // to save a copy of.
        app()
            .add_option("--ppf", options_.ppf,
                        "leave the game as it is and write a PPF 3.0 patch (with undo data) "
                        "holding what Apply would write")
            ->type_name("FILE")
            ->excludes(backup);
        app().add_flag("--no-edc", options_.noEdc,
                       "in a raw CD image, leave the sectors' EDC/ECC fields as they are");
        app().footer(kExitStatuses);
    }

    void Validate() override { RequireStandard(app(), options_.write.standard); }

    int Run() override {
        // Both values go through RequireValue before RunApply starts, so a complaint about either
        // comes before the workflow has touched a file. An option not given becomes an empty
        // string.
        const std::string ppf = options_.ppf ? RequireValue(options_.ppf, "--ppf") : std::string();
        const std::string backup =
            options_.backup ? RequireValue(options_.backup, "--backup") : std::string();
        // Declared before the host, which refers to it, and so destroyed after it. The host and
        // RunApply must get the same object, or centring would work from empty lists.
        OffsetLists lists;
        CliApplyHost host(options_, backup, lists);
        LineList kstLines;
        const ApplyResult result =
            RunApply({options_.kst, options_.game, ppf}, host, lists, kstLines);
        // An aborted backup counts as an interruption only if nothing was written; every other
        // normal return is a success.
        return result.backup == BackupOutcome::Aborted && !result.written ? kExitInterrupted
                                                                          : kExitDone;
    }

private:
    ApplyOptions options_;
};

} // namespace

// The caller owns the command and must keep it alive through parsing and Run, as the parser writes
// into its members.
std::unique_ptr<Command> AddApplyCommand(CLI::App& app) {
    return std::make_unique<ApplyCommand>(app);
}

} // namespace kestrin
