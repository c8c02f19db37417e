// Sending: direct, group and assistant messages and their attachments.
//
// Nothing is queued: a direct or group message enters the local conversation only after the
// node took it, an assistant message before it is sent. A failed send leaves its text in the
// channel's error field and answers false; the user sends again by hand.

#include "features/home/message_sender.hpp"

#include "core/errors.hpp"
#include "core/fan_out.hpp"
#include "data/direct_chat_crypto.hpp"
#include "data/group_envelope.hpp"
#include "data/vorn_api.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/attachment_files.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/groups_directory.hpp"
#include "features/home/home_history_records.hpp"
#include "features/home/home_state.hpp"
#include "features/home/mailbox_reader.hpp"
#include "features/home/web_visitors.hpp"

#include <QCoroSignal>
#include <QFileInfo>
#include <QPointer>

namespace tav {

namespace {

const QString kDirectNetworkFailure = QStringLiteral("发送失败，请检查网络后重试");
const QString kNoUsableDevice = QStringLiteral("该好友当前没有可用设备");
const QString kGroupNobodyReached = QStringLiteral("发送失败，请重试");
// The node's refusal of a mailbox item id that a device already holds.
const QString kDuplicateItemId = QStringLiteral("消息编号重复");

// The text a failed direct send leaves in directError.
QString directFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VornApiException& nodeError) {
        return nodeError.message();
    } catch (...) {
        return kDirectNetworkFailure;
    }
}

// Whether a refused copy of a send is one the node already holds. Under the ids of a second
// try the node can only hold the first try's copy, so such a device has the message.
bool heldFromFirstTry(const VornApiException& refusal, bool secondTry) {
    return secondTry && refusal.message() == kDuplicateItemId;
}

QString groupFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        return appError.message();
    } catch (...) {
        return kGroupNobodyReached;
    }
}

} // namespace

MessageSender::MessageSender(HomeState& state, VornApiClient& api, Clock& clock,
                             ConversationRecords& records, AttachmentFiles& attachments,
                             GroupsDirectory& groups, WebVisitors& visitors, MailboxReader& mailbox,
                             Hooks hooks, QObject* parent)
    : ChangeNotifier(parent), _state(state), _api(api), _clock(clock), _records(records),
      _attachments(attachments), _groups(groups), _visitors(visitors), _mailbox(mailbox),
      _hooks(std::move(hooks)) {}

MessageSender::~MessageSender() = default;

void MessageSender::forgetAccount() {
    _unconfirmedSends.clear();
    _storedUnconfirmedSends.clear();
}

// What the workers of one group send share. The workers only touch `delivered` between
// waits, so the single event loop needs no lock.
struct MessageSender::GroupSendRun {
    VornApiClient& api;
    QStringList recipients;
    QString payload;
    qint64 sentAtMicros = 0;
    QString ownAddress;
    QString ownPrivateKey;
    bool secondTry = false;
    int delivered = 0;
};

// The same text again after a send whose outcome is unknown is the user's second try of that
// message: it keeps the item ids of the first try, so that the node refuses the copies it
// took before its answer was lost.
MessageSender::SendTry MessageSender::_beginSendTry(const QString& key, const QString& text) {
    const auto unconfirmed = _unconfirmedSends.constFind(key);
    if (unconfirmed != _unconfirmedSends.constEnd() && unconfirmed->text == text) {
        return {.micros = unconfirmed->micros, .secondTry = true};
    }
    const qint64 micros = _clock.epochMicroseconds();
    _unconfirmedSends.insert(key, UnconfirmedSend{.text = text, .micros = micros});
    return {.micros = micros, .secondTry = false};
}

// ---- Direct ----

