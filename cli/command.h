#pragma once

#include <memory>

namespace CLI {
class App;
}

namespace kestrin {

/// One command of kestrin-cli: it adds its subcommand and options when made, and runs when the
/// command line chose it. Each lives in its own file; what they share is in cli/options.h.
class Command {
public:
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /// True when the command line chose this command.
    bool Chosen() const;
    /// After parsing, refuses what the parser cannot see (CLI::ValidationError).
    virtual void Validate() {}
    /// Runs it and returns its exit status; errors are thrown for the program's edge.
    virtual int Run() = 0;

protected:
    /// Adds the subcommand `name` to `app`.
    Command(CLI::App& app, const char* name, const char* description);
    CLI::App& app() { return *command_; }
    const CLI::App& app() const { return *command_; }

private:
    CLI::App* command_;
};

/// The commands, each added to `app` in the order its help lists them.
std::unique_ptr<Command> AddScanCommand(CLI::App& app);
std::unique_ptr<Command> AddApplyCommand(CLI::App& app);
std::unique_ptr<Command> AddConvertCommand(CLI::App& app);
std::unique_ptr<Command> AddInfoCommand(CLI::App& app);
std::unique_ptr<Command> AddCheckCommand(CLI::App& app);

} // namespace kestrin
