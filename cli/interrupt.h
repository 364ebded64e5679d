#pragma once

#include <atomic>

namespace kestrin {

/// The exit statuses every command shares.
inline constexpr int kExitError = 2;
inline constexpr int kExitInterrupted = 130;

/// True once Ctrl+C was pressed (after CatchInterrupt); a command reads it between its steps
/// and ends with kExitInterrupted.
inline std::atomic<bool> gInterrupted{false};

/// From now on Ctrl+C sets gInterrupted instead of ending the program at once.
void CatchInterrupt();

} // namespace kestrin
