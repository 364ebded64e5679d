// Times, on the same 512 MB file and in one run:
//  - the window's scan path (offscreen, dialogs answered in advance) against kestrin-cli scan;
//  - the window's backup copy and kestrin-cli apply --backup against cp (followed by sync of
//    the copy, since the backup is flushed to disk before the patch question comes).
// Usage: bench_window_paths [FOLDER] [MEGABYTES]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QDir>

#include "gui/main_window.h"

using namespace kestrin;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void MakeGame(const std::string& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(512);
    std::vector<std::uint64_t> block(1 << 17); // 1 MB
    for (std::size_t m = 0; m < megabytes; ++m) {
        for (auto& word : block)
            word = random();
        const auto pattern = Catalogue()[m % kKindCount].pattern;
        std::memcpy(reinterpret_cast<char*>(block.data()) + 4096, pattern.data(), pattern.size());
        out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : QDir::tempPath().toStdString();
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
    const std::string game = folder + "/kestrin-bench-game.bin";
    MakeGame(game, megabytes);
    const std::string cli =
        QCoreApplication::applicationDirPath().toStdString() + "/../kestrin-cli";

    MainWindow form;
    form.show();
    Prompts::StartScript();
    std::vector<double> window, command;
    auto windowScan = [&] {
        Prompts::SetNextFileName(QString::fromStdString(game));
        Prompts::SetNextAnswer(Answer::No);
        const auto started = Clock::now();
        form.OnSearchClicked();
        window.push_back(Seconds(started));
    };
    auto cliScan = [&] {
        const auto started = Clock::now();
        const std::string run = "'" + cli + "' scan '" + game + "' > /dev/null";
        if (std::system(run.c_str()) != 0)
            std::fprintf(stderr, "kestrin-cli failed\n");
        command.push_back(Seconds(started));
    };
    // Both read from the page cache (the file was just written); each goes first in half the
    // rounds, and the medians of many short runs keep the noise of this machine out.
    for (int round = 0; round < 21; ++round) {
        if (round % 2 == 0) {
            windowScan();
            cliScan();
        } else {
            cliScan();
            windowScan();
        }
    }
    const double w = Median(window), c = Median(command);
    std::printf("scan of %zu MB: window path %.3f s, kestrin-cli %.3f s, ratio %.2f\n", megabytes,
                w, c, w / c);

    const std::string copy = folder + "/kestrin-bench-copy.bin";
    // One site near the start: the command line refuses a KST file without sites, and one
    // five-byte write costs nothing beside the copy.
    const std::string kst = folder + "/kestrin-bench.kst";
    if (std::FILE* f = std::fopen(kst.c_str(), "wb")) {
        std::fputs("y-pos b:100*\r\n", f);
        std::fclose(f);
    }
    std::vector<double> windowCopy, cliCopy, cpCopy, cpSyncCopy;
    // Every copy starts from the same state: no copy on disk, nothing dirty waiting to be written.
    auto timed = [&](const std::string& command) {
        std::remove(copy.c_str());
        ::sync();
        const auto started = Clock::now();
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
        return Seconds(started);
    };
    auto windowCopyOnce = [&] {
        std::remove(copy.c_str());
        ::sync();
        const auto started = Clock::now();
        form.MakeBackupCopy(game, copy);
        return Seconds(started);
    };
    const std::string cliCommand = "'" + cli + "' apply '" + kst + "' '" + game +
                                   "' --pal --force --backup '" + copy + "' > /dev/null";
    const std::string cpCommand = "cp '" + game + "' '" + copy + "'";
    const std::string cpSyncCommand = cpCommand + " && sync '" + copy + "'";
    // Every order of the four once: a copy that follows another can be slowed by what the
    // file system still does for the one before, and so each pays for that equally often.
    std::array<int, 4> order = {0, 1, 2, 3};
    do {
        for (int contender : order) {
            switch (contender) {
            case 0:
                windowCopy.push_back(windowCopyOnce());
                break;
            case 1:
                cliCopy.push_back(timed(cliCommand));
                break;
            case 2:
                cpCopy.push_back(timed(cpCommand));
                break;
            case 3:
                cpSyncCopy.push_back(timed(cpSyncCommand));
                break;
            }
        }
    } while (std::next_permutation(order.begin(), order.end()));
    const double cpTime = Median(cpCopy), cpSync = Median(cpSyncCopy);
    std::printf("backup of %zu MB: window %.3f s, kestrin-cli apply --backup %.3f s, cp %.3f s, "
                "cp + sync %.3f s\n",
                megabytes, Median(windowCopy), Median(cliCopy), cpTime, cpSync);
    std::printf("ratios to cp + sync: window %.2f, kestrin-cli %.2f\n", Median(windowCopy) / cpSync,
                Median(cliCopy) / cpSync);
    std::remove(copy.c_str());
    std::remove(kst.c_str());
    std::remove(game.c_str());
    std::printf("log of the window's last scan ends: %s\n",
                form.LogLines().isEmpty() ? "" : form.LogLines().last().toUtf8().constData());
    return 0;
}
