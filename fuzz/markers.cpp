// The texts that carry structure inside a message: attachment, location, join-notice and emoji
// markers, call invitations and group mentions. None of these readers may throw.

#include "data/models.hpp"
#include "features/chat/emoji_text.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/call_invite_kinds.hpp"
#include "fuzz_support.hpp"

using namespace tav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString message = fuzz::text(data, size);
    (void)ChatAttachment::tryParse(message);
    (void)ChatLocation::tryParse(message);
    (void)GroupJoinNotice::tryParse(message);
    (void)decodeEmojiMarkers(message);
    (void)parseCallInvitation(message);
    (void)groupMessageMentionsUser(message, QStringLiteral("小明"));
    (void)groupMentionTokenPresent(message, QStringLiteral("小明"));
    return 0;
}
