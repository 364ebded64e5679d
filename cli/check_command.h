#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace kestrin {

/// `kestrin-cli check`: runs a game's start in the built-in PlayStation, as it is and as
/// Kestrin's conversion would leave it (in memory only), and reports the display each sets.
class CheckCommand {
public:
    /// Adds the subcommand and its options to `app`.
    explicit CheckCommand(CLI::App& app);
    /// True when the command line chose `check`.
    bool Chosen() const;
    /// Runs it; returns the exit status (0 converted as asked, or already so when there is
    /// nothing to convert; 3 conversion fails; 4 inconclusive; 2 usage or input error; 130
    /// Ctrl+C). Messages go to standard error.
    int Run();

private:
    CLI::App* command_ = nullptr;
    std::string game_;
    bool pal_ = false;
    bool ntsc_ = false;
    std::optional<std::string> y1_;
    std::optional<std::string> y2_;
    std::optional<std::string> kst_;
    std::optional<std::string> budget_;
    bool json_ = false;
};

} // namespace kestrin