QCoro::Task<bool> MessageSender::sendDirectMessage(QString accountId, QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !_state.identity || !_state.isRegistered || _state.isSendingDirect) {
        co_return false;
    }
    QPointer<MessageSender> self(this);
    const int generation = _state.generation;
    const QString ownAddress = _state.identity->vornId();
    const QString privateKey = _state.identity->privateKey();
    _state.isSendingDirect = true;
    _state.directError.reset();
    _state.changed();

    std::exception_ptr failure;
    try {
        auto fetch = _api.contactIdentity(accountId);
        const ContactIdentity contact = co_await std::move(fetch);
        if (!self) {
            co_return false;
        }
        if (contact.rootPublicKey().size() != 65 || contact.deviceIds().isEmpty()) {
            throw VornApiException(kNoUsableDevice);
        }
        // One sealing for all devices: every device of the contact opens it with the same key.
        const QByteArray ciphertext = DirectChatCrypto::encrypt(accountId, contact.rootPublicKey(),
                                                                ownAddress, privateKey, trimmed);
        const SendTry attempt = _beginSendTry(accountId, trimmed);
        const QString stamp = QString::number(attempt.micros, 36);
        const QStringList devices = contact.deviceIds();
        for (qsizetype index = 0; index < devices.size(); ++index) {
            try {
                auto send = _api.sendMailboxMessage(
                    ciphertext, QStringLiteral("dm-%1-%2").arg(stamp).arg(index), accountId,
                    devices[index]);
                co_await std::move(send);
            } catch (const VornApiException& refusal) {
                if (!heldFromFirstTry(refusal, attempt.secondTry)) {
                    throw;
                }
            }
            if (!self) {
                co_return false;
            }
        }
        _unconfirmedSends.remove(accountId);
        // A lock or another account meanwhile took this account's conversations away: the
        // message was sent but must not enter the records of whoever is signed in now.
        if (_state.generation == generation) {
            _state.directMessages[accountId].append(ChatEntry({.messageId = QString(),
                                                               .text = trimmed,
                                                               .fromMe = true,
                                                               .sentAt = _clock.now().toUTC()}));
            // The node took it: a copy that cannot be stored stays in memory for the next
            // save, and the send still counts as done.
            auto save = _records.saveDirectMessages();
            const bool saved = co_await std::move(save);
            if (!self) {
                co_return false;
            }
            if (!saved) {
                _records.noteSentCopyUnsaved();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // A send left unconfirmed (or confirmed at last) is written with the records before the
    // caller hears of it: a later run may be the one that retries it.
    if (_state.generation == generation) {
        auto keeping = _saveUnconfirmedSends();
        co_await std::move(keeping);
        if (!self) {
            co_return false;
        }
    }
    if (failure) {
        _state.directError = directFailureText(failure);
        _mailbox.registerAgainAfterRefusal(*_state.directError);
    }
    _state.isSendingDirect = false;
    _state.changed();
    co_return !failure;
}

QCoro::Task<bool> MessageSender::sendDirectAttachment(QString accountId, QString fileName,
                                                      QString path) {
    // The same guards as the text send, checked before the upload so that a send that cannot
    // happen does not leave an orphan file on the node.
    if (!_state.identity || !_state.isRegistered || _state.isSendingDirect) {
        co_return false;
    }
    QPointer<MessageSender> self(this);
    auto uploading = _attachments.uploadSealedAttachment(fileName, path);
    const AttachmentFiles::SealedUpload uploaded = co_await std::move(uploading);
    const std::optional<ChatAttachment>& attachment = uploaded.attachment;
    const std::exception_ptr& failure = uploaded.failure;
    if (!self) {
        co_return false;
    }
    if (failure) {
        _state.directError = directFailureText(failure);
        _state.changed();
        co_return false;
    }
    auto send = sendDirectMessage(accountId, attachment->encode());
    co_return co_await std::move(send);
}

// ---- Group ----

QCoro::Task<bool> MessageSender::sendGroupMessage(ChatGroup group, QString text,
                                                  QStringList mentionAccountIds) {
    const QString trimmed = text.trimmed();
    // No registration check: without a node session the member fetch fails anyway.
    if (trimmed.isEmpty() || !_state.identity || _state.isSendingGroup) {
        co_return false;
    }
    QPointer<MessageSender> self(this);
    const int generation = _state.generation;
    const QString ownAddress = _state.identity->vornId();
    const QString privateKey = _state.identity->privateKey();
    const QString groupId = group.groupId();
    const QString sendKey = QStringLiteral("group:") + groupId;
    _state.isSendingGroup = true;
    _state.groupSendError.reset();
    _state.changed();

    std::exception_ptr failure;
    bool nobodyReached = false;
    try {
        auto fetch = _api.groupMembers(groupId);
        const QList<ChatGroupMember> members = co_await std::move(fetch);
        if (!self) {
            co_return false;
        }
        // A second try keeps the message id too: members that took the first try's copy
        // recognise the message in any copy of it.
        const SendTry attempt = _beginSendTry(sendKey, trimmed);
        const qint64 micros = attempt.micros;
        const QString messageId = groupMessageId(micros);
        QList<ChatGroupMember> recipients;
        QStringList recipientIds;
        for (const ChatGroupMember& member : members) {
            if (member.status() == QStringLiteral("active") &&
                member.accountId().toLower() != ownAddress) {
                recipients.append(member);
                recipientIds.append(member.accountId());
            }
        }
        const QStringList mentioned =
            resolveGroupMentionAccountIds(trimmed, recipients, mentionAccountIds);
        auto run = std::make_shared<GroupSendRun>(GroupSendRun{
            .api = _api,
            .recipients = recipientIds,
            .payload = _encodeGroupMessage(groupId, messageId, trimmed, mentioned),
            .sentAtMicros = micros,
            .ownAddress = ownAddress,
            .ownPrivateKey = privateKey,
            .secondTry = attempt.secondTry,
        });
        FanOut::Job job = [run](int index) {
            return _sendGroupCopies(run, index);
        };
        auto fanOut = FanOut::run(int(recipientIds.size()), kGroupSendWorkers, std::move(job));
        co_await std::move(fanOut);
        if (!self) {
            co_return false;
        }
        if (!recipientIds.isEmpty() && run->delivered == 0) {
            nobodyReached = true;
        } else {
            _unconfirmedSends.remove(sendKey);
        }
        if (!nobodyReached && _state.generation == generation) {
            _state.groupMessages[groupId].append(
                GroupChatEntry({.messageId = messageId,
                                .text = trimmed,
                                .senderAccountId = ownAddress,
                                .sentAt = _clock.now().toUTC(),
                                .mentionedAccountIds = mentioned}));
            // The message is in memory and the next save retries; the send counts as done.
            auto save = _records.saveGroupMessages();
            const bool saved = co_await std::move(save);
            if (!self) {
                co_return false;
            }
            if (!saved) {
                _records.noteSentCopyUnsaved();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    if (_state.generation == generation) {
        auto keeping = _saveUnconfirmedSends();
        co_await std::move(keeping);
        if (!self) {
            co_return false;
        }
    }
    if (nobodyReached) {
        _state.groupSendError = kGroupNobodyReached;
    } else if (failure) {
        _state.groupSendError = groupFailureText(failure);
        _mailbox.registerAgainAfterRefusal(*_state.groupSendError);
    }
    _state.isSendingGroup = false;
    _state.changed();
    co_return !failure && !nobodyReached;
}

// Serves one recipient: a fresh sealing for each of its devices. A failing identity fetch
// skips the recipient, a failing device only that device.
QCoro::Task<void> MessageSender::_sendGroupCopies(std::shared_ptr<GroupSendRun> run,
                                                  int recipientIndex) {
    const QString recipient = run->recipients[recipientIndex];
    std::optional<ContactIdentity> contact;
    try {
        auto fetch = run->api.contactIdentity(recipient);
        contact = co_await std::move(fetch);
    } catch (...) {
        co_return;
    }
    const QStringList devices = contact->deviceIds();
    for (qsizetype device = 0; device < devices.size(); ++device) {
        try {
            const QByteArray ciphertext =
                DirectChatCrypto::encrypt(recipient, contact->rootPublicKey(), run->ownAddress,
                                          run->ownPrivateKey, run->payload);
            auto send = run->api.sendMailboxMessage(
                ciphertext, groupMailboxItemId(run->sentAtMicros, recipientIndex, int(device)),
                recipient, devices[device]);
            co_await std::move(send);
            ++run->delivered;
        } catch (const VornApiException& refusal) {
            if (heldFromFirstTry(refusal, run->secondTry)) {
                ++run->delivered;
            }
        } catch (...) {
        }
    }
}

QCoro::Task<bool> MessageSender::sendGroupAttachment(ChatGroup group, QString fileName,
                                                     QString path) {
    if (!_state.identity || _state.isSendingGroup) {
        co_return false;
    }
    QPointer<MessageSender> self(this);
    auto uploading = _attachments.uploadSealedAttachment(fileName, path);
    const AttachmentFiles::SealedUpload uploaded = co_await std::move(uploading);
    const std::optional<ChatAttachment>& attachment = uploaded.attachment;
    const std::exception_ptr& failure = uploaded.failure;
    if (!self) {
        co_return false;
    }
    if (failure) {
        _state.groupSendError = groupFailureText(failure);
        _state.changed();
        co_return false;
    }
    auto send = sendGroupMessage(std::move(group), attachment->encode());
    co_return co_await std::move(send);
}

// ---- File series ----

bool MessageSender::_channelBusy(ConversationType type) const {
    switch (type) {
    case ConversationType::support:
        return _state.isSendingSupport;
    case ConversationType::contact:
        return _state.isSendingDirect;
    case ConversationType::group:
        return _state.isSendingGroup;
    case ConversationType::external:
        return _state.isSendingExternal;
    }
    return false;
}

QCoro::Task<bool> MessageSender::_sendSeriesFile(Conversation conversation, QString path) {
    const QString name = QFileInfo(path).fileName();
    switch (conversation.type()) {
    case ConversationType::support: {
        auto send = sendSupportAttachment(name, path);
        co_return co_await std::move(send);
    }
    case ConversationType::contact: {
        auto send = sendDirectAttachment(conversation.contact()->accountId(), name, path);
        co_return co_await std::move(send);
    }
    case ConversationType::group: {
        // The group as listed now: its members may have changed since the series began.
        const ChatGroup group =
            _groups.knownGroup(conversation.group()->groupId()).value_or(*conversation.group());
        auto send = sendGroupAttachment(group, name, path);
        co_return co_await std::move(send);
    }
    case ConversationType::external: {
        auto send =
            _visitors.sendExternalAttachment(conversation.external()->conversationId(), name, path);
        co_return co_await std::move(send);
    }
    }
    co_return false;
}

QCoro::Task<MessageSender::FileSeriesResult>
MessageSender::sendFileSeries(Conversation conversation, QStringList paths) {
    FileSeriesResult result;
    const QString key = conversation.key();
    if (paths.isEmpty() || _fileSeries.contains(key)) {
        co_return result;
    }
    QPointer<MessageSender> self(this);
    const int generation = _state.generation;
    _fileSeries.insert(key);
    _state.changed();
    for (const QString& path : std::as_const(paths)) {
        // One send per channel at a time: a text sent meanwhile finishes first.
        while (_state.generation == generation && _channelBusy(conversation.type())) {
            co_await qCoro(this, &ChangeNotifier::changed);
            if (!self) {
                co_return result;
            }
        }
        // A lock or another account ends the series.
        if (_state.generation != generation) {
            break;
        }
        auto sending = _sendSeriesFile(conversation, path);
        const bool ok = co_await std::move(sending);
        if (!self) {
            co_return result;
        }
        (ok ? result.sent : result.failed) += 1;
    }
    _fileSeries.remove(key);
    if (_state.generation == generation && result.failed > 0) {
        _state.notice(
            result.sent > 0
                ? QStringLiteral("已发送 %1 个，%2 个发送失败").arg(result.sent).arg(result.failed)
                : QStringLiteral("文件发送失败，请稍后重试"));
    }
    _state.changed();
    co_return result;
}

// ---- Assistant ----

QCoro::Task<bool> MessageSender::_ensureRegisteredForSupport() {
    if (!_state.isRegistered && _state.identity) {
        QPointer<MessageSender> self(this);
        try {
            auto connect = _hooks.connect(*_state.identity);
            co_await std::move(connect);
        } catch (...) {
        }
        if (!self) {
            co_return false;
        }
    }
    co_return _state.isRegistered;
}

QCoro::Task<bool> MessageSender::sendSupportMessage(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || _state.isSendingSupport) {
        co_return false;
    }
    QPointer<MessageSender> self(this);
    auto ensure = _ensureRegisteredForSupport();
    const bool registered = co_await std::move(ensure);
    if (!self) {
        co_return false;
    }
    if (!registered) {
        _state.changed();
        co_return false;
    }
    const int generation = _state.generation;
    // The user's entry is kept even when the node never gets it.
    _state.supportMessages.append(ChatEntry(
        {.messageId = QString(), .text = trimmed, .fromMe = true, .sentAt = _clock.now().toUTC()}));
    auto save = _records.saveSupportMessages();
    co_await std::move(save);
    if (!self || _state.generation != generation) {
        co_return false;
    }
    _state.isSendingSupport = true;
    _state.changed();
    auto deliver = _deliverSupportText(trimmed, generation);
    co_return co_await std::move(deliver);
}

QCoro::Task<bool> MessageSender::sendSupportAttachment(QString fileName, QString path) {
    if (_state.isSendingSupport) {
        co_return false;
    }
    QPointer<MessageSender> self(this);
    auto ensure = _ensureRegisteredForSupport();
    const bool registered = co_await std::move(ensure);
    if (!self) {
        co_return false;
    }
    if (!registered || _state.isSendingSupport) {
        _state.changed();
        co_return false;
    }
    const int generation = _state.generation;
    _state.isSendingSupport = true;
    _state.changed();
    QString marker;
    try {
        // The assistant's operators read the file: it is uploaded as it is.
        auto upload = _api.uploadAttachment(fileName, path);
        const ChatAttachment attachment = co_await std::move(upload);
        marker = attachment.encode();
    } catch (...) {
    }
    if (!self) {
        co_return false;
    }
    if (marker.isEmpty() || _state.generation != generation) {
        _state.isSendingSupport = false;
        _state.changed();
        co_return false;
    }
    _state.supportMessages.append(ChatEntry(
        {.messageId = QString(), .text = marker, .fromMe = true, .sentAt = _clock.now().toUTC()}));
    auto save = _records.saveSupportMessages();
    co_await std::move(save);
    if (!self) {
        co_return false;
    }
    auto deliver = _deliverSupportText(marker, generation);
    co_return co_await std::move(deliver);
}

QCoro::Task<bool> MessageSender::_deliverSupportText(QString text, int generation) {
    QPointer<MessageSender> self(this);
    bool sent = false;
    try {
        auto send = _api.sendSupportMessage(text);
        const SupportReply reply = co_await std::move(send);
        if (!self) {
            co_return false;
        }
        sent = true;
        if (_state.generation == generation) {
            bool refreshed = false;
            try {
                auto refresh = _hooks.refreshSupportMessages(false);
                co_await std::move(refresh);
                refreshed = true;
            } catch (...) {
            }
            if (!self) {
                co_return false;
            }
            // Without a fresh copy of the conversation the answer is kept from the reply.
            if (!refreshed && _state.generation == generation) {
                _state.supportMessages.append(ChatEntry({.messageId = QString(),
                                                         .text = reply.reply(),
                                                         .fromMe = false,
                                                         .sentAt = reply.sentAt().toUTC()}));
            }
            if (_state.generation == generation) {
                auto save = _records.saveSupportMessages();
                co_await std::move(save);
                if (!self) {
                    co_return false;
                }
            }
        }
    } catch (...) {
        if (!self) {
            co_return false;
        }
    }
    _state.isSendingSupport = false;
    _state.changed();
    co_return sent;
}

// ---- Unconfirmed sends ----

QCoro::Task<void> MessageSender::loadUnconfirmedSends(QString address) {
    auto loading = _records.loadRecordOnce(
        ConversationRecords::recordName(history::kUnconfirmedSendsPrefix, address),
        &_unconfirmedSendsHistoryKey, [this] { _storedUnconfirmedSends.clear(); },
        [this](const QString& text) {
            const history::UnconfirmedSends stored = history::decodeUnconfirmedSends(text);
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                // A send begun while the record was read is newer.
                if (!_unconfirmedSends.contains(it.key())) {
                    _unconfirmedSends.insert(it.key(), {.text = it->first, .micros = it->second});
                }
                _storedUnconfirmedSends.insert(it.key(), {.text = it->first, .micros = it->second});
            }
        });
    co_await std::move(loading);
}

QCoro::Task<void> MessageSender::_saveUnconfirmedSends() {
    if (!_unconfirmedSendsHistoryKey || _unconfirmedSends == _storedUnconfirmedSends) {
        co_return;
    }
    history::UnconfirmedSends sends;
    for (auto it = _unconfirmedSends.cbegin(); it != _unconfirmedSends.cend(); ++it) {
        sends.insert(it.key(), {it->text, it->micros});
    }
    const QHash<QString, UnconfirmedSend> writing = _unconfirmedSends;
    QPointer<MessageSender> self(this);
    try {
        auto write = _records.writeHistory(*_unconfirmedSendsHistoryKey,
                                           history::encodeUnconfirmedSends(sends));
        co_await std::move(write);
    } catch (...) {
        // Kept in memory; the next send's save writes them again.
        co_return;
    }
    if (self) {
        _storedUnconfirmedSends = writing;
    }
}

} // namespace tav
