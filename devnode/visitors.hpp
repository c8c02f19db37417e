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

// The conversation whose visitor holds this token (the token itself, not its hash).
std::optional<VisitorConversation> conversationByVisitorToken(Database& db,
                                                              const std::string& token);

} // namespace tav::devnode
