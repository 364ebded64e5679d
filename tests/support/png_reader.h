#pragma once

// PNG files read back with libpng's own reader, for the tests of the pictures Kestrin writes.

#include <cstdint>
#include <optional>
#include <png.h>
#include <string>
#include <vector>

namespace kestrin::test {

/// An 8-bit RGB picture as libpng reads it, row after row.
struct PngPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    /// {r, g, b} of one pixel.
    std::vector<int> At(int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x)) *
                               3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

/// The file's picture as 8-bit RGB, or nothing when libpng cannot read it.
inline std::optional<PngPicture> ReadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    PngPicture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

} // namespace kestrin::test
