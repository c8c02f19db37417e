#pragma once

#include "core/recent_ids.hpp"
#include "data/models.hpp"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

class Clock;
class ContactsDirectory;
class ConversationRecords;
class GroupsDirectory;
struct GroupMessageFrame;
struct HomeState;
class UnreadNotices;
class VornApiClient;
class WalletIdentity;

// How many mailbox item ids stay recorded as taken in.
inline constexpr qsizetype kProcessedMailboxIdLimit = 2048;
// A mailbox read with at least this many new items opens them on the worker threads.
inline constexpr int kMailboxItemsOpenedInline = 8;
// Reads of a mailbox item that does not open before it is acknowledged and shown as a
// message that could not be read.
inline constexpr int kUnopenedItemTries = 3;
// How long a group frame naming a group this account does not know yet waits in the mailbox
// for the group list to catch up before it is dropped unseen.
inline constexpr qint64 kUnknownGroupWaitMs = 5 * 60 * 1000;
// Pauses between automatic registrations after a session expired and registering failed:
// the first, doubled after each further failure, up to the last.
inline constexpr qint64 kReregisterFirstPauseMs = 2000;
inline constexpr qint64 kReregisterLongestPauseMs = 60000;

// Whether `id` has the one form a mailbox sender may have: "0x" and 40 lower-case hexadecimal
// digits. Only that form binds the sealing key to the sender's address.
bool isMailboxSenderId(const QString& id);

// The account's mailbox on the node: one read opens the items, takes each into its direct or
// group conversation (a group frame only from a member of a group this account knows), saves
// the conversations and only then acknowledges the items. A read that finds the session
// expired registers the account again, with growing pauses after failures. The steps and what
// they keep are described in mailbox_reader.cpp.
class MailboxReader : public QObject {
public:
    // What a read asks of the account's session: registering it again.
    struct Hooks {
        // Registers the account with the answer to the node's puzzle.
        std::function<QCoro::Task<std::optional<WalletRegistrationResult>>(
            WalletIdentity, QString captchaToken, qint64 position)>
            registerAccount;
    };
    MailboxReader(HomeState& state, VornApiClient& api, Clock& clock, ConversationRecords& records,
                  UnreadNotices& unread, GroupsDirectory& groups, ContactsDirectory& contacts,
                  Hooks hooks, QObject* parent = nullptr);
    ~MailboxReader() override;

    // One read with the friend requests and contacts before it, unless one runs; registers
    // again first when an automatic registration failed and its pause is over.
    QCoro::Task<void> refresh(bool notify);
    // The mailbox read alone (the fast ticks while the user is at the window).
    QCoro::Task<void> readMailboxOnly();
    // A request of the user's (a send) was refused because the node ended the session: the
    // automatic registration starts now instead of at the next mailbox read, which a read
    // waiting on a slow node can put off for long.
    void registerAgainAfterRefusal(const QString& refusal);

    // The account was locked: what was taken in but not stored is forgotten with the
    // conversations (the mailbox still holds those items), and so are the tries.
    void forgetUnsaved();
    // The account is gone: also the items recorded as taken in, and a registration under way.
    void forgetAccount();

private:
    struct MailboxRun;
    // What becomes of one mailbox item: left for a later read, taken into a conversation, or
    // dropped unseen. Taken and dropped items are acknowledged once the read's history is
    // stored.
    enum class MailboxItemFate { Leave, TakeIn, Drop };
    // `mailboxOnly`: the mailbox read alone, without the friend requests and contacts that
    // go before it otherwise.
    QCoro::Task<void> _refreshDirectMessagesRun(bool notify, int generation,
                                                bool mailboxOnly = false);
    // Opens the items of one read on the worker threads, in their order: the text of each, or
    // nothing when it is not ours to take in (yet): a sender id of another form, an envelope
    // that does not open, a blank text.
    QCoro::Task<QList<std::optional<QString>>> _openMailboxItems(QList<MailboxMessage> items) const;
    QCoro::Task<MailboxItemFate> _takeInMailboxItem(MailboxMessage item, QString text,
                                                    std::shared_ptr<MailboxRun> run);
    MailboxItemFate _takeInDirectMessage(const MailboxMessage& item, const QString& text,
                                         MailboxRun& run);
    // An item that did not open: left for the next reads, then taken in as one line.
    MailboxItemFate _takeInUnopened(const MailboxMessage& item, MailboxRun& run);
    QCoro::Task<MailboxItemFate> _takeInGroupFrame(MailboxMessage item, GroupMessageFrame frame,
                                                   std::shared_ptr<MailboxRun> run);
    // Stores what the read took in; false when the history could not be written (its items
    // then stay unacknowledged).
    QCoro::Task<bool> _saveReceived(std::shared_ptr<MailboxRun> run);
    QCoro::Task<void> _acknowledgeMailboxItems(QStringList ids);
    // One automatic registration after the session expired. True when the account is
    // registered again; a failure sets the pause before the next attempt and is rethrown.
    QCoro::Task<bool> _registerAgain();

    HomeState& _state;
    VornApiClient& _api;
    Clock& _clock;
    ConversationRecords& _records;
    UnreadNotices& _unread;
    GroupsDirectory& _groups;
    ContactsDirectory& _contacts;
    Hooks _hooks;
    // Mailbox item ids taken in and stored; the newest 2048.
    RecentIds _processedMailboxIds{kProcessedMailboxIdLimit};
    // Mailbox item ids taken into the conversations in memory but not stored yet. They are
    // acknowledged only after a write of the history succeeded, and forgotten with the
    // conversations when the account is suspended or disconnected.
    QSet<QString> _unsavedMailboxIds;
    // Reads so far of each item that did not open.
    QHash<QString, int> _unopenedItemTries;
    // When each group frame naming an unknown group was first seen.
    QHash<QString, QDateTime> _unknownGroupItems;
    bool _reregistering = false;
    // Failed automatic registrations in a row, and when the next may run.
    int _reregisterFailures = 0;
    std::optional<QDateTime> _nextReregisterAt;
};

} // namespace tav
