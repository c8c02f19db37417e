#pragma once

#include <optional>
#include <string>

namespace tav::devnode {

// The deepest zoom level of the test map.
inline constexpr int kTileMaxZoom = 19;
inline constexpr int kTileSize = 256;

// A 256-pixel PNG map tile for local runs and tests, nullopt when z, x, y are not a tile of
// the map (0 <= z <= 19, 0 <= x, y < 2^z). Each tile is one solid colour chosen from its
// address, never grey, framed by a dark grid line, so that pictures tell tiles apart.
std::optional<std::string> testTilePng(int z, long long x, long long y);

// The same colour as the PNG's fill: 0xRRGGBB.
unsigned testTileColour(int z, long long x, long long y);

} // namespace tav::devnode
