#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/catalogue.h"
#include "tests/reference_scan.h"

namespace kestrin::test {

using Bytes = std::vector<std::uint8_t>;

/// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);

/// A fixture from the shared folder beside the repository, or "" when it is not there.
std::string FixturePath(const std::string& name);

#define KESTRIN_REQUIRE_FIXTURE(var, name)                                                         \
    const std::string var = ::kestrin::test::FixturePath(name);                                    \
    if (var.empty())                                                                               \
        GTEST_SKIP() << "the shared fixtures folder is not beside the repository";

/// One pattern's bytes as they stand in the catalogue (wildcards as 0x2A).
Bytes PatternBytes(SiteKind kind);

/// n bytes of value `fill`.
Bytes Filler(std::size_t count, std::uint8_t fill = 0x77);

Bytes Concat(std::initializer_list<Bytes> parts);

/// Runs a program and collects its exit status, standard output and standard error.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
RunResult RunProgram(const std::vector<std::string>& argv);

/// Runs the built kestrin-cli with these arguments.
RunResult RunCli(std::vector<std::string> args);

/// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

/// Applies a PPF 3.0 patch as an emulator or patcher would, from the format's description;
/// with `undo`, puts the old bytes back instead.
Bytes ApplyPpf(Bytes image, const Bytes& ppf, bool undo = false);

} // namespace kestrin::test

namespace kestrin::test {

/// A small tmpfs that a test fills and then makes read-only. Mounting needs privileges:
/// Ok() is false where the test may not mount, and the test then skips.
class ScratchMount {
public:
    explicit ScratchMount(const std::string& options = "size=1m");
    ~ScratchMount();
    bool Ok() const { return mounted_; }
    std::string operator/(const std::string& name) const { return dir_.path() / name; }
    bool MakeReadOnly();

private:
    TempDir dir_;
    bool mounted_ = false;
};

} // namespace kestrin::test
