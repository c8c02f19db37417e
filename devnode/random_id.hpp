#pragma once

#include <string>

namespace tav::devnode {

// `byteCount` random bytes from the system's secure source, as lower-case hex.
std::string randomHex(int byteCount);

} // namespace tav::devnode
