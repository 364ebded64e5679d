// kestrin-cli: the converter's commands without a window, over the same core.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/errors.h"
#include "app/file_in_use.h"
#include "app/line_list.h"
#include "app/safe_file.h"
#include "cli/terminal_progress.h"
#include "patch/backup_copy.h"
#include "patch/game_info.h"
#include "patch/kst_file.h"
#include "patch/patch_writer.h"
#include "patch/ppf.h"
#include "scan/scan_engine.h"
#include "scan/scan_report.h"

using namespace kestrin;

namespace {

constexpr int kExitHits = 0;
constexpr int kExitNoHits = 1;
constexpr int kExitError = 2;
constexpr int kExitInterrupted = 130;

std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int) {
    gInterrupted = true;
}

/// Prints each hit as the window's log would, and shows progress on a terminal.
class CliScanObserver : public ScanObserver {
public:
    OffsetLists lists;

    void ScanOpened(std::int64_t fileSize) override { progress_.SetMaximum(fileSize); }
    void HitFound(SiteKind kind, std::int32_t offset) override {
        progress_.Finish();
        std::cout << HitLine(kind, offset) << '\n';
        lists[static_cast<std::size_t>(kind)].Add(std::to_string(offset));
    }
    void BlockRead(std::int64_t bytesReadSoFar) override { progress_.SetPosition(bytesReadSoFar); }
    bool AbortRequested() override { return gInterrupted; }
    void Finish() { progress_.Finish(); }

private:
    TerminalProgress progress_{"Scanning"};
};

int RunScanCommand(const std::string& game, const std::string& kst) {
    std::cout << ScanningLine(game) << "\n\n" << std::flush;
    CliScanObserver observer;
    const auto started = std::chrono::steady_clock::now();
    const ScanResult result = ScanFile(game, observer);
    observer.Finish();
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
    if (!kst.empty())
        std::cerr << "KST file written: " << WriteKstFile(kst, observer.lists) << '\n';
    return kExitHits;
}

/// Shows the backup copy's progress on a terminal; Ctrl+C aborts it.
class CliCopyObserver : public CopyObserver {
public:
    void CopyStarted(std::int64_t sourceSize) override { progress_.SetMaximum(sourceSize); }
    void BlockCopied(std::int64_t bytesReadSoFar) override {
        progress_.SetPosition(bytesReadSoFar);
    }
    bool AbortRequested() override { return gInterrupted; }
    void Finish() { progress_.Finish(); }

private:
    TerminalProgress progress_{"Copying"};
};

struct ApplyOptions {
    std::string kst;
    std::string game;
    bool pal = false;
    bool ntsc = false;
    std::string y1;
    std::string y2;
    std::string backup;
    std::string ppf;
    bool noEdc = false;
};

