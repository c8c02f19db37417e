// The group list and group operations, muting, the member lists of the mailbox's member rule,
// and the rooms of group calls.

#include "features/home/groups_directory.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "data/vorn_api.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_state.hpp"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace tav {

namespace {

// At most this many recipients of one group event are served at the same time.
constexpr int kFanOutWorkers = 8;

QSet<QString> groupIds(const QList<ChatGroup>& list) {
    QSet<QString> ids;
    for (const ChatGroup& group : list) {
        ids.insert(group.groupId());
    }
    return ids;
}

// One group frame sealed for every device of every recipient. The workers share the cursor
// and the counter; they change them only between waits, on the one event loop.
struct GroupFanOut {
    QString frame;
    QString ownAccountId;
    QString ownPrivateKey;
    qint64 sentAtMicros = 0;
    QStringList recipients;
    qsizetype cursor = 0;
    int delivered = 0;
};

QCoro::Task<void> fanOutWorker(VornApiClient* api, std::shared_ptr<GroupFanOut> job) {
    while (job->cursor < job->recipients.size()) {
        const int index = int(job->cursor++);
        const QString recipient = job->recipients.at(index);
        std::optional<ContactIdentity> identity;
        try {
            auto fetch = api->contactIdentity(recipient);
            identity = co_await std::move(fetch);
        } catch (...) {
            continue; // this recipient is skipped, the others go on
        }
        const QStringList devices = identity->deviceIds();
        for (int device = 0; device < devices.size(); ++device) {
            try {
                // A fresh sealing (and nonce) for every device.
                const QByteArray sealed =
                    DirectChatCrypto::encrypt(recipient, identity->rootPublicKey(),
                                              job->ownAccountId, job->ownPrivateKey, job->frame);
                auto send = api->sendMailboxMessage(
                    sealed, groupMailboxItemId(job->sentAtMicros, index, device), recipient,
                    devices.at(device));
                co_await std::move(send);
                ++job->delivered;
            } catch (...) {
            }
        }
    }
}

} // namespace

GroupsDirectory::GroupsDirectory(HomeState& state, VornApiClient& api, Clock& clock,
                                 ConversationRecords& records, QObject* parent)
    : QObject(parent), _state(state), _api(api), _clock(clock), _records(records) {}

