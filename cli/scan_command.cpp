// kestrin-cli scan: finds the five patch sites in a game and saves them as a KST file.
#include <chrono>
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/shown_text.h"
#include "cli/command.h"
#include "cli/json_names.h"
#include "cli/options.h"
#include "cli/terminal_progress.h"
#include "disc/game_target.h"
#include "patch/kst_file.h"
#include "scan/scan_engine.h"
#include "scan/scan_report.h"

namespace kestrin {

namespace {

// Run checks the file names, scans with an observer that collects the hits, then finishes in log
// lines or, with --json, in FinishJson. Both ways build the KST file from the observer's lists.
class ScanCommand : public Command {
public:
    explicit ScanCommand(CLI::App& parent)
        : Command(parent, "scan", "Find the five patch sites in a PS-X exe or Bin file") {
        app()
            .add_option("GAME", game_, "PS-X executable, CD image or .cue sheet")
            ->required()
            ->type_name("FILE");
        app()
            .add_option("--kst", kst_,
                        "After a scan with hits, save them as a KST file; its name is FILE's "
                        "name without extension, plus .kst, in FILE's folder")
            ->type_name("FILE");
        app().add_flag(
            "--json", json_,
            "print one JSON object (file, size, aborted, hits) instead of the log lines");
        app().footer(kExitStatuses);
    }

    int Run() override {
        // An empty --kst, or one that would overwrite a file of the game, is refused before the
        // scan, so that the user does not wait for a result that cannot be saved.
        const std::string kst = kst_ ? RequireValue(kst_, "--kst") : std::string();
        const GameTarget game = OpenGame(game_);
        const std::vector<InputFile> inputs = GameInputs(game);
        if (kst_)
            RefuseWritingOverInput(KstFilePath(kst), inputs);
        // Flushed so that the line is on the screen before the bar starts on standard error, which
        // is not held back by this stream's buffer.
        if (!json_)
            std::cout << ScanningLine(game_) << "\n\n" << std::flush;
        // With --json the observer prints no hits, since standard output must then carry the JSON
        // object alone. It still collects them.
        TerminalScanObserver observer("Scanning", !json_);
        // A steady clock keeps the duration right even if the system time is changed during the
        // scan.
        const auto started = std::chrono::steady_clock::now();
        const ScanResult result = ScanGame(game, observer);
        // The bar's line has to be cleared before anything else is printed.
        observer.Finish();
        if (json_)
            return FinishJson(game, result, observer, kst, inputs);
        // An aborted scan returns before the KST file is written, even if it had already found
        // hits.
        if (result.aborted) {
            std::cout << '\n' << kScanAbortedLine << '\n';
            return kExitInterrupted;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
        // The arguments are seconds, minutes, hours. For 3725 seconds they are 5 (3725 % 60), 2
        // (62 % 60) and 1 (3725 / 3600).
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
        if (kst_)
            std::cerr << "KST file written: " << WriteKstFile(kst, observer.lists, inputs) << '\n';
        return kExitDone;
    }

private:
    /// With --json: the KST file is written before the result is printed, and the result is
    /// printed even when the KST file cannot be written: neither costs the other.
    int FinishJson(const GameTarget& game, const ScanResult& result,
                   const TerminalScanObserver& observer, const std::string& kst,
                   const std::vector<InputFile>& inputs) {
        std::string kstWritten;
        std::exception_ptr kstError;
        // The same conditions as without --json: an aborted scan or one without hits writes no KST
        // file.
        if (kst_ && !result.aborted && AnyEntries(observer.lists)) {
            try {
                kstWritten = WriteKstFile(kst, observer.lists, inputs);
            } catch (const std::exception&) {
                // Kept for later instead of ending the method, so that PrintJson still runs.
                kstError = std::current_exception();
            }
        }
        // Printed before the exit status is decided, so aborted scans and scans without hits give
        // a JSON object too.
        PrintJson(game, result.aborted, observer.hits);
        // Rethrown as the original exception, so RunAtEdge prints its message and returns
        // kExitError.
        if (kstError)
            std::rethrow_exception(kstError);
        if (result.aborted)
            return kExitInterrupted;
        if (!AnyEntries(observer.lists)) {
            std::cerr << kNoHitMessage << '\n';
            return kExitNoHits;
        }
        // This goes to standard error, which leaves the JSON on standard output parseable.
        if (kst_)
            std::cerr << "KST file written: " << kstWritten << '\n';
        return kExitDone;
    }

    /// The scan as one JSON object: file, size, aborted, and the hits in report order.
    void PrintJson(const GameTarget& game, bool aborted,
                   const std::vector<std::pair<SiteKind, std::int32_t>>& hits) const {
        // Made an array explicitly, so that a scan without hits prints [] and not null.
        nlohmann::ordered_json hitList = nlohmann::ordered_json::array();
        for (const auto& [kind, offset] : hits)
            hitList.push_back(
                {{"kind", KindKey(kind)}, {"offset", offset}, {"label", HitLine(kind, offset)}});
        // The ordered type prints keys as inserted: file, size, aborted, hits.
        nlohmann::ordered_json object;
        PutName(object, "file", game_);
        object["size"] = game.end - game.begin;
        object["aborted"] = aborted;
        object["hits"] = hitList;
        std::cout << object.dump(2) << '\n';
    }

    std::string game_;
    std::optional<std::string> kst_;
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> AddScanCommand(CLI::App& app) {
    return std::make_unique<ScanCommand>(app);
}

} // namespace kestrin
