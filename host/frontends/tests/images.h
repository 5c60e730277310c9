// The pictures tests read back: PNG through libpng, P4 PBM by hand, both as 0xRRGGBB pixels
// (a PBM's 1 bits black, its 0 bits white).
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hosttest {

// Loads picture files into one form that tests can compare, with the pixels row by row from the
// top. Both readers return a 0 x 0 Image without pixels when the file cannot be read, so a caller
// checks the size before using at, which tests no bounds.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Image readPng(const std::string& path) {
    Image p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    // Set between the two libpng calls: it makes the second one convert to three bytes a pixel,
    // and PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<uint32_t>(rgb[i * 3]) << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2];
    return p;
}

inline Image readPbm(const std::string& path) {
    Image p;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return p;
    int width = 0, height = 0;
    // fgetc takes the single white-space character after the height; the packed rows follow at
    // once.
    if (std::fscanf(f, "P4 %d %d", &width, &height) == 2 && std::fgetc(f) != EOF && width > 0 && height > 0) {
        const size_t rowBytes = static_cast<size_t>(width + 7) / 8;
        std::vector<uint8_t> row(rowBytes);
        p.width = width;
        p.height = height;
        p.pixels.resize(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            if (std::fread(row.data(), 1, rowBytes, f) != rowBytes) {
                p = {};
                break;
            }
            // The leftmost pixel is the high bit: x = 10 is bit 5 of byte 1.
            for (int x = 0; x < width; ++x)
                p.pixels[static_cast<size_t>(y) * width + x] =
                    (row[x / 8] >> (7 - x % 8)) & 1 ? 0x000000 : 0xFFFFFF;
        }
    }
    std::fclose(f);
    return p;
}

} // namespace hosttest
