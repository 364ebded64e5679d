// kestrin-cli info: tells what a game file is, its boot file and region.
#include <iostream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "base/shown_text.h"
#include "cli/command.h"
#include "cli/json_names.h"
#include "cli/options.h"
#include "disc/game_info.h"

namespace kestrin {

namespace {

/// A text field, or null where the game has none.
nlohmann::ordered_json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// Run inspects the game once and prints that one GameInfo either as a JSON object or as plain
// lines.
class InfoCommand : public Command {
public:
    explicit InfoCommand(CLI::App& parent)
        : Command(parent, "info",
                  "Tell what a game file is: executable or image, boot file, region") {
        app()
            .add_option("GAME", game_, "PS-X executable, CD image or .cue sheet")
            ->required()
            ->type_name("FILE");
        app().add_flag("--json", json_, "print the same as one JSON object");
        app().footer(kExitStatuses);
    }

    int Run() override {
        // Nothing has been printed yet, so a std::exception thrown here leaves standard output
        // empty and passes up to RunAtEdge, which reports it.
        const GameInfo info = InspectGame(game_);
        if (json_) {
            nlohmann::ordered_json object;
            // A path need not be valid UTF-8, and dump throws on a string that is not, so names go
            // through PutName.
            PutName(object, "file", game_);
            object["kind"] = info.kind;
            object["sector_format"] = OrNull(info.sectorFormat);
            // The key is there either way, null where no boot file is known; PutName would store a
            // string even for an empty name.
            if (info.bootExecutable.empty())
                object["boot_file"] = nullptr;
            else
                PutName(object, "boot_file", info.bootExecutable);
            object["serial"] = OrNull(Serial(info));
            object["region"] = RegionName(EffectiveRegion(info));
            object["exe_region_text"] = OrNull(info.exeRegionText);
            // The optional is dereferenced only when it holds a region.
            object["licence_region"] = info.licenceRegion
                                           ? nlohmann::ordered_json(RegionName(*info.licenceRegion))
                                           : nlohmann::ordered_json(nullptr);
            object["regions_disagree"] = RegionsDisagree(info);
            object["convert_with"] = OrNull(ConvertWith(info));
            // Unlike the keys above, which fall back to null, this one is left out when there are
            // no such bytes, so a script must test for it.
            if (info.bytesBeyondLastSector > 0)
                object["bytes_beyond_last_sector"] = info.bytesBeyondLastSector;
            std::cout << object.dump(2) << '\n';
            return kExitDone;
        }
        std::cout << "File: " << EscapeControlBytes(game_) << '\n';
        for (const std::string& line : DescribeGame(info))
            std::cout << line << '\n';
        return kExitDone;
    }

private:
    std::string game_;
    bool json_ = false;
};

} // namespace

std::unique_ptr<Command> AddInfoCommand(CLI::App& app) {
    return std::make_unique<InfoCommand>(app);
}

} // namespace kestrin
