// A state report posted by a conference page.

#include "features/calls/jitsi_media.hpp"
#include "fuzz_support.hpp"

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::tolerateAppErrors([&] { (void)JitsiMediaEvent::fromJson(fuzz::text(data, size)); });
    return 0;
}
