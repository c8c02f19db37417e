#pragma once

#include <optional>
#include <string>

namespace tav::devnode {

class Database;

struct VisitorConversation {
    std::string conversationId;
    std::string linkId;
    std::string accountId; // the account the visitor talks to
    std::string visitorName;
};

struct NodeContext;

// The conversation whose visitor holds this token (the token itself, not its hash).
std::optional<VisitorConversation> conversationByVisitorToken(Database& db,
                                                              const std::string& token);

// Removes the files a conversation's visitor uploaded, with their rows (in routes_uploads.cpp).
void removeConversationUploads(NodeContext& context, const std::string& conversationId);

} // namespace tav::devnode
