// The frame inside a group message envelope.

#include "data/group_envelope.hpp"
#include "fuzz_support.hpp"

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerateAppErrors([&] { (void)_decodeGroupMessage(fuzz::text(data, size)); });
    return 0;
}
