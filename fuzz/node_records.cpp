// Every record the node sends: the first byte picks the record, the rest is its JSON text.

#include "core/json_reader.hpp"
#include "data/models.hpp"
#include "fuzz_support.hpp"

#include <nlohmann/json.hpp>

using namespace tav;

namespace {

using Reader = void (*)(const json::Json&);

// Gives every record type the same function signature, so that they fit in one table. The record
// itself is dropped, since only the reading is under test.
template <typename Record> void read(const json::Json& object) {
    (void)Record::fromJson(object);
}

// The seed maker writes the indexes 0, 1, 2 and 20 by number, so a change of order here must be
// repeated there.
const Reader kReaders[] = {
    read<ChatAttachment>,
    read<ChatEntry>,
    read<GroupChatEntry>,
    read<MailboxMessage>,
    read<SupportServerMessage>,
    read<ChatGroup>,
    read<ChatGroupMember>,
    read<MutualGroupSummary>,
    read<UserProfile>,
    read<ContactSummary>,
    read<ContactIdentity>,
    read<FriendRequestSummary>,
    read<NodeInfo>,
    read<ExternalConversation>,
    read<ExternalChatMessage>,
    read<ExternalLinkSummary>,
    read<MediaSignal>,
    read<CallRoomReservation>,
    read<ExternalCallState>,
    read<AppUpdateInfo>,
    read<ChatAttachmentEncryption>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // With 21 readers, byte 23 wraps to 2 and reads a GroupChatEntry.
    const Reader reader = kReaders[data[0] % std::size(kReaders)];
    // Parsing happens inside the guarded step, so an AppError from malformed JSON is tolerated
    // like one from the record.
    fuzz::tolerateAppErrors([&] { reader(json::parse(fuzz::bytes(data + 1, size - 1))); });
    return 0;
}
