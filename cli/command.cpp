/*
 * Registers a subcommand with the parser and later reports whether parsing selected it.
 */
#include "cli/command.h"

#include <CLI/CLI.hpp>

namespace kestrin {

Command::Command(CLI::App& app, const char* name, const char* description)
    : command_(app.add_subcommand(name, description)) {}

bool Command::Chosen() const {
    return command_->parsed();
}

} // namespace kestrin
