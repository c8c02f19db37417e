#pragma once

#include "data/models.hpp"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace tav {

class ConversationRecords;
struct HomeState;
class UnreadNotices;
class VornApiClient;

// The account's contacts, its friend requests both ways and its own profile: the lists the
// node answers, the contacts and requests announced as new (once per account and device, the
// friend-activity record keeps what was announced and seen), muted contacts, and the name and
// bio the account shows.
//
// The lists, the friend activity, the profile, errorMessage and profileError live in
// HomeState, which screens read; what changes in the friend activity is stored through
// `records`, and what is new is announced through `unread`.
class ContactsDirectory : public QObject {
public:
    ContactsDirectory(HomeState& state, VornApiClient& api, ConversationRecords& records,
                      UnreadNotices& unread, QObject* parent = nullptr);

    // ---- Contacts ----

    QCoro::Task<void> refreshContacts();
    // True when the request waits for the other side, false when the two accounts are
    // contacts now, nothing on failure (the reason is in errorMessage).
    QCoro::Task<std::optional<bool>> addFriend(QString accountId, QString payload = {});
    QCoro::Task<QString> resolveUsername(QString handle);
    QCoro::Task<UserProfile> loadContactProfile(QString accountId);
    void markNewContactsSeen();
    QCoro::Task<void> setContactMuted(QString accountId, bool muted);
    bool isContactMuted(const QString& accountId) const;
    // Takes in the contact list the node answered: the first list of the account is the
    // baseline of known contacts; later, contacts not known before are new and announced.
    void recordServerContacts(const QList<ContactSummary>& list);
    // The title of the notice of a message from `accountId`.
    QString incomingContactTitle(const QString& accountId) const;

    // ---- Friend requests ----

    // True when the requests changed; requests not announced before raise a notice.
    QCoro::Task<bool> refreshFriendRequests();
    // `decision` is "accept" or "reject".
    QCoro::Task<bool> resolveFriendRequest(FriendRequestSummary request, QString decision);
    void markFriendRequestsSeen();

    // ---- Profile ----

    QCoro::Task<bool> setProfileDisplayName(QString name);
    QCoro::Task<bool> setProfileBio(QString bio);
    // The name the account shows for itself in chats.
    QString currentDisplayName() const;

private:
    // Takes in the account profile a node request answers, or its failure in profileError.
    QCoro::Task<bool> _applyProfileUpdate(QCoro::Task<UserProfile> request);

    HomeState& _state;
    VornApiClient& _api;
    ConversationRecords& _records;
    UnreadNotices& _unread;
};

} // namespace tav