QCoro::Task<void> GroupsDirectory::refreshGroups(bool notify) {
    if (!_state.isRegistered) {
        co_return;
    }
    QPointer<GroupsDirectory> self(this);
    const int generation = _state.generation;
    std::optional<QList<ChatGroup>> list;
    QString failure;
    try {
        auto fetch = _api.groups();
        list = co_await std::move(fetch);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // An answer for an account that was locked or left meanwhile belongs to nobody.
    if (!self || _state.generation != generation) {
        co_return;
    }
    bool changed = false;
    if (list) {
        // Only joining or leaving a group counts; a renamed group waits for the next notice.
        changed = groupIds(_state.groups) != groupIds(*list);
        _state.groups = *list;
        _state.groupError.reset();
        // Members may have left or been removed since the lists were read: the next group
        // message reads its group's list again, so a removed member is no longer taken for one.
        _memberCache.clear();
    } else {
        _state.groupError = failure;
    }
    if (notify || changed) {
        _state.changed();
    }
}

QCoro::Task<std::optional<ChatGroup>> GroupsDirectory::createGroup(QString name,
                                                                   QStringList memberAccountIds) {
    if (!_state.isRegistered) {
        _state.groupError = QStringLiteral("请先登录账号");
        _state.changed();
        co_return std::nullopt;
    }
    QPointer<GroupsDirectory> self(this);
    const int generation = _state.generation;
    std::optional<ChatGroup> created;
    QString failure;
    try {
        auto create = _api.createGroup(name, memberAccountIds);
        created = co_await std::move(create);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || _state.generation != generation) {
        co_return std::nullopt;
    }
    if (!created) {
        _state.groupError = failure;
        _state.changed();
        co_return std::nullopt;
    }
    QList<ChatGroup> next{*created};
    for (const ChatGroup& group : std::as_const(_state.groups)) {
        if (group.groupId() != created->groupId()) {
            next.append(group);
        }
    }
    _state.groups = next;
    _state.groupError.reset();
    _state.changed();
    co_return created;
}

QCoro::Task<QList<ChatGroupMember>> GroupsDirectory::loadGroupMembers(QString groupId) {
    auto fetch = _api.groupMembers(groupId);
    co_return co_await std::move(fetch);
}

QCoro::Task<std::optional<ChatGroup>>
GroupsDirectory::manageGroupMember(QString groupId, QString action, QString targetAccountId,
                                   std::optional<qint64> muteMinutes) {
    QPointer<GroupsDirectory> self(this);
    const int generation = _state.generation;
    std::optional<ChatGroup> updated;
    QString failure;
    try {
        auto manage = _api.manageGroupMember(groupId, action, targetAccountId, muteMinutes);
        updated = co_await std::move(manage);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || _state.generation != generation) {
        co_return std::nullopt;
    }
    if (!updated) {
        _state.groupError = failure;
        _state.changed();
        co_return std::nullopt;
    }
    // A group that was left stays listed until the next refresh drops it.
    replaceGroup(*updated);
    _state.groupError.reset();
    _state.changed();

    if (action == QStringLiteral("add_member")) {
        // The announcement is a courtesy: whatever goes wrong here, the member was added.
        std::optional<QList<ChatGroupMember>> members;
        try {
            auto fetch = _api.groupMembers(groupId);
            members = co_await std::move(fetch);
        } catch (...) {
        }
        if (self && _state.generation == generation && members) {
            auto announce = _announceGroupJoin(groupId, targetAccountId, *members);
            co_await std::move(announce);
        }
    }
    co_return updated;
}

QCoro::Task<void> GroupsDirectory::_announceGroupJoin(QString groupId, QString targetAccountId,
                                                      QList<ChatGroupMember> members) {
    if (!_state.identity) {
        co_return;
    }
    const auto isActive = [](const ChatGroupMember& member) {
        return member.status() == QStringLiteral("active");
    };
    const auto joined =
        std::find_if(members.cbegin(), members.cend(), [&](const ChatGroupMember& member) {
            return member.accountId() == targetAccountId && isActive(member);
        });
    if (joined == members.cend()) {
        // Not (yet) a member who can read the group: nothing to announce.
        co_return;
    }
    QString name = joined->displayName().trimmed();
    if (name.isEmpty()) {
        name = joined->username().trimmed();
    }
    if (name.isEmpty()) {
        name = QStringLiteral("新成员");
    }
    const QString eventText = GroupJoinNotice(targetAccountId, name).encode();

    QPointer<GroupsDirectory> self(this);
    const int generation = _state.generation;
    const QString ownAccountId = _state.identity->vornId();
    auto job = std::make_shared<GroupFanOut>();
    job->sentAtMicros = _clock.epochMicroseconds();
    const QString messageId = groupMessageId(job->sentAtMicros);
    job->ownAccountId = ownAccountId;
    job->ownPrivateKey = _state.identity->privateKey();
    for (const ChatGroupMember& member : members) {
        if (isActive(member) && member.accountId() != ownAccountId) {
            job->recipients.append(member.accountId());
        }
    }
    try {
        job->frame =
            encodeGroupJoinEvent(groupId, messageId, GroupJoinNotice(targetAccountId, name));
    } catch (...) {
        co_return;
    }

    std::vector<QCoro::Task<void>> workers;
    const qsizetype workerCount = std::min<qsizetype>(kFanOutWorkers, job->recipients.size());
    for (qsizetype i = 0; i < workerCount; ++i) {
        workers.push_back(fanOutWorker(&_api, job));
    }
    for (auto& worker : workers) {
        co_await std::move(worker);
    }
    if (!self || _state.generation != generation) {
        co_return;
    }
    if (!job->recipients.isEmpty() && job->delivered == 0) {
        co_return;
    }
    // The adder's own chat shows the event like every member's.
    _state.groupMessages[groupId].append(GroupChatEntry({
        .messageId = messageId,
        .text = eventText,
        .senderAccountId = ownAccountId,
        .sentAt = _clock.now(),
    }));
    _state.changed();
    auto save = _records.saveGroupMessages();
    co_await std::move(save);
}

QCoro::Task<std::optional<ChatGroup>> GroupsDirectory::updateGroupSettings(QString groupId,
                                                                           GroupUpdate update) {
    QPointer<GroupsDirectory> self(this);
    const int generation = _state.generation;
    std::optional<ChatGroup> updated;
    QString failure;
    try {
        auto send = _api.updateGroup(groupId, update);
        updated = co_await std::move(send);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self || _state.generation != generation) {
        co_return std::nullopt;
    }
    if (!updated) {
        _state.groupError = failure;
        _state.changed();
        co_return std::nullopt;
    }
    replaceGroup(*updated);
    _state.groupError.reset();
    _state.changed();
    co_return updated;
}

QCoro::Task<void> GroupsDirectory::setGroupMuted(QString groupId, bool muted) {
    if (muted) {
        _state.mutedGroups.insert(groupId);
    } else {
        _state.mutedGroups.remove(groupId);
    }
    _state.changed();
    auto save = _records.saveFriendActivity();
    co_await std::move(save);
}

bool GroupsDirectory::isGroupMuted(const QString& groupId) const {
    return _state.mutedGroups.contains(groupId);
}

QCoro::Task<CallRoomReservation> GroupsDirectory::createCallRoom(QString groupId, bool video) {
    auto reserve = _api.createCallRoom(QString(), video, groupId);
    co_return co_await std::move(reserve);
}

QUrl GroupsDirectory::callMediaPageUrl(const CallRoomReservation& reservation) const {
    return _api.callMediaPageUrl(reservation);
}

QString GroupsDirectory::callMediaAuthorizationHeader() const {
    return _api.callMediaAuthorizationHeader();
}

QCoro::Task<std::optional<bool>> GroupsDirectory::isGroupMember(QString groupId, QString sender) {
    const auto cached = _memberCache.constFind(groupId);
    if (cached != _memberCache.constEnd() && cached->contains(sender)) {
        co_return true;
    }
    // Members join after the cache was filled: read the list again before refusing.
    QPointer<GroupsDirectory> self(this);
    QList<ChatGroupMember> members;
    try {
        auto fetch = _api.groupMembers(groupId);
        members = co_await std::move(fetch);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!self) {
        co_return std::nullopt;
    }
    QSet<QString> ids;
    for (const ChatGroupMember& member : members) {
        ids.insert(member.accountId());
    }
    // Ids are compared exactly: the sender's id was checked to be in its one lower-case form.
    const bool found = ids.contains(sender);
    _memberCache.insert(groupId, std::move(ids));
    co_return found;
}

std::optional<ChatGroup> GroupsDirectory::knownGroup(const QString& groupId) const {
    for (const ChatGroup& candidate : _state.groups) {
        if (candidate.groupId() == groupId) {
            return candidate;
        }
    }
    return std::nullopt;
}

void GroupsDirectory::replaceGroup(const ChatGroup& group) {
    QList<ChatGroup> next = _state.groups;
    bool replaced = false;
    for (ChatGroup& entry : next) {
        if (entry.groupId() == group.groupId()) {
            entry = group;
            replaced = true;
        }
    }
    // Screens may hold the old list: it is replaced as a whole, never changed in place.
    if (replaced) {
        _state.groups = next;
    }
}

} // namespace tav
