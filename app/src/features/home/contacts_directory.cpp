// Contacts, friend requests and friend activity, and the account's own profile.

#include "features/home/contacts_directory.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_state.hpp"
#include "features/home/unread_notices.hpp"

#include <QPointer>

#include <algorithm>

namespace tav {

// The four collaborators are held by reference and not owned, so they must outlive this object.
// The object itself may be destroyed while one of its requests is in flight, which is why the
// coroutines that continue after an await hold a `QPointer` to it.
ContactsDirectory::ContactsDirectory(HomeState& state, VornApiClient& api,
                                     ConversationRecords& records, UnreadNotices& unread,
                                     QObject* parent)
    : QObject(parent), _state(state), _api(api), _records(records), _unread(unread) {}

// A failed fetch leaves the previous contacts in place and only sets `errorMessage`; `changed()`
// follows in both cases.
QCoro::Task<void> ContactsDirectory::refreshContacts() {
    if (!_state.isRegistered) {
        co_return;
    }
    QPointer<ContactsDirectory> self(this);
    std::optional<QList<ContactSummary>> list;
    // Carried out of the handler so that the check of `self` comes before any use of `_state`, on
    // success and failure alike.
    std::exception_ptr failure;
    try {
        auto fetch = _api.contacts();
        list = co_await std::move(fetch);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (list) {
        _state.contacts = *list;
        recordServerContacts(*list);
    } else {
        _state.errorMessage = errorText(failure);
    }
    _state.changed();
}

// Answers whether the set of request ids differs from the one held before the fetch. It does not
// call `changed()` itself, so the caller has to act on the answer. A failed fetch is silent: it
// gives false and leaves the old list and `errorMessage` as they were.
QCoro::Task<bool> ContactsDirectory::refreshFriendRequests() {
    if (!_state.isRegistered || _state.isSuspended) {
        co_return false;
    }
    QPointer<ContactsDirectory> self(this);
    // Compared again after the await: if the generation moved on meanwhile, the answer belongs to
    // an earlier state and is dropped.
    const int generation = _state.generation;
    QSet<QString> before;
    for (const FriendRequestSummary& request : _state.friendRequests) {
        before.insert(request.requestId());
    }
    QList<FriendRequestSummary> list;
    try {
        auto fetch = _api.friendRequests();
        list = co_await std::move(fetch);
    } catch (...) {
        co_return false;
    }
    if (!self || _state.generation != generation || _state.isSuspended) {
        co_return false;
    }
    _state.friendRequests = list;

    // The size catches removals and the loop catches arrivals. From {a, b} to {a} the sizes
    // differ; from {a, b} to {a, c} they match, but c was not there before.
    bool changed = before.size() != list.size();
    QSet<QString> fresh;
    for (const FriendRequestSummary& request : list) {
        if (!before.contains(request.requestId())) {
            changed = true;
        }
        // Checked against the stored ids rather than `before`: a request that is new to the list
        // may have been announced already, and then it changes the list without a notice.
        if (!_state.notifiedRequests.contains(request.requestId())) {
            fresh.insert(request.requestId());
        }
    }
    if (!fresh.isEmpty()) {
        // Announced once per account and device: the announced ids are stored.
        _state.notifiedRequests.unite(fresh);
        detach(_records.saveFriendActivity());
        const QString body = fresh.size() == 1
                                 ? QStringLiteral("收到一条新的好友申请")
                                 : QStringLiteral("收到 %1 条新的好友申请").arg(fresh.size());
        detach(_unread.notifyIncoming(body, QStringLiteral("新的好友申请")));
    }
    co_return changed;
}

// The answer has three values: true while the request waits for the other side, false when the two
// are contacts at once, and empty when nothing was sent or the sending failed, with the reason in
// `errorMessage`.
QCoro::Task<std::optional<bool>> ContactsDirectory::addFriend(QString accountId, QString payload) {
    QPointer<ContactsDirectory> self(this);
    _state.directError.reset();
    // Without an identity the stored account id stands in. If neither is there, the check for the
    // own address is skipped.
    const QString own =
        _state.identity ? _state.identity->vornId() : _state.accountId.value_or(QString());
    // Addresses are case-insensitive: a mixed-case spelling of the own address is still it.
    if (!own.isEmpty() && accountId.trimmed().compare(own, Qt::CaseInsensitive) == 0) {
        _state.errorMessage = QStringLiteral("不能添加自己的账号");
        _state.changed();
        co_return std::nullopt;
    }

    std::optional<bool> pending;
    std::exception_ptr failure;
    try {
        auto send = _api.createFriendRequest(payload, accountId);
        pending = co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return std::nullopt;
    }
    if (!pending) {
        const QString text = errorText(failure);
        // The case is recognised by the wording of the error text. If that wording changes, the
        // user sees the raw text instead of the friendlier hint.
        _state.errorMessage = text.contains(QStringLiteral("目标账户不存在"))
                                  ? QStringLiteral("该账号暂未上线，请让对方先打开Tavelin")
                                  : text;
        _state.changed();
        co_return std::nullopt;
    }

    if (!*pending) {
        // Contacts now: known already, so that it is not announced as a new contact.
        _state.knownContacts.insert(accountId);
        detach(_records.saveFriendActivity());
    }
    // Has to come after the insertion above, because this refresh compares the fetched list with
    // `knownContacts`. If it fails it sets `errorMessage`, but the answer of this method stays
    // that of the request.
    auto refresh = refreshContacts();
    co_await std::move(refresh);
    if (!self) {
        co_return std::nullopt;
    }
    if (!*pending) {
        const bool listed =
            std::any_of(_state.contacts.cbegin(), _state.contacts.cend(),
                        [&](const ContactSummary& c) { return c.accountId() == accountId; });
        if (!listed) {
            // Shown at once even when the node's list has not caught up yet.
            _state.contacts.prepend(ContactSummary({.accountId = accountId}));
            _state.changed();
        }
    }
    _state.directError.reset();
    co_return pending;
}

// Two calls in turn: the decision, then a fresh contact list. True needs both, so false does not
// prove that the decision failed; it may have been taken and only the list fetch gone wrong.
QCoro::Task<bool> ContactsDirectory::resolveFriendRequest(FriendRequestSummary request,
                                                          QString decision) {
    QPointer<ContactsDirectory> self(this);
    std::exception_ptr failure;
    std::optional<QList<ContactSummary>> list;
    try {
        auto send = _api.resolveFriendRequest(request.requestId(), decision);
        co_await std::move(send);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (!failure) {
        // Matched by id, since the list may have been replaced during the await. It runs only once
        // the decision went through, so a failed one keeps its request on screen.
        _state.friendRequests.removeIf(
            [&](const FriendRequestSummary& r) { return r.requestId() == request.requestId(); });
        if (decision == QStringLiteral("accept")) {
            // The user made this contact: it is not announced as new.
            _state.knownContacts.insert(request.senderAccountId());
            detach(_records.saveFriendActivity());
        }
        try {
            auto fetch = _api.contacts();
            list = co_await std::move(fetch);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return false;
        }
    }
    // `list` is empty only if one of the two calls threw, so `failure` is set here.
    if (!list) {
        _state.errorMessage = errorText(failure);
        _state.changed();
        co_return false;
    }
    _state.contacts = *list;
    recordServerContacts(*list);
    _state.changed();
    co_return true;
}

// Hands the task straight on: errors reach the caller and `_state` is untouched.
QCoro::Task<QString> ContactsDirectory::resolveUsername(QString handle) {
    return _api.resolveUsername(std::move(handle));
}

QCoro::Task<UserProfile> ContactsDirectory::loadContactProfile(QString accountId) {
    return _api.contactProfile(std::move(accountId));
}

// Seen is tracked apart from announced: the requests stay in the list and `notifiedRequests` does
// not change.
void ContactsDirectory::markFriendRequestsSeen() {
    for (const FriendRequestSummary& request : _state.friendRequests) {
        _state.seenRequests.insert(request.requestId());
    }
    detach(_records.saveFriendActivity());
    _state.changed();
}

void ContactsDirectory::markNewContactsSeen() {
    // Spares a save and a redraw when there is nothing to clear.
    if (_state.newContacts.isEmpty()) {
        return;
    }
    _state.newContacts.clear();
    detach(_records.saveFriendActivity());
    _state.changed();
}

// The new setting is visible before it is stored. The save is awaited here, so the caller resumes
// only after it ends.
QCoro::Task<void> ContactsDirectory::setContactMuted(QString accountId, bool muted) {
    if (muted) {
        _state.mutedContacts.insert(accountId);
    } else {
        _state.mutedContacts.remove(accountId);
    }
    _state.changed();
    auto save = _records.saveFriendActivity();
    co_await std::move(save);
}

bool ContactsDirectory::isContactMuted(const QString& accountId) const {
    return _state.mutedContacts.contains(accountId);
}

QCoro::Task<bool> ContactsDirectory::setProfileDisplayName(QString name) {
    auto request = _api.updateDisplayName(name);
    auto applying = _applyProfileUpdate(std::move(request));
    co_return co_await std::move(applying);
}

QCoro::Task<bool> ContactsDirectory::setProfileBio(QString bio) {
    auto request = _api.updateBio(bio);
    auto applying = _applyProfileUpdate(std::move(request));
    co_return co_await std::move(applying);
}

// Shared by the name and bio updates. The request is awaited inside the `try`, so its error ends
// in `profileError`, not in `errorMessage`. On success the profile the node returned replaces the
// old one whole.
QCoro::Task<bool> ContactsDirectory::_applyProfileUpdate(QCoro::Task<UserProfile> request) {
    QPointer<ContactsDirectory> self(this);
    std::optional<UserProfile> updated;
    std::exception_ptr failure;
    try {
        updated = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (!updated) {
        _state.profileError = errorText(failure);
        _state.changed();
        co_return false;
    }
    _state.profile = updated;
    _state.profileError.reset();
    _state.changed();
    co_return true;
}

// The first usable source wins: reported username, profile name, nickname derived from the id,
// fixed text. A username of " bob " becomes "@bob", while "@bob" stays as it is.
QString ContactsDirectory::currentDisplayName() const {
    const QString username = _state.reportedUsername.value_or(QString()).trimmed();
    if (!username.isEmpty()) {
        return username.startsWith(u'@') ? username : QStringLiteral("@") + username;
    }
    if (_state.profile) {
        const QString name = _state.profile->displayName().trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    if (_state.identity) {
        // A nickname that cannot be derived is no error here; the fixed text below takes over.
        try {
            return walletNickname(_state.identity->vornId());
        } catch (...) {
        }
    }
    return QStringLiteral("Tavelin");
}

// A listed contact with a blank name gets the general title too, as does an unknown id.
QString ContactsDirectory::incomingContactTitle(const QString& accountId) const {
    for (const ContactSummary& contact : _state.contacts) {
        if (contact.accountId() == accountId && !contact.displayName().trimmed().isEmpty()) {
            return contact.displayName().trimmed();
        }
    }
    return QStringLiteral("新的好友消息");
}

void ContactsDirectory::recordServerContacts(const QList<ContactSummary>& list) {
    QSet<QString> ids;
    for (const ContactSummary& contact : list) {
        ids.insert(contact.accountId());
    }
    if (!_state.knownContactsReady) {
        // Whatever exists at the first fetch is the baseline, announced to nobody.
        _state.knownContactsReady = true;
        // United rather than assigned, so ids that `addFriend` or `resolveFriendRequest` entered
        // before the first fetch are kept.
        _state.knownContacts.unite(ids);
        detach(_records.saveFriendActivity());
        return;
    }
    // Contacts that disappear stay known: they never count as new again.
    const QSet<QString> added = ids - _state.knownContacts;
    if (added.isEmpty()) {
        return;
    }
    // With {a, b} known and {b, c} fetched, only c is added: the known set becomes {a, b, c} and c
    // alone is announced. Both sets are updated before the save, which takes no argument and so
    // relies on `_state`.
    _state.knownContacts.unite(added);
    _state.newContacts.unite(added);
    detach(_records.saveFriendActivity());
    const QString body = added.size() == 1
                             ? QStringLiteral("有人已添加你为好友")
                             : QStringLiteral("%1 位用户已添加你为好友").arg(added.size());
    detach(_unread.notifyIncoming(body, QStringLiteral("新好友")));
}

} // namespace tav
