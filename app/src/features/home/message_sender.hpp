#pragma once

#include "core/change_notifier.hpp"
#include "data/models.hpp"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tav {

class AttachmentFiles;
class Clock;
class ConversationRecords;
class GroupsDirectory;
struct HomeState;
class MailboxReader;
class VornApiClient;
class WalletIdentity;
class WebVisitors;

// Recipients a group send serves at the same time.
inline constexpr int kGroupSendWorkers = 8;

// Sending through the channels of the conversations: direct messages (one sealing for every
// device of the contact), group messages (a fresh sealing for every device of every member,
// fanned out over kGroupSendWorkers), the assistant, and file series through any channel
// (a visitor conversation's files go through the web visitors). A send whose outcome is
// unknown is remembered with the records, so that the user's second try of the same text
// keeps its item ids and is not delivered twice.
//
// It tells of its changes through HomeState; it also relays the view model's changes, which
// a file series waits for (a channel's busy flag clearing).
class MessageSender : public ChangeNotifier {
public:
    // What sending asks of the account's other parts.
    struct Hooks {
        // Registers the account before an assistant send when it is not registered yet.
        std::function<QCoro::Task<std::optional<WalletRegistrationResult>>(WalletIdentity)> connect;
        // Reads the assistant conversation from the node after its answer.
        std::function<QCoro::Task<void>(bool notify)> refreshSupportMessages;
    };
    MessageSender(HomeState& state, VornApiClient& api, Clock& clock, ConversationRecords& records,
                  AttachmentFiles& attachments, GroupsDirectory& groups, WebVisitors& visitors,
                  MailboxReader& mailbox, Hooks hooks, QObject* parent = nullptr);
    ~MessageSender() override;

    // See HomeViewModel: each answers true when the node took the message; one send per
    // channel at a time.
    QCoro::Task<bool> sendDirectMessage(QString accountId, QString text);
    QCoro::Task<bool> sendDirectAttachment(QString accountId, QString fileName, QString path);
    QCoro::Task<bool> sendGroupMessage(ChatGroup group, QString text,
                                       QStringList mentionAccountIds = {});
    QCoro::Task<bool> sendGroupAttachment(ChatGroup group, QString fileName, QString path);
    QCoro::Task<bool> sendSupportMessage(QString text);
    QCoro::Task<bool> sendSupportAttachment(QString fileName, QString path);
    struct FileSeriesResult {
        int sent = 0;
        int failed = 0;
    };
    QCoro::Task<FileSeriesResult> sendFileSeries(Conversation conversation, QStringList paths);
    bool isSendingFileSeries(const QString& conversationKey) const {
        return _fileSeries.contains(conversationKey);
    }

    // The sends whose outcome is unknown, kept with the records so that a later run's retry
    // of the same text reuses their item ids; written only when they changed.
    QCoro::Task<void> loadUnconfirmedSends(QString address);
    // The account is gone: its unconfirmed sends go too.
    void forgetAccount();
    // The next connect reads the record of unconfirmed sends again.
    void forgetRecordName() { _unconfirmedSendsHistoryKey.reset(); }

private:
    // The send time of the item ids of a send of `text` under `key` (see _unconfirmedSends),
    // and whether the send is the user's second try of an unconfirmed one, whose ids it then
    // keeps. The send counts as unconfirmed until its key is removed.
    struct SendTry {
        qint64 micros = 0;
        bool secondTry = false;
    };
    SendTry _beginSendTry(const QString& key, const QString& text);
    struct GroupSendRun;
    static QCoro::Task<void> _sendGroupCopies(std::shared_ptr<GroupSendRun> run,
                                              int recipientIndex);
    // Registers first when an identity is present but the account is not registered yet.
    QCoro::Task<bool> _ensureRegisteredForSupport();
    // One file of a series through its conversation's channel.
    QCoro::Task<bool> _sendSeriesFile(Conversation conversation, QString path);
    bool _channelBusy(ConversationType type) const;
    // Sends a text already in the assistant conversation and takes in the answer.
    QCoro::Task<bool> _deliverSupportText(QString text, int generation);
    QCoro::Task<void> _saveUnconfirmedSends();

    HomeState& _state;
    VornApiClient& _api;
    Clock& _clock;
    ConversationRecords& _records;
    AttachmentFiles& _attachments;
    GroupsDirectory& _groups;
    WebVisitors& _visitors;
    MailboxReader& _mailbox;
    Hooks _hooks;
    // The keys of the conversations whose file series runs.
    QSet<QString> _fileSeries;
    // The last send to each contact (keyed by its account id) and each group (keyed by
    // "group:" and the group id) whose outcome is unknown (it failed after the first item
    // left): its text and the send time its item ids are made of. Sending the same text
    // again reuses the ids, so that copies the node took before its answer was lost are not
    // delivered twice.
    struct UnconfirmedSend {
        QString text;
        qint64 micros = 0;
        bool operator==(const UnconfirmedSend&) const = default;
    };
    QHash<QString, UnconfirmedSend> _unconfirmedSends;
    // What the record of unconfirmed sends holds on disk.
    QHash<QString, UnconfirmedSend> _storedUnconfirmedSends;
    std::optional<QString> _unconfirmedSendsHistoryKey;
};

} // namespace tav
