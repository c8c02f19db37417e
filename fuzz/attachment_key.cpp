// The key record of an encrypted attachment, then the file bytes opened with it.

#include "core/json_reader.hpp"
#include "data/chat_attachment_crypto.hpp"
#include "data/chat_attachment_encryption.hpp"
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The record ends at the first zero byte; what follows is the encrypted file.
    std::size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    fuzz::tolerateAppErrors([&] {
        const auto key = ChatAttachmentEncryption::fromJson(json::parse(fuzz::bytes(data, split)));
        const std::size_t rest = split < size ? split + 1 : size;
        (void)ChatAttachmentCrypto::decrypt(fuzz::bytes(data + rest, size - rest), key);
    });
    return 0;
}
