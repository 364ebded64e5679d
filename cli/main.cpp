// kestrin-cli: the converter's commands without a window, over the same core.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include "app/errors.h"
#include "app/file_in_use.h"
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

/// An option given with an empty value is refused, never taken as "not given".
const std::string& RequireName(const std::optional<std::string>& value, const char* option) {
    if (value->empty())
        throw std::runtime_error(std::string(option) +
                                 " was given an empty file name; give the file to write");
    return *value;
}

int RunScanCommand(const std::string& game, const std::optional<std::string>& kstOption) {
    const std::string kst = kstOption ? RequireName(kstOption, "--kst") : std::string();
    const std::vector<InputFile> inputs = {{game, "the game file"}};
    if (kstOption)
        RefuseWritingOverInput(KstFilePath(kst), inputs);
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
    if (kstOption)
        std::cerr << "KST file written: " << WriteKstFile(kst, observer.lists, inputs) << '\n';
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
    std::optional<std::string> y1;
    std::optional<std::string> y2;
    std::optional<std::string> backup;
    std::optional<std::string> ppf;
    bool noEdc = false;
    bool force = false;
};

/// A Y value as typed, or the radio buttons' default: a number from 0 to 255. The window writes
/// the low 8 bits of any number; here a value out of range is refused, not cut.
std::string YValue(const std::optional<std::string>& typed, const char* option,
                   const std::string& fallback) {
    if (!typed)
        return fallback;
    const std::int32_t value = StrToInt(*typed);
    if (value < 0 || value > 255)
        throw std::runtime_error(std::string(option) + " " + *typed +
                                 " is outside 0 to 255 (the window would write its low 8 bits, " +
                                 std::to_string(value & 0xFF) + ")");
    return *typed;
}

void PrintPlan(const PatchPlan& plan) {
    for (const PlannedSite& site : plan.sites)
        std::cout << DescribeSite(site) << '\n';
    if (plan.sectorsFixed > 0)
        std::cout << "Sector EDC/ECC recomputed: " << plan.sectorsFixed << " sectors\n";
}

int RunApplyCommand(const ApplyOptions& options) {
    const std::string ppf = options.ppf ? RequireName(options.ppf, "--ppf") : std::string();
    const std::string backup =
        options.backup ? RequireName(options.backup, "--backup") : std::string();
    CheckGameFile(options.game);
    const std::vector<InputFile> kstInput = {{options.kst, "the KST file"}};
    if (!options.ppf)
        RefuseWritingOverInput(options.game, kstInput);

    OffsetLists lists;
    ReadKstFile(options.kst, lists);
    if (!AnyEntries(lists))
        throw IoError(options.kst, "Nothing to apply from", "it holds no patch sites");

    PatchSettings settings;
    settings.mode = options.pal ? TargetMode::Pal : TargetMode::Ntsc;
    // The defaults the radio buttons set: 48 for PAL, 0 for NTSC.
    const std::string defaultY = options.pal ? "48" : "0";
    settings.y1 = YValue(options.y1, "--y1", defaultY);
    settings.y2 = YValue(options.y2, "--y2", defaultY);
    settings.fixSectorFields = !options.noEdc;

    // Every check that needs no writing comes first: numbers, ranges, the right game.
    const PatchPlan plan = PreparePatches(options.game, lists, settings);
    const SiteCheck check = CheckSitesHoldCode(options.game, lists);
    if (!check.foreign.empty() && !options.force)
        throw std::runtime_error(DescribeForeignSites(check, ExtractFileName(options.kst)) +
                                 "\nNothing was written; --force writes anyway.");

    if (options.ppf) {
        // The game stays as it is: the patch file holds what Apply would write.
        const std::string description = std::string("Kestrin 2000 ") +
                                        (options.pal ? "NTSC to PAL: " : "PAL to NTSC: ") +
                                        ExtractFileName(options.game);
        const std::vector<std::uint8_t> blockCheck =
            plan.rawImage ? ReadPpfBlockCheck(options.game) : std::vector<std::uint8_t>{};
        WritePpfFile(ppf, MakePpf(plan.changes, description, blockCheck),
                     {{options.game, "the game file"}, kstInput[0]});
        PrintPlan(plan);
        std::cout << "PPF patch written: " << ppf << " (the game file is unchanged)\n";
        return 0;
    }

    const WriteAccess access = ProbeWriteAccess(options.game);
    if (access.state != WriteAccess::State::Free)
        throw IoError(options.game, "Cannot patch", DescribeWriteAccess(access));
    if (options.backup) {
        CliCopyObserver observer;
        const CopyResult copy = CopyFileWithProgress(options.game, backup, observer, kstInput);
        observer.Finish();
        if (copy.aborted) {
            std::cerr << "Backup is ABORTED: " << backup << " holds the first "
                      << copy.bytesCopied << " bytes; the game was not patched.\n";
            return kExitInterrupted;
        }
        std::cout << "Backup is created: " << backup << '\n';
    }
    PrintPlan(ApplyPatches(options.game, lists, settings, kstInput));
    std::cout << kPatchDoneMessage << '\n';
    return 0;
}

int RunInfoCommand(const std::string& game) {
    const GameInfo info = InspectGame(game);
    std::cout << "File: " << game << '\n';
    for (const std::string& line : DescribeGame(info))
        std::cout << line << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kestrin 2000 - The Pal <> Ntsc converter, command line"};
    app.require_subcommand(1);

    std::string scanGame;
    auto* scan = app.add_subcommand("scan", "Find the five patch sites in a PS-X exe or Bin file");
    std::optional<std::string> scanKst;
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
    applyCommand->add_flag("--force", apply.force,
                           "write even where a site does not hold the code a scan finds there "
                           "(a KST file of another game)");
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
        if (*infoCommand)
            return RunInfoCommand(infoGame);
    } catch (const std::exception& e) {
        std::cout << std::flush;
        std::cerr << "kestrin-cli: " << e.what() << '\n';
        return kExitError;
    }
    return kExitError;
}
