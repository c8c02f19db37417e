/*
 * Wraps a contact, a group, an external conversation or nothing as one Conversation and derives
 * its type and text key from whichever is present. The factories fix the content. type() and key()
 * probe it in the same order and end at support, the empty Record, so a new kind needs a branch in
 * both.
 */
#include "data/models.hpp"

namespace tav {

Conversation Conversation::support() {
    return Conversation(Record{});
}

Conversation Conversation::contact(ContactSummary contact) {
    return Conversation(Record(std::move(contact)));
}

Conversation Conversation::group(ChatGroup group) {
    return Conversation(Record(std::move(group)));
}

Conversation Conversation::external(ExternalConversation conversation) {
    return Conversation(Record(std::move(conversation)));
}

ConversationType Conversation::type() const {
    if (contact()) {
        return ConversationType::contact;
    }
    if (group()) {
        return ConversationType::group;
    }
    if (external()) {
        return ConversationType::external;
    }
    return ConversationType::support;
}

QString Conversation::key() const {
    if (const auto* summary = contact()) {
        // The prefix keeps equal ids of different kinds apart: id 7 gives "contact-7" here and
        // "group-7" below.
        return QStringLiteral("contact-") + summary->accountId();
    }
    if (const auto* chatGroup = group()) {
        return QStringLiteral("group-") + chatGroup->groupId();
    }
    if (const auto* conversation = external()) {
        return QStringLiteral("external-") + conversation->conversationId();
    }
    return QStringLiteral("support");
}

} // namespace tav
