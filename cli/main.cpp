// kestrin-cli: the converter's commands without a window, over the same core. This file only
// finds the command the line chose and runs it; each command lives in its own file.
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/version.h"
#include "cli/command.h"
#include "cli/options.h"

using namespace kestrin;

int main(int argc, char** argv) {
    CLI::App app{"Kestrin 2000 - The Pal <> Ntsc converter, command line"};
    app.set_version_flag("--version", VersionText());
    app.footer(kExitStatuses);
    app.require_subcommand(1);
    std::vector<std::unique_ptr<Command>> commands;
    for (auto* add :
         {AddScanCommand, AddApplyCommand, AddConvertCommand, AddInfoCommand, AddCheckCommand})
        commands.push_back(add(app));

    Command* chosen = nullptr;
    try {
        app.parse(argc, argv);
        for (const auto& command : commands)
            if (command->Chosen())
                chosen = command.get();
        if (chosen)
            chosen->Validate();
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return e.get_exit_code() == 0 ? code : kExitError;
    }
    if (!chosen)
        return kExitError;
    CatchInterrupt();
    return RunAtEdge([chosen] { return chosen->Run(); });
}
