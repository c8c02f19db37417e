#pragma once

#include <string>

namespace tav::devnode {

// `byteCount` random bytes from the system's secure source, as lower-case hex.
std::string randomHex(int byteCount);
// `byteCount` random bytes as unpadded base64url.
std::string randomToken(int byteCount);
// A uniformly drawn integer in [low, high].
int randomInRange(int low, int high);

} // namespace tav::devnode
