// Times the window's scan path (offscreen, dialogs answered in advance) against kestrin-cli scan
// on the same 512 MB file, in one run. Usage: bench_window_paths [FOLDER] [MEGABYTES]
#include <QApplication>
#include <QDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/main_window.h"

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
    const std::string cli = QCoreApplication::applicationDirPath().toStdString() + "/../kestrin-cli";

    TForm1 form;
    form.show();
    Prompts::StartScript();
    std::vector<double> window, command;
    for (int round = 0; round < 9; ++round) {
        // Both read from the page cache: the file was just written, and each path reads it once
        // before the timed rounds count.
        Prompts::SetNextFileName(QString::fromStdString(game));
        Prompts::SetNextAnswer(Answer::No);
        auto started = Clock::now();
        form.Button1Click();
        window.push_back(Seconds(started));

        started = Clock::now();
        const std::string run = "'" + cli + "' scan '" + game + "' > /dev/null";
        if (std::system(run.c_str()) != 0)
            std::fprintf(stderr, "kestrin-cli failed\n");
        command.push_back(Seconds(started));
    }
    std::remove(game.c_str());
    const double w = Median(window), c = Median(command);
    std::printf("scan of %zu MB: window path %.3f s, kestrin-cli %.3f s, ratio %.2f\n", megabytes,
                w, c, w / c);
    std::printf("log of the window's last scan ends: %s\n",
                form.LogLines().isEmpty() ? "" : form.LogLines().last().toUtf8().constData());
    return 0;
}
