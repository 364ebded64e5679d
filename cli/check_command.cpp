// kestrin-cli check: runs a game's start in the built-in PlayStation, as it is and as Kestrin's
// conversion would leave it (in memory only), and reports the display each sets.
#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/hex.h"
#include "base/shown_text.h"
#include "check/centring.h"
#include "check/game_check.h"
#include "check/picture.h"
#include "cli/check_report.h"
#include "cli/command.h"
#include "cli/json_names.h"
#include "cli/options.h"
#include "cli/terminal_progress.h"
#include "disc/game_info.h"
#include "patch/kst_file.h"
#include "patch/patch_writer.h"

namespace kestrin {

namespace {

// The most frames --picture-frame waits after the settle: five minutes of NTSC.
constexpr std::int64_t kMostPictureFrames = 18000;

void PrintReport(const std::string& title, const DisplayReport& report) {
    std::cout << title << ": " << OutcomeText(report);
    if (!report.reason.empty())
        std::cout << " (" << report.reason << ")";
    std::cout << ", " << report.instructions << " instructions, " << report.frames << " frames\n";
    if (report.display) {
        const emu::DisplaySettings& display = *report.display;
        const Placement placement = PlaceDisplay(display);
        std::cout << "  Standard: " << (display.pal() ? "PAL" : "NTSC") << ", " << display.width()
                  << " pixels wide, " << (display.interlaced() ? "interlaced" : "not interlaced")
                  << '\n'
                  << "  Display lines: " << display.firstLine() << ".." << display.lastLine()
                  << " (" << placement.lines << " lines), " << DescribePlacement(placement) << '\n';
        if (!display.enabled)
            std::cout << "  The display is off.\n";
    } else {
        std::cout << "  The game did not set a display mode.\n";
    }
    for (const emu::MissingBiosCall& call : report.missingCalls) {
        std::cout << "  BIOS call " << emu::CallName(call) << " is not provided (first from "
                  << Hex(call.caller) << ", " << CountOf(call.calls, "call") << ")\n";
    }
}

/// What the TV of its standard shows of a run's end; a run that never started shows nothing.
RgbImage TvPictureOf(const DisplayReport& report) {
    if (report.screen)
        return TvPicture(*report.screen);
    return TvPicture(emu::Screen{});
}

/// What the runs found: the game as it is, converted, and the centring values.
struct CheckRuns {
    DisplayReport original;
    DisplayReport converted;
    Centring centring;
};

class CheckCommand : public Command {
public:
    explicit CheckCommand(CLI::App& parent)
        : Command(parent, "check",
                  "Run the game's start in a built-in PlayStation, as it is and converted (in "
                  "memory only), and report the standard and display lines each sets") {
        app()
            .add_option("GAME", game_, "PS-X executable, CD image or .cue sheet")
            ->required()
            ->type_name("FILE");
        AddStandardOptions(app(), standard_, "check the conversion to PAL",
                           "check the conversion to NTSC");
        app()
            .add_option("--kst", kst_, "patch the sites of this KST file instead of Kestrin's scan")
            ->type_name("FILE");
        app()
            .add_option("--budget", budget_,
                        "instructions each run may take before it is inconclusive (default "
                        "300000000)")
            ->type_name("N");
        CLI::Option* picture =
            app()
                .add_option("--picture", picture_,
                            "write a PNG of what the TV shows: the original start's picture left, "
                            "the converted one's right, the lines a TV does not show dimmed "
                            "beyond the frame line")
                ->type_name("FILE");
        app()
            .add_option("--picture-frame", pictureFrame_,
                        "take the picture N frames after the display settled, for a start that "
                        "fades in (default 0; needs --picture)")
            ->type_name("N")
            ->needs(picture);
        app().add_flag("--json", json_,
                       "print one JSON object (file, boot_file, original, converted, "
                       "picture)");
        app().footer(
            "Without --pal or --ntsc the game's region decides (as info's \"To convert it\"). "
            "Nothing is written but --picture's PNG: the game is opened for reading only and "
            "patched "
            "in memory.\n"
            "Exit status: 0 the converted game sets the chosen standard with at least 200 lines "
            "shown (for a game without patch sites, which has nothing to convert: the game as it "
            "is); 3 it does not (the conversion fails for this game); 4 a run was inconclusive; "
            "2 usage, input or output error; 130 stopped by Ctrl+C.");
    }

