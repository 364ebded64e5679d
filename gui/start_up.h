#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class MainWindow;

/// What the window program's command line asks for.
struct StartRequest {
    enum class Action { OpenWindow, PrintVersion, PrintUsage, Refuse };
    Action action = Action::OpenWindow;
    /// The game file to search once the window is shown, as given (a file manager's %f).
    std::optional<std::string> game;
    /// For Refuse: what is wrong with the arguments.
    std::string error;
};

/// Reads the arguments after the program's name, once the window system has taken its own
/// (`-platform`, `-style`, ...): `--version`, `--help`, at most one game file (after `--` when
/// its name begins with a dash). An empty file name is refused, never taken as "no file".
StartRequest ReadStartArguments(const std::vector<std::string>& arguments);

/// How to call the window program.
std::string UsageText();

/// True when an argument before `--` has a single dash, as the window system's own options do
/// (`-platform offscreen`): then only the arguments the window system leaves can be judged.
/// `-h` is the program's own and is answered without the window system.
bool MayHoldWindowSystemOptions(const std::vector<std::string>& arguments);

/// Answers a request that opens no window: prints the version, the usage or the refusal (on
/// standard error, with the usage) and returns the exit status, 0 or 2.
int AnswerWithoutWindow(const StartRequest& request);

/// While it exists, a window system that cannot start (no display, a display that refuses the
/// connection, a missing platform) ends the program with one line on standard error that says
/// why, and exit status 1, instead of Qt's abort and its advice to reinstall. What the window
/// system says while it starts is held back and passed on once it has started.
class WindowSystemStart {
public:
    WindowSystemStart();
    ~WindowSystemStart();
    WindowSystemStart(const WindowSystemStart&) = delete;
    WindowSystemStart& operator=(const WindowSystemStart&) = delete;
};

/// The one line for a window system that could not start, from Qt's fatal message and the
/// messages before it, and the display the program was given ("" when none).
std::string WindowSystemFailure(const std::string& fatal, const std::vector<std::string>& before,
                                const std::string& display);

/// Shows the window and, when the request names a game, starts Search on it as soon as the event
/// loop runs, with every check Search makes on a file picked in the open dialog.
void StartWindow(MainWindow& window, const StartRequest& request);

} // namespace kestrin
