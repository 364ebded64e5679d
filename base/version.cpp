#include "base/version.h"

namespace kestrin {

std::string VersionLine() {
    // The version comes from the build, which takes it from the project's one declaration.
    return std::string("Kestrin 2000 ") + KESTRIN_VERSION;
}

std::string VersionText() {
    return VersionLine() +
           "\nCopyright (c) the Kestrin 2000 developers\n"
           "Licence: MIT (see the LICENSE file that comes with it). There is no warranty.";
}

} // namespace kestrin