    /// Returns the exit status (0 converted as asked, or already so when there is nothing to
    /// convert; 3 conversion fails; 4 inconclusive; 130 Ctrl+C). Messages go to standard error.
    int Run() override {
        emu::RunLimits limits;
        if (budget_)
            limits.instructionBudget = static_cast<std::uint64_t>(
                NumberOption(*budget_, "--budget", 1, 1'000'000'000'000));
        if (kst_)
            RequireValue(kst_, "--kst");
        if (picture_) {
            RequireValue(picture_, "--picture");
            limits.captureScreen = true;
        }
        if (pictureFrame_)
            limits.screenFramesAfterSettle = static_cast<std::uint32_t>(
                NumberOption(*pictureFrame_, "--picture-frame", 0, kMostPictureFrames));
        GameCheck game(game_);
        // Made before the runs, so that a picture that cannot be written is said at once; it
        // replaces the file only once written, and is removed when the check ends otherwise.
        std::optional<ReplacementFile> pictureFile;
        if (picture_) {
            std::vector<InputFile> inputs = GameInputs(game.target());
            if (kst_)
                inputs.push_back({*kst_, "the KST file"});
            pictureFile.emplace(*picture_, inputs);
        }
        bool pal = standard_.pal;
        if (!standard_.pal && !standard_.ntsc) {
            const std::string with = ConvertWith(InspectGame(game.target()));
            if (with.empty())
                throw std::runtime_error("the region of \"" + game_ +
                                         "\" is unknown: give --pal or --ntsc");
            pal = with == "--pal";
        }
        const std::uint8_t yDefault = pal ? 48 : 0;
        const std::int32_t y1 = standard_.YValue(1, yDefault);
        const std::int32_t y2 = standard_.YValue(2, yDefault);
        const TargetMode mode = pal ? TargetMode::Pal : TargetMode::Ntsc;

        const std::optional<std::vector<SiteHit>> found = Sites(game, mode, y1, y2);
        if (!found)
            return Stopped();
        const std::vector<SiteHit>& sites = *found;
        // Without a site the conversion writes nothing: the converted game is the original, so
        // it is neither run again nor centred, and the report says so once.
        const bool nothingToConvert = sites.empty();
        const std::optional<CheckRuns> runs = RunBoth(game, sites, mode, y1, y2, limits);
        if (!runs)
            return Stopped();
        const Verdict verdict = Judge(runs->converted, pal, nothingToConvert);
        if (pictureFile) {
            WritePng(*pictureFile,
                     SideBySide(TvPictureOf(runs->original), TvPictureOf(runs->converted)));
            pictureFile->Commit();
        }

        if (json_) {
            PrintJson(game, sites, *runs);
            return verdict.status;
        }
        std::cout << "File: " << EscapeControlBytes(game_) << '\n';
        if (game.image())
            std::cout << "Boot executable: "
                      << (game.bootFile().empty() ? "none found"
                                                  : EscapeControlBytes(game.bootFile()))
                      << '\n';
        PrintReport("Original", runs->original);
        if (nothingToConvert) {
            std::cout << "Nothing to convert: Kestrin's scan finds no patch sites in this game.\n"
                      << verdict.text << '\n';
            PrintPictureName();
            return verdict.status;
        }
        std::string how = kst_ ? "the sites of " + EscapeControlBytes(*kst_) : "Kestrin's scan";
        PrintReport("Converted to " + std::string(pal ? "PAL" : "NTSC") + " (Y " +
                        std::to_string(y1) + "/" + std::to_string(y2) + ", " +
                        CountOf(sites.size(), "site") + " from " + how + ", in memory only)",
                    runs->converted);
        std::cout << verdict.text << '\n'
                  << "Centring: " << DescribeCentring(runs->centring) << '\n';
        PrintPictureName();
        return verdict.status;
    }

private:
    void PrintPictureName() const {
        if (picture_)
            std::cout << "Picture: " << EscapeControlBytes(*picture_)
                      << " (the original left, the converted right)\n";
    }

