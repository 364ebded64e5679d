#pragma once

#include <string>

namespace kestrin {

/// "Kestrin 2000 1.11": the name and the version the build was made with.
std::string VersionLine();

/// What --version prints: the version line, the copyright and the licence.
std::string VersionText();

} // namespace kestrin
