#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shown_text.h"
#include "scan/catalogue.h"

namespace kestrin {

/// Puts a file name or disc text into a JSON object: `key` holds it as valid UTF-8 (each
/// ill-formed byte sequence becomes U+FFFD), and only where that is not the exact name,
/// `key`_bytes holds its bytes as an array of numbers, so a script can still open the file.
inline void PutName(nlohmann::ordered_json& object, const std::string& key,
                    const std::string& name) {
    const std::string text = ValidUtf8(name);
    object[key] = text;
    if (text != name)
        object[key + "_bytes"] = std::vector<std::uint8_t>(name.begin(), name.end());
}

/// The KST key without its colon, as JSON names a kind of site: "colour pattern b".
inline std::string KindKey(SiteKind kind) {
    const std::string_view key = KindInfo(kind).kstKey;
    return std::string(key.substr(0, key.size() - 1));
}

} // namespace kestrin