    static int Stopped() {
        std::cerr << "Stopped by Ctrl+C.\n";
        return kExitInterrupted;
    }

    /// The sites to patch: the KST file's, checked as apply checks them, or Kestrin's scan.
    /// Empty when Ctrl+C stopped the scan.
    std::optional<std::vector<SiteHit>> Sites(GameCheck& game, TargetMode mode, std::int32_t y1,
                                              std::int32_t y2) {
        if (kst_) {
            OffsetLists lists;
            ReadKstFile(*kst_, lists);
            if (!AnyEntries(lists))
                throw IoError(*kst_, "Nothing to check from", "it holds no patch sites");
            // Apply's own refusals, so that a KST file check accepts is one apply would write:
            // sites outside the game, its data track or a sector's user data.
            PatchSettings settings;
            settings.mode = mode;
            settings.y1 = std::to_string(y1);
            settings.y2 = std::to_string(y2);
            PreparePatches(game.target(), lists, settings);
            return SitesFromLists(lists);
        }
        TerminalRunObserver scanObserver("Scanning");
        std::optional<std::vector<SiteHit>> found = game.Sites(scanObserver);
        scanObserver.Finish();
        return found;
    }

    /// The original's run, and where there are sites, the converted run and the centring.
    /// Empty when Ctrl+C stopped one.
    static std::optional<CheckRuns> RunBoth(GameCheck& game, const std::vector<SiteHit>& sites,
                                            TargetMode mode, std::int32_t y1, std::int32_t y2,
                                            const emu::RunLimits& limits) {
        CheckRuns runs;
        // The original, the converted and the centring runs differ only at the sites: they share
        // the start up to the first read of one.
        if (!sites.empty()) {
            game.ShareStartAcross(PatchesForSites(sites, mode, y1, y2));
            // The converted run goes on beside the original's where there is a core for it, and
            // the centring's first runs after it.
            game.RunAhead({PatchesForSites(sites, mode, y1, y2)}, limits);
            if (!limits.captureScreen)
                RunCentringAhead(game, sites, mode, limits);
        }
        TerminalRunObserver originalObserver("Running the original");
        runs.original = game.Run({}, limits, &originalObserver);
        originalObserver.Finish();
        if (runs.original.outcome == CheckOutcome::Stopped)
            return std::nullopt;
        runs.converted = runs.original;
        if (sites.empty())
            return runs;
        TerminalRunObserver convertedObserver("Running the converted");
        runs.converted = game.Run(PatchesForSites(sites, mode, y1, y2), limits, &convertedObserver);
        convertedObserver.Finish();
        if (runs.converted.outcome == CheckOutcome::Stopped)
            return std::nullopt;
        TerminalRunObserver centringObserver("Centring");
        emu::RunLimits centringLimits = limits;
        centringLimits.captureScreen = false;
        runs.centring = FindCentring(game, sites, mode, centringLimits, &centringObserver);
        centringObserver.Finish();
        if (gInterrupted)
            return std::nullopt;
        return runs;
    }

    void PrintJson(const GameCheck& game, const std::vector<SiteHit>& sites,
                   const CheckRuns& runs) const {
        nlohmann::ordered_json object;
        PutName(object, "file", game_);
        if (game.bootFile().empty())
            object["boot_file"] = nullptr;
        else
            PutName(object, "boot_file", game.bootFile());
        object["sites"] = sites.size();
        object["original"] = ReportJson(runs.original);
        object["converted"] = ReportJson(runs.converted);
        object["centring"] = CentringJson(runs.centring);
        if (picture_)
            PutName(object, "picture", *picture_);
        else
            object["picture"] = nullptr;
        std::cout << object.dump(2) << '\n';
    }

    std::string game_;
    StandardOptions standard_;
    std::optional<std::string> kst_;
    std::optional<std::string> budget_;
    std::optional<std::string> picture_;
    std::optional<std::string> pictureFrame_;
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> AddCheckCommand(CLI::App& app) {
    return std::make_unique<CheckCommand>(app);
}

} // namespace kestrin