int RunApplyCommand(const ApplyOptions& options) {
    CheckGameFile(options.game);
    if (IsFileInUse(options.game))
        throw IoError(options.game, "Cannot patch",
                      "it is in use; close it in the other program and try again");
    LineList scratch;
    OffsetLists lists;
    ReadKstFile(options.kst, scratch, lists);
    if (!AnyEntries(lists))
        throw IoError(options.kst, "Nothing to apply from", "it holds no patch sites");

    PatchSettings settings;
    settings.mode = options.pal ? TargetMode::Pal : TargetMode::Ntsc;
    // The defaults the radio buttons set: 48 for PAL, 0 for NTSC.
    const std::string defaultY = options.pal ? "48" : "0";
    settings.y1 = options.y1.empty() ? defaultY : options.y1;
    settings.y2 = options.y2.empty() ? defaultY : options.y2;
    settings.fixSectorFields = !options.noEdc;

    if (!options.ppf.empty()) {
        // The game stays as it is: the patch file holds what Apply would write.
        const PatchPlan plan = PreparePatches(options.game, lists, settings);
        const std::string description = std::string("Kestrin 2000 ") +
                                        (options.pal ? "NTSC to PAL: " : "PAL to NTSC: ") +
                                        ExtractFileName(options.game);
        WritePpfFile(options.ppf, plan.changes, description);
        for (const PlannedSite& site : plan.sites)
            std::cout << DescribeSite(site) << '\n';
        if (plan.sectorsFixed > 0)
            std::cout << "Sector EDC/ECC recomputed: " << plan.sectorsFixed << " sectors\n";
        std::cout << "PPF patch written: " << options.ppf << " (the game file is unchanged)\n";
        return 0;
    }

    if (!options.backup.empty()) {
        CliCopyObserver observer;
        const CopyResult copy = CopyFileWithProgress(options.game, options.backup, observer);
        observer.Finish();
        if (copy.aborted) {
            std::cerr << "Backup is ABORTED: " << options.backup << " holds the first "
                      << copy.bytesCopied << " bytes; the game was not patched.\n";
            return kExitInterrupted;
        }
        std::cout << "Backup is created: " << options.backup << '\n';
    }
    const PatchPlan plan = ApplyPatches(options.game, lists, settings);
    for (const PlannedSite& site : plan.sites)
        std::cout << DescribeSite(site) << '\n';
    if (plan.sectorsFixed > 0)
        std::cout << "Sector EDC/ECC recomputed: " << plan.sectorsFixed << " sectors\n";
    std::cout << kPatchDoneMessage << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kestrin 2000 - The Pal <> Ntsc converter, command line"};
    app.require_subcommand(1);

    std::string scanGame;
    auto* scan = app.add_subcommand("scan", "Find the five patch sites in a PS-X exe or Bin file");
    std::string scanKst;
    scan->add_option("GAME", scanGame, "PS-X executable or raw CD image")->required();
    scan->add_option("--kst", scanKst,
                     "After a scan with hits, save them as a KST file; its name is FILE's name "
                     "without extension, plus .kst, in FILE's folder");

    ApplyOptions apply;
    auto* applyCommand = app.add_subcommand(
        "apply", "Write the patches of a KST file into a game file (no questions)");
    applyCommand->add_option("KST", apply.kst, "KST file written by a scan")->required();
    applyCommand->add_option("GAME", apply.game, "game file to patch in place")->required();
    auto* pal = applyCommand->add_flag("--pal", apply.pal, "make the game answer PAL");
    auto* ntsc = applyCommand->add_flag("--ntsc", apply.ntsc, "make the game answer NTSC");
    pal->excludes(ntsc);
    applyCommand->add_option("--y1", apply.y1,
                             "first Y value (default 48 with --pal, 0 with --ntsc)");
    applyCommand->add_option("--y2", apply.y2,
                             "second Y value (default 48 with --pal, 0 with --ntsc)");
    auto* backupOption = applyCommand->add_option(
        "--backup", apply.backup, "copy the game byte for byte to FILE before patching");

    applyCommand
        ->add_option("--ppf", apply.ppf,
                     "leave the game as it is and write a PPF 3.0 patch (with undo data) "
                     "holding what Apply would write")
        ->excludes(backupOption);
    applyCommand->add_flag("--no-edc", apply.noEdc,
                           "in a raw CD image, leave the sectors' EDC/ECC fields as they are");

    std::string infoGame;
    auto* infoCommand = app.add_subcommand(
        "info", "Tell what a game file is: executable or image, boot file, region");
    infoCommand->add_option("GAME", infoGame, "PS-X executable or CD image")->required();

    try {
        app.parse(argc, argv);
        if (*applyCommand && !apply.pal && !apply.ntsc)
            throw CLI::ValidationError("apply", "one of --pal or --ntsc is required");
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return e.get_exit_code() == 0 ? code : kExitError;
    }

    std::signal(SIGINT, OnInterrupt);
    try {
        if (*scan)
            return RunScanCommand(scanGame, scanKst);
        if (*applyCommand)
            return RunApplyCommand(apply);
        if (*infoCommand) {
            std::cout << "File: " << infoGame << '\n';
            for (const std::string& line : DescribeGame(InspectGame(infoGame)))
                std::cout << line << '\n';
            return 0;
        }
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "kestrin-cli: " << e.what() << '\n';
        return kExitError;
    }
    return kExitError;
}
