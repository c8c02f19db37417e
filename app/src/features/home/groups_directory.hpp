#pragma once

#include "data/models.hpp"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class QUrl;

namespace tav {

class Clock;
class ConversationRecords;
struct GroupUpdate;
struct HomeState;
class VornApiClient;

// The groups of the account: the list (in HomeState, screens read it), creating and managing
// groups, muting, the members each group has (cached for the mailbox's member rule), the
// announcement of a member who joined, and the rooms of group calls.
//
// Results that change the list or fail set HomeState::groups and groupError and notify; a
// result for an account that was locked or left meanwhile is dropped.
class GroupsDirectory : public QObject {
public:
    // A join announcement and the muted groups are stored through `records`.
    GroupsDirectory(HomeState& state, VornApiClient& api, Clock& clock,
                    ConversationRecords& records, QObject* parent = nullptr);

    QCoro::Task<void> refreshGroups(bool notify = true);
    // The new group, or nothing with the reason in groupError.
    QCoro::Task<std::optional<ChatGroup>> createGroup(QString name, QStringList memberAccountIds);
    // Straight from the node, no caching; failures reach the caller.
    QCoro::Task<QList<ChatGroupMember>> loadGroupMembers(QString groupId);
    // `action` as VornApiClient::manageGroupMember. After "add_member" the new member's join
    // is announced inside the group once the node lists the member as active.
    QCoro::Task<std::optional<ChatGroup>>
    manageGroupMember(QString groupId, QString action, QString targetAccountId,
                      std::optional<qint64> muteMinutes = std::nullopt);
    // Only the settings given in `update` change.
    QCoro::Task<std::optional<ChatGroup>> updateGroupSettings(QString groupId, GroupUpdate update);
    QCoro::Task<void> setGroupMuted(QString groupId, bool muted);
    bool isGroupMuted(const QString& groupId) const;

    // A room for a call of the group; failures reach the caller.
    QCoro::Task<CallRoomReservation> createCallRoom(QString groupId, bool video);
    // The conference page of a room and the header it is loaded with; both throw what the
    // node client throws (a malformed room name, no session).
    QUrl callMediaPageUrl(const CallRoomReservation& reservation) const;
    QString callMediaAuthorizationHeader() const;

    // The listed group with this id.
    std::optional<ChatGroup> knownGroup(const QString& groupId) const;
    // Puts `group` in place of the listed group with the same id; an unlisted group is not
    // added.
    void replaceGroup(const ChatGroup& group);
    // Whether `sender` is a member of `groupId`; the member list is read again once when the
    // cached one does not name the sender. Nothing when the list cannot be read.
    QCoro::Task<std::optional<bool>> isGroupMember(QString groupId, QString sender);
    // The account is gone: the member lists read for it go too.
    void forgetMembers() { _memberCache.clear(); }

private:
    // Sends the join notice of `targetAccountId` into the group when `members` lists it as
    // active; never throws.
    QCoro::Task<void> _announceGroupJoin(QString groupId, QString targetAccountId,
                                         QList<ChatGroupMember> members);

    HomeState& _state;
    VornApiClient& _api;
    Clock& _clock;
    ConversationRecords& _records;
    // Account ids of each group's members, read when a group message arrives.
    QHash<QString, QSet<QString>> _memberCache;
};

} // namespace tav
