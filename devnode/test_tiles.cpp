/*
 * Draws map tiles in memory and encodes them as PNG, using zlib for compression and checksums. A
 * tile's address is checked first, then turned into a fill colour, painted into an RGB buffer with
 * a frame, and packed into PNG chunks. The result depends on the address alone, so a test can
 * compare pixels with testTileColour.
 */
#include "test_tiles.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tav::devnode {

namespace {

constexpr unsigned kGridColour = 0x505A55;
constexpr int kGridWidth = 2;

void appendBigEndian(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// Writes a PNG chunk: data length, type, data, CRC. The length counts the data only, without the
// four type bytes.
void appendChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeStart = out.size();
    out.append(type);
    out.append(data);
    // The checksum covers the chunk type and its data.
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + typeStart);
    const uLong crc = crc32(0L, bytes, static_cast<uInt>(out.size() - typeStart));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGB PNG of the given rows (each row: width * 3 bytes).
std::optional<std::string> encodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
    // PNG wants a filter byte before each row, so a 256-pixel row takes 1 + 768 = 769 bytes.
    std::vector<std::uint8_t> filtered;
    filtered.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (int row = 0; row < height; ++row) {
        filtered.push_back(0); // no filter
        const auto* start = rgb.data() + static_cast<std::size_t>(row) * width * 3;
        filtered.insert(filtered.end(), start, start + width * 3);
    }
    // The worst-case size goes in as the buffer's capacity; compress2 overwrites it with the
    // length actually used, to which the string is then cut.
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::string compressed(compressedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize, filtered.data(),
                  static_cast<uLong>(filtered.size()), Z_BEST_SPEED) != Z_OK) {
        return std::nullopt;
    }
    compressed.resize(compressedSize);

    // The explicit length keeps the signature at exactly 8 bytes.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header.append({8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive filters, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace

// For z 1, x 1, y 0: red is 120 + 70 = 190, green 150 + 31 = 181 and blue 90 + 50 = 140, giving
// 0xBEB58C. Blue ends at 149 and green starts at 150, so the two never match. The ranges hold for
// addresses that are not negative.
unsigned testTileColour(int z, long long x, long long y) {
    // Channels stay apart from each other's range, so the colour is never a grey.
    const unsigned red = 120 + static_cast<unsigned>((x * 53 + z * 17) % 100);
    const unsigned green = 150 + static_cast<unsigned>((y * 71 + z * 31) % 90);
    const unsigned blue = 90 + static_cast<unsigned>(((x + y) * 37 + z * 13) % 60);
    return (red << 16) | (green << 8) | blue;
}

std::optional<std::string> testTilePng(int z, long long x, long long y) {
    if (z < 0 || z > kTileMaxZoom) {
        return std::nullopt;
    }
    // The shift relies on the zoom check above. Zoom 0 has one tile, zoom 19 has 524288 per axis.
    const long long tiles = 1LL << z;
    if (x < 0 || y < 0 || x >= tiles || y >= tiles) {
        return std::nullopt;
    }
    const unsigned fill = testTileColour(z, x, y);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kTileSize) * kTileSize * 3);
    for (int row = 0; row < kTileSize; ++row) {
        for (int column = 0; column < kTileSize; ++column) {
            const bool grid = row < kGridWidth || column < kGridWidth ||
                              row >= kTileSize - kGridWidth || column >= kTileSize - kGridWidth;
            const unsigned colour = grid ? kGridColour : fill;
            auto* pixel = rgb.data() + (static_cast<std::size_t>(row) * kTileSize + column) * 3;
            pixel[0] = static_cast<std::uint8_t>(colour >> 16);
            pixel[1] = static_cast<std::uint8_t>(colour >> 8);
            pixel[2] = static_cast<std::uint8_t>(colour);
        }
    }
    return encodePng(kTileSize, kTileSize, rgb);
}

} // namespace tav::devnode
