#pragma once

#include "data/models.hpp"
#include "data/wallet_identity.hpp"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace tav {

inline constexpr int kDefaultMessageRetentionDays = 3;

// How a part of the conversation state tells the view model that something changed, or that
// the user is to be told something no screen asked for. Set by the view model.
struct HomeEvents {
    std::function<void()> changed;
    std::function<void(const QString&)> notice;
};

// The conversation state of the signed-in account that more than one part of the view model
// reads or changes: who is signed in, the session's flags, the lists and conversations that
// screens read, the busy flags and the error texts. The parts of the view model are given it
// by reference; what only one part touches stays in that part.
struct HomeState {
    // ---- Account and session ----
    std::optional<WalletIdentity> identity;
    std::optional<QString> accountId;
    std::optional<QString> registeredAccount;
    std::optional<NodeInfo> nodeInfo;
    std::optional<UserProfile> profile;
    std::optional<QString> reportedUsername;
    bool isConnecting = false;
    bool isRegistered = false;
    bool isSuspended = false;
    bool isRefreshingNode = false;
    // Advanced when the account is locked or signed out: work begun before gives up at its
    // next wait.
    int generation = 0;
    bool disposed = false;

    // ---- Conversation content ----
    QList<ContactSummary> contacts;
    QList<FriendRequestSummary> friendRequests;
    QList<ChatGroup> groups;
    QMap<QString, QList<ChatEntry>> directMessages;
    QMap<QString, QList<GroupChatEntry>> groupMessages;
    QList<ChatEntry> supportMessages;
    QList<ExternalLinkSummary> externalLinks;
    QList<ExternalConversation> externalConversations;
    QMap<QString, QList<ExternalChatMessage>> externalMessages;
    std::optional<ExternalCallState> activeExternalCall;
    // The local period of the history in days; 0 keeps it for ever.
    int messageRetentionDays = kDefaultMessageRetentionDays;

    // ---- Unread state and friend activity (kept in the account's records) ----
    // Unread messages per conversation key ("direct:…", "group:…").
    QMap<QString, int> unreadCounts;
    // Groups whose unread messages mention this account.
    QSet<QString> unreadGroupMentions;
    // Contacts seen so far, and those the user has not looked at yet.
    QSet<QString> knownContacts;
    QSet<QString> newContacts;
    QSet<QString> mutedContacts;
    QSet<QString> mutedGroups;
    // Friend requests announced, and those the user has looked at.
    QSet<QString> notifiedRequests;
    QSet<QString> seenRequests;
    // False until the known contacts were loaded or the first contact list set them.
    bool knownContactsReady = false;

    // ---- Hidden conversations (memory only) ----
    QSet<QString> hiddenDirectChats;
    QSet<QString> hiddenGroupChats;
    QSet<QString> hiddenExternalChats;
    bool supportChatHidden = false;

    // ---- Busy flags and error texts ----
    bool isSendingDirect = false;
    bool isSendingGroup = false;
    bool isSendingSupport = false;
    bool isSendingExternal = false;
    bool isCreatingLink = false;
    bool refreshingDirect = false;
    bool refreshingSupport = false;
    bool refreshingExternal = false;
    bool supportLoaded = false;
    bool externalLoaded = false;
    std::optional<QString> errorMessage;
    std::optional<QString> directError;
    std::optional<QString> groupSendError;
    std::optional<QString> groupError;
    std::optional<QString> profileError;
    std::optional<QString> externalError;

    HomeEvents events;

    // Tells the view model's listeners that the state changed.
    void changed() const {
        if (events.changed) {
            events.changed();
        }
    }
    // Raises a notice for the user (see HomeViewModel::noticeRaised).
    void notice(const QString& text) const {
        if (events.notice) {
            events.notice(text);
        }
    }
};

} // namespace tav
