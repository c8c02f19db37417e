// The web visitor conversations: links, lists, sealed messages both ways, kept keys, calls.

#include "features/home/web_visitors.hpp"

#include "core/async.hpp"
#include "core/errors.hpp"
#include "crypto/encoding.hpp"
#include "data/external_web_crypto.hpp"
#include "data/vorn_api.hpp"
#include "features/calls/call_record.hpp"
#include "features/home/attachment_files.hpp"
#include "features/home/conversation_records.hpp"
#include "features/home/home_history_records.hpp"
#include "features/home/home_state.hpp"
#include "features/home/unread_notices.hpp"

#include <QPointer>
#include <QUrl>
#include <algorithm>

namespace tav {

WebVisitors::WebVisitors(HomeState& state, VornApiClient& api, ConversationRecords& records,
                         AttachmentFiles& files, UnreadNotices& notices, QObject* parent)
    : QObject(parent), _state(state), _api(api), _records(records), _files(files),
      _notices(notices) {}

// Replaces the link list and the conversation list together or not at all: if either request
// fails, both old lists stay and only the error is set. It does not call changed(), so telling the
// screens is left to the caller.
QCoro::Task<void> WebVisitors::refreshExternalData() {
    if (!_state.isRegistered) {
        co_return;
    }
    // The object may be destroyed, or the state may move to another generation, while a coroutine
    // is suspended. The pointer and the number taken here are compared after the waits, before
    // anything is written.
    QPointer<WebVisitors> self(this);
    const int generation = _state.generation;
    // Both lists are asked for at once.
    auto linksRequest = _api.externalLinks();
    auto conversationsRequest = _api.externalConversations();
    std::exception_ptr failure;
    QList<ExternalLinkSummary> links;
    QList<ExternalConversation> conversations;
    try {
        links = co_await std::move(linksRequest);
    } catch (...) {
        // Stored instead of handled at once, so that the second request is still awaited. When
        // both fail, the first failure is the one reported.
        failure = std::current_exception();
    }
    try {
        conversations = co_await std::move(conversationsRequest);
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (!self || _state.generation != generation) {
        co_return;
    }
    if (failure) {
        _state.externalError = errorText(failure);
        co_return;
    }
    // The last messages are opened by the next conversation refresh.
    _state.externalLinks = std::move(links);
    _state.externalConversations = std::move(conversations);
    _state.externalLoaded = true;
    _state.externalError.reset();
}

// Reads the conversation list, opens the last messages and raises notices for new ones. Only one
// run goes at a time, guarded by refreshingExternal, so every way out after the flag is set has to
// clear it unless the object is gone. With `quiet` neither notices nor changed() follow, which
// suits callers that notify themselves.
QCoro::Task<void> WebVisitors::refreshExternalConversations(bool quiet) {
    if (!_state.isRegistered || _state.isSuspended || _state.refreshingExternal) {
        co_return;
    }
    QPointer<WebVisitors> self(this);
    const int generation = _state.generation;
    const std::optional<QString> accountId = _state.accountId;
    _state.refreshingExternal = true;
    // Taken before the request, since the held list can be changed while the answer is on its way.
    QHash<QString, qint64> unreadBefore;
    for (const ExternalConversation& conversation : std::as_const(_state.externalConversations)) {
        unreadBefore.insert(conversation.conversationId(), conversation.unreadCount());
    }
    try {
        QList<ExternalConversation> fetched;
        // An answer asked before the list changed here would bring back what the change
        // replaced (the message before a call that just started): ask again.
        for (int changes = -1; changes != _externalListChanges;) {
            // The counter is read before the request leaves. Starting from -1 the first pass
            // always runs; if the counter was 4 and a started call raises it to 5 during the wait,
            // 4 differs from 5 and the list is asked for again.
            changes = _externalListChanges;
            auto fetch = _api.externalConversations();
            fetched = co_await std::move(fetch);
            if (!self) {
                co_return;
            }
            if (_state.generation != generation || _state.isSuspended) {
                _state.refreshingExternal = false;
                co_return;
            }
        }
        if (_state.identity) {
            // The own address goes in lower case here, in _openListed and when a reply is sealed;
            // keep the three alike.
            const QString ownAddress = _state.identity->vornId().toLower();
            for (ExternalConversation& conversation : fetched) {
                if (!ExternalWebCrypto::isEncryptedText(conversation.lastMessage())) {
                    continue;
                }
                ExternalConversation::Fields fields = conversation.fields();
                // Once a conversation has a kept key, a last text under another opens nothing.
                const auto kept = _visitorKeys.constFind(conversation.conversationId());
                // A sealed text that yields no readable peer key also counts as foreign once a key
                // is kept. Without a kept key nothing is foreign yet, and the text is simply
                // tried.
                const bool foreign =
                    kept != _visitorKeys.constEnd() &&
                    ExternalWebCrypto::peerKeyOfText(fields.lastMessage) != std::optional(*kept);
                fields.lastMessage =
                    foreign ? ExternalWebCrypto::failureText()
                            : ExternalWebCrypto::decryptText(ownAddress, fields.lastMessage,
                                                             _state.identity->privateKey());
                conversation = ExternalConversation(std::move(fields));
            }
        }
        // The generation was compared in the loop; this also drops the list when the account was
        // unregistered or its id changed since the start.
        if (!_state.isRegistered || _state.accountId != accountId) {
            _state.refreshingExternal = false;
            co_return;
        }
        // The first list after a start raises no notices, or everything left unread from earlier
        // would be announced as new.
        if (!quiet && _state.externalLoaded) {
            for (const ExternalConversation& conversation : std::as_const(fetched)) {
                // Growth is what counts: from 2 to 3 notifies, from 3 to 3 does not, and a
                // conversation not listed before is compared with 0. However many messages came, a
                // conversation gives one notice, with its latest text.
                if (conversation.unreadCount() >
                    unreadBefore.value(conversation.conversationId(), 0)) {
                    detach(_notices.notifyIncoming(conversation.lastMessagePreview(),
                                                   conversation.visitorName()));
                }
            }
        }
        _state.externalConversations = std::move(fetched);
        _state.externalLoaded = true;
        _state.externalError.reset();
        if (!quiet) {
            _state.changed();
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        // The list held before stays on screen; only the error is added.
        _state.externalError = errorText(std::current_exception());
        if (!quiet) {
            _state.changed();
        }
    }
    // Success and failure both pass here; a flag left set would block all later refreshes.
    _state.refreshingExternal = false;
}

namespace {

// The visitor key of a file record the visitor's page wrote (key record version 1).
std::optional<VisitorPublicKey> visitorFileKey(const std::optional<ChatAttachment>& attachment) {
    // No attachment, no encryption record and an undecodable key all give the same answer,
    // nothing. _isOfKeptVisitorKey takes that as a file naming no key, not as a foreign one.
    if (!attachment || !attachment->encryption() || attachment->encryption()->p().isEmpty()) {
        return std::nullopt;
    }
    // The decoder adds missing padding and takes either alphabet.
    const std::optional<QByteArray> publicKey =
        crypto::base64DecodeLenient(attachment->encryption()->p());
    if (!publicKey) {
        return std::nullopt;
    }
    return VisitorPublicKey{*publicKey, attachment->encryption()->visitorId()};
}

} // namespace

// Keeps the key of the first visitor message in the list that names one, and answers true only
// when a key was newly kept, which tells _openListed to store it.
bool WebVisitors::_learnVisitorKey(const QString& conversationId,
                                   const QList<ExternalChatMessage>& messages) {
    // A node can slip in a message under a key of its own; the key of the visitor's first
    // message stays the conversation's, so that replies never go to another.
    if (_visitorKeys.contains(conversationId)) {
        return false;
    }
    for (const ExternalChatMessage& message : messages) {
        // Only the visitor's own messages can set the key; a key found in any other line would not
        // be the visitor's.
        if (message.sender() != QStringLiteral("visitor")) {
            continue;
        }
        // The text is asked first. A file record that was sent unsealed has its key in the
        // attachment instead.
        std::optional<VisitorPublicKey> key = ExternalWebCrypto::visitorKeyFromText(message.text());
        if (!key) {
            key = visitorFileKey(message.attachment());
        }
        if (key) {
            _visitorKeys.insert(conversationId, std::move(*key));
            return true;
        }
    }
    return false;
}

// Sealed texts need a kept key and must match it, so without one they are refused. Plain messages
// pass unless their file record names a key, which then has to match as well.
bool WebVisitors::_isOfKeptVisitorKey(const QString& conversationId,
                                      const ExternalChatMessage& message) const {
    const auto kept = _visitorKeys.constFind(conversationId);
    const auto isKept = [&](const std::optional<VisitorPublicKey>& key) {
        return kept != _visitorKeys.constEnd() && key && *key == *kept;
    };
    if (ExternalWebCrypto::isEncryptedText(message.text())) {
        // The attachment is not looked at here, because the file record may still be inside the
        // sealed text; _openListed asks again once the text is open.
        return isKept(ExternalWebCrypto::peerKeyOfText(message.text()));
    }
    const std::optional<VisitorPublicKey> fileKey = visitorFileKey(message.attachment());
    return !fileKey || isKept(fileKey);
}

// Opens the messages in place. The list is taken by reference across a suspension, so the caller
// has to keep it alive and await this at once. It answers false only when the object was destroyed
// meanwhile.
QCoro::Task<bool> WebVisitors::_openListed(QString conversationId,
                                           QList<ExternalChatMessage>& messages) {
    QPointer<WebVisitors> self(this);
    // Learning comes first: while no key is kept, _isOfKeptVisitorKey refuses every sealed text,
    // and the very first page would open as failures.
    const bool learned = _learnVisitorKey(conversationId, messages);
    if (_state.identity) {
        const QString ownAddress = _state.identity->vornId().toLower();
        for (ExternalChatMessage& message : messages) {
            // Texts and files under another key than the kept one open nothing.
            const bool kept = _isOfKeptVisitorKey(conversationId, message);
            // Plain messages that name no foreign key stay as they are. What goes on is either
            // sealed under the kept key or refused.
            if (kept && !ExternalWebCrypto::isEncryptedText(message.text())) {
                continue;
            }
            ExternalChatMessage::Fields fields = message.fields();
            fields.text = kept ? ExternalWebCrypto::decryptText(ownAddress, fields.text,
                                                                _state.identity->privateKey())
                               : ExternalWebCrypto::failureText();
            // Parsed again from the new text, so that a file sealed inside it appears, and the
            // attachment listed with a refused message does not stay.
            fields.attachment = ChatAttachment::tryParse(fields.text);
            ExternalChatMessage opened(std::move(fields));
            if (!_isOfKeptVisitorKey(conversationId, opened)) {
                // A file record inside a sealed text names a key of its own.
                ExternalChatMessage::Fields refused = opened.fields();
                refused.text = ExternalWebCrypto::failureText();
                refused.attachment.reset();
                opened = ExternalChatMessage(std::move(refused));
            }
            message = std::move(opened);
        }
    }
    // Written only when a key was added, so ordinary page loads cost no write. The wait is why the
    // object is checked again.
    if (learned) {
        auto save = _saveVisitorKeys();
        co_await std::move(save);
        if (!self) {
            co_return false;
        }
    }
    co_return true;
}

namespace {

// Call lines are made by addVisitorCallRecord and unknown to the node. Paging, joining and the
// size limit therefore pass over them.
bool isCallLine(const ExternalChatMessage& message) {
    return message.sender() == QLatin1String(kLocalCallRecordSender);
}

void sortByTime(QList<ExternalChatMessage>& messages) {
    // The sort is stable, so messages with equal times keep the order they came in.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const ExternalChatMessage& a, const ExternalChatMessage& b) {
                         return a.createdAt() < b.createdAt();
                     });
}

// Drops the oldest node messages beyond `limit` (the call lines stay); answers whether any
// went.
bool keepNewest(QList<ExternalChatMessage>& messages, int limit) {
    // Starts below zero and counts up: with a limit of 3, five node messages and two call lines
    // give -3 + 5 = 2 to remove.
    qsizetype excess = -limit;
    for (const ExternalChatMessage& message : std::as_const(messages)) {
        excess += isCallLine(message) ? 0 : 1;
    }
    if (excess <= 0) {
        return false;
    }
    // The predicate counts down as it goes from front to back, so the list has to be sorted oldest
    // first for the oldest to be the ones removed.
    messages.removeIf([&excess](const ExternalChatMessage& message) {
        if (excess > 0 && !isCallLine(message)) {
            --excess;
            return true;
        }
        return false;
    });
    return true;
}

} // namespace

// Fetches the newest page, opens it, joins it to the older pages held, puts the call lines back
// and then refreshes the conversation list. An answer overtaken by another change is dropped
// without an error and without changed().
QCoro::Task<void> WebVisitors::loadExternalMessages(QString conversationId) {
    if (_state.isSuspended) {
        co_return;
    }
    QPointer<WebVisitors> self(this);
    const int generation = _state.generation;
    // Loads, sends, clears, deletes and started calls all raise this counter. A load with ticket 5
    // that finds 6 after its waits knows its list is out of date.
    const int ticket = ++_externalLoadGeneration[conversationId];
    try {
        auto fetch = _api.externalMessages(conversationId);
        QList<ExternalChatMessage> messages = co_await std::move(fetch);
        if (!self || _state.generation != generation || _state.isSuspended) {
            co_return;
        }
        // Opening comes before the ticket check, so a visitor key learned from an overtaken page
        // is still kept. Saving that key can suspend, which is why the check has to follow it.
        auto open = _openListed(conversationId, messages);
        if (!co_await std::move(open)) {
            co_return;
        }
        // A newer load, a send, a clear or a delete happened meanwhile.
        if (_externalLoadGeneration.value(conversationId) != ticket ||
            _state.generation != generation) {
            co_return;
        }
        // The yardstick by which loadOlderExternalMessages recognises the last page. forgetKeys
        // also reads from it which conversations were loaded.
        _newestPageSize.insert(conversationId, int(messages.size()));
        // The older pages held stay in front when the newest page joins them: the messages
        // held before the page's first one. Without a join (more new messages than a page
        // came, or the node lists nothing) they go and paging back starts again.
        QList<ExternalChatMessage> older;
        bool joined = false;
        if (!messages.isEmpty()) {
            // With m1 to m6 held and a page of m4 to m8, m1 to m3 are collected until m4 matches,
            // and the result is m1 to m8. A page starting at m9 matches nothing.
            const QString first = messages.first().messageId();
            for (const ExternalChatMessage& held : _state.externalMessages.value(conversationId)) {
                if (!isCallLine(held) && held.messageId() == first) {
                    joined = true;
                    break;
                }
                // Call lines are left out because they are added again below from
                // _visitorCallRecords; taking them here would show them twice.
                if (!isCallLine(held)) {
                    older.append(held);
                }
            }
        }
        if (!joined) {
            // Keeping the older pages without a join would hide a gap in the middle of the
            // conversation.
            older.clear();
            _noOlderMessages.remove(conversationId);
        }
        messages = older + messages;
        // The call lines kept here go back among the messages, in time order.
        for (const ExternalChatMessage& line : _visitorCallRecords.value(conversationId)) {
            messages.append(line);
        }
        sortByTime(messages);
        // At the limit, paging back is marked as finished: a further old page would be trimmed
        // away again as soon as it was merged.
        if (keepNewest(messages, kMaxHeldVisitorMessages)) {
            _noOlderMessages.insert(conversationId);
        }
        _state.externalMessages.insert(conversationId, std::move(messages));
        _state.externalError.reset();
        // Runs after the page was opened, so a key learned from it already applies to the last
        // messages in the list. It is quiet because the changed() below tells of both.
        auto refresh = refreshExternalConversations(true);
        co_await std::move(refresh);
        if (!self) {
            co_return;
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        _state.externalError = errorText(std::current_exception());
    }
    _state.changed();
}

bool WebVisitors::hasOlderExternalMessages(const QString& conversationId) const {
    // Older messages are assumed from the first load until a short page, a refusal by the node or
    // the size limit shows there are none to fetch.
    return _state.externalMessages.contains(conversationId) &&
           !_noOlderMessages.contains(conversationId);
}

bool WebVisitors::isLoadingOlderExternalMessages(const QString& conversationId) const {
    return _loadingOlder.contains(conversationId);
}

// Puts the page before the oldest held message in front of the list. True also covers nothing to
// load and a stale answer that was dropped; false means a failure worth showing, or that the
// object was gone when the request failed.
QCoro::Task<bool> WebVisitors::loadOlderExternalMessages(QString conversationId) {
    if (_state.isSuspended || !hasOlderExternalMessages(conversationId) ||
        _loadingOlder.contains(conversationId)) {
        co_return true;
    }
    QString before;
    // The oldest held message the node knows. A call line may stand in front of it, but its id
    // means nothing to the node.
    for (const ExternalChatMessage& held : _state.externalMessages.value(conversationId)) {
        if (!isCallLine(held)) {
            before = held.messageId();
            break;
        }
    }
    if (before.isEmpty()) {
        co_return true;
    }
    QPointer<WebVisitors> self(this);
    const int generation = _state.generation;
    // Comparing ids alone would miss a clear followed by a reload that holds the same oldest
    // message again; the reset counter shows it.
    const int resets = _pagingResets.value(conversationId);
    _loadingOlder.insert(conversationId);
    _state.changed();
    try {
        auto fetch = _api.externalMessages(conversationId, before);
        QList<ExternalChatMessage> page = co_await std::move(fetch);
        if (!self) {
            co_return true;
        }
        // A page of an earlier generation is not opened under the present keys; the stale check
        // below drops it after the loading mark is removed.
        if (_state.generation == generation && !_state.isSuspended) {
            auto open = _openListed(conversationId, page);
            if (!co_await std::move(open)) {
                co_return true;
            }
        }
        _loadingOlder.remove(conversationId);
        // This reference into the hash is safe to hold only because nothing suspends until its
        // last use; an insertion made elsewhere during a wait could move the entry.
        QList<ExternalChatMessage>& shown = _state.externalMessages[conversationId];
        // The page goes in front only while the message it was asked before is still the
        // oldest held: a clear, a delete or a load that dropped the older pages made it stale.
        const auto oldest = std::find_if(shown.cbegin(), shown.cend(),
                                         [](const auto& message) { return !isCallLine(message); });
        if (_state.generation != generation || _pagingResets.value(conversationId) != resets ||
            oldest == shown.cend() || oldest->messageId() != before) {
            _state.changed();
            co_return true;
        }
        // A message found in both lists is taken once, and the held copy wins.
        QSet<QString> ids;
        for (const ExternalChatMessage& held : std::as_const(shown)) {
            ids.insert(held.messageId());
        }
        QList<ExternalChatMessage> merged;
        for (ExternalChatMessage& message : page) {
            if (!ids.contains(message.messageId())) {
                ids.insert(message.messageId());
                merged.append(std::move(message));
            }
        }
        // A page shorter than the newest listing is the oldest there is.
        if (page.isEmpty() || page.size() < _newestPageSize.value(conversationId)) {
            _noOlderMessages.insert(conversationId);
        }
        merged.append(shown);
        sortByTime(merged);
        // What is trimmed here comes from the front, so from the page just fetched; asking for
        // more would only repeat that.
        if (keepNewest(merged, kMaxHeldVisitorMessages)) {
            _noOlderMessages.insert(conversationId);
        }
        shown = std::move(merged);
        _state.externalError.reset();
    } catch (...) {
        if (!self) {
            co_return false;
        }
        _loadingOlder.remove(conversationId);
        const std::exception_ptr failure = std::current_exception();
        bool failed = true;
        // Rethrown to learn its type. Any other exception lands in the empty handler and leaves
        // `failed` set.
        try {
            std::rethrow_exception(failure);
        } catch (const VornApiException& error) {
            // The node no longer keeps the message asked before; it drops the oldest first,
            // so nothing older is left.
            if (error.statusCode() == 400) {
                _noOlderMessages.insert(conversationId);
                failed = false;
            }
        } catch (...) {
        }
        if (failed) {
            _state.externalError = errorText(failure);
        }
        _state.changed();
        co_return !failed;
    }
    _state.changed();
    co_return true;
}

// Raising the counter makes an older page still in flight stale; removing the two entries lets
// paging start afresh with the next load.
void WebVisitors::_forgetPaging(const QString& conversationId) {
    _pagingResets[conversationId] += 1;
    _newestPageSize.remove(conversationId);
    _noOlderMessages.remove(conversationId);
}

// One creation at a time. A failure gives no link, and its reason is in externalError.
QCoro::Task<std::optional<ExternalLinkSummary>> WebVisitors::createExternalLink() {
    if (!_state.isRegistered || _state.isCreatingLink) {
        co_return std::nullopt;
    }
    QPointer<WebVisitors> self(this);
    _state.isCreatingLink = true;
    _state.externalError.reset();
    _state.changed();
    std::optional<ExternalLinkSummary> link;
    try {
        auto create = _api.createExternalLink();
        link = co_await std::move(create);
        if (!self) {
            co_return std::nullopt;
        }
        // New links go to the front of the list at once, without reading the list again.
        _state.externalLinks.prepend(*link);
    } catch (...) {
        if (!self) {
            co_return std::nullopt;
        }
        _state.externalError = errorText(std::current_exception());
    }
    _state.isCreatingLink = false;
    _state.changed();
    co_return link;
}

QUrl WebVisitors::externalChatUrl(const QString& accountHandle) const {
    return _api.externalChatUrl(accountHandle);
}

void WebVisitors::clearExternalHistory(const QString& conversationId) {
    // Visitor messages live on the node only; the next load brings them back.
    _externalLoadGeneration[conversationId] += 1;
    _forgetPaging(conversationId);
    _state.externalMessages.remove(conversationId);
    // Call lines exist only here, so unlike the visitor's messages no later load restores them.
    _visitorCallRecords.remove(conversationId);
    _state.changed();
}

// Nothing is sent to the node: the conversation is hidden by its id, which also takes it out of
// unreadChatCount, and what is held of it is dropped.
void WebVisitors::deleteExternalChat(const QString& conversationId) {
    _externalLoadGeneration[conversationId] += 1;
    _state.hiddenExternalChats.insert(conversationId);
    _forgetPaging(conversationId);
    _state.externalMessages.remove(conversationId);
    _visitorCallRecords.remove(conversationId);
    _state.changed();
}

// ---- Visitor calls ----

QCoro::Task<CallRoomReservation> WebVisitors::startExternalCall(QString conversationId) {
    QPointer<WebVisitors> self(this);
    // A co_await is not allowed inside a catch block, so the failure is carried out of it and the
    // lookup of a running call happens below.
    std::exception_ptr failure;
    try {
        auto start = _api.startExternalCall(conversationId);
        auto [call, message] = co_await std::move(start);
        if (!self) {
            co_return call;
        }
        // A load already on its way lacks the invitation and would replace the list that now shows
        // it.
        _externalLoadGeneration[conversationId] += 1;
        _state.externalMessages[conversationId].append(message);
        // The list shows the invitation at once; a list read already on its way is stale.
        for (ExternalConversation& conversation : _state.externalConversations) {
            if (conversation.conversationId() == conversationId) {
                ExternalConversation::Fields fields = conversation.fields();
                fields.lastMessage = message.text();
                fields.lastMessageAt = message.createdAt();
                conversation = ExternalConversation(std::move(fields));
            }
        }
        // If a refresh is running, the raised counter makes it ask again, and the detached call
        // below returns at once. If none is running, that call does the reading.
        ++_externalListChanges;
        detach(refreshExternalConversations(true));
        _state.changed();
        co_return call;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        std::rethrow_exception(failure);
    }
    // The node refuses a second call; one this account already started is resumed.
    auto refresh = refreshActiveExternalCall();
    co_await std::move(refresh);
    // Resumed only when the call is in this conversation, was started by the owner and is still
    // ringing or accepted. Otherwise the caller gets the first failure, not an outcome of the
    // lookup.
    if (self && _state.activeExternalCall &&
        _state.activeExternalCall->conversationId() == conversationId &&
        _state.activeExternalCall->initiatedBy() == QStringLiteral("owner") &&
        (_state.activeExternalCall->state() == QStringLiteral("ringing") ||
         _state.activeExternalCall->state() == QStringLiteral("accepted"))) {
        co_return _state.activeExternalCall->call();
    }
    std::rethrow_exception(failure);
}

// Passes the node's answer or exception straight on and leaves the shared state alone.
QCoro::Task<ExternalCallState> WebVisitors::getExternalCall(QString conversationId, QString room) {
    auto get = _api.getExternalCall(std::move(conversationId), std::move(room));
    co_return co_await std::move(get);
}

QCoro::Task<ExternalCallState> WebVisitors::decideExternalCall(QString conversationId, QString room,
                                                               QString action) {
    QPointer<WebVisitors> self(this);
    auto decide =
        _api.decideExternalCall(std::move(conversationId), std::move(room), std::move(action));
    ExternalCallState state = co_await std::move(decide);
    // The active call is read again in the background, so the caller gets the decision's answer
    // without waiting for it. A failed decision throws before this point.
    if (self) {
        detach(refreshActiveExternalCall());
    }
    co_return state;
}

// Reads which call is active. A failed read keeps the last known call and reports no error.
QCoro::Task<void> WebVisitors::refreshActiveExternalCall() {
    if (!_state.isRegistered || _state.isSuspended) {
        co_return;
    }
    QPointer<WebVisitors> self(this);
    const int generation = _state.generation;
    std::optional<ExternalCallState> active;
    try {
        auto fetch = _api.activeExternalCall();
        active = co_await std::move(fetch);
    } catch (...) {
        co_return;
    }
    if (!self || !_state.isRegistered || _state.generation != generation) {
        co_return;
    }
    // No call counts as an empty room, so a call that begins or ends shows as a change of room;
    // ringing turning into accepted keeps the room and is caught by the state.
    const auto room = [](const std::optional<ExternalCallState>& call) {
        return call ? call->call().room() : QString();
    };
    const bool changed = room(active) != room(_state.activeExternalCall) ||
                         (active && _state.activeExternalCall &&
                          active->state() != _state.activeExternalCall->state());
    // Stored even when room and state are equal, so its other details stay current; only the
    // notification is saved.
    _state.activeExternalCall = std::move(active);
    if (changed) {
        _state.changed();
    }
}

void WebVisitors::addVisitorCallRecord(const QString& conversationId, const CallRecord& record,
                                       const QDateTime& at) {
    if (!_state.identity || conversationId.isEmpty()) {
        return;
    }
    // The id is made of the time in base 36, so 1000 ms gives "local-call-rs". The sender is what
    // isCallLine recognises the line by.
    ExternalChatMessage line(
        {.messageId =
             QStringLiteral("local-call-%1").arg(QString::number(at.toMSecsSinceEpoch(), 36)),
         .conversationId = conversationId,
         .sender = QString::fromLatin1(kLocalCallRecordSender),
         .text = record.encode(),
         .createdAt = at.toUTC()});
    // Kept twice: in its own list, from which each load puts it back, and in the shown one, where
    // it appears at once.
    _visitorCallRecords[conversationId].append(line);
    QList<ExternalChatMessage>& shown = _state.externalMessages[conversationId];
    shown.append(line);
    // The record carries its own time, which may lie before messages already shown, so it is
    // sorted in instead of left at the end.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ExternalChatMessage& a, const ExternalChatMessage& b) {
                         return a.createdAt() < b.createdAt();
                     });
    _state.changed();
}

// ---- Visitor sends ----

QCoro::Task<bool> WebVisitors::sendExternalMessage(QString conversationId, QString text) {
    // Blank text and a send already running both answer false without setting an error. The one
    // flag covers all visitor conversations, and is set before the first wait so that a second tap
    // finds it.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || _state.isSendingExternal) {
        co_return false;
    }
    _state.isSendingExternal = true;
    _state.externalError.reset();
    _state.changed();
    auto send = _finishExternalSend(conversationId, trimmed);
    co_return co_await std::move(send);
}

QCoro::Task<bool> WebVisitors::sendExternalAttachment(QString conversationId, QString fileName,
                                                      QString path) {
    if (_state.isSendingExternal) {
        co_return false;
    }
    QPointer<WebVisitors> self(this);
    _state.isSendingExternal = true;
    _state.externalError.reset();
    _state.changed();
    // The file goes up under a fresh key; the key travels inside the sealed marker text.
    auto uploading = _files.uploadSealedAttachment(fileName, path);
    const AttachmentFiles::SealedUpload uploaded = co_await std::move(uploading);
    if (!self) {
        co_return false;
    }
    // An upload failure comes back as a value. _finishExternalSend is not reached then, so the
    // flag has to be cleared here.
    if (uploaded.failure) {
        _state.externalError = errorText(uploaded.failure);
        _state.isSendingExternal = false;
        _state.changed();
        co_return false;
    }
    auto send = _finishExternalSend(conversationId, uploaded.attachment->encode());
    co_return co_await std::move(send);
}

// Expects isSendingExternal to be set by the caller and clears it whether the send succeeded or
// threw. Exceptions end here as externalError and the answer false.
QCoro::Task<bool> WebVisitors::_finishExternalSend(QString conversationId, QString text) {
    QPointer<WebVisitors> self(this);
    bool sent = false;
    try {
        auto send = _sendExternalEncryptedMessage(conversationId, text);
        sent = co_await std::move(send);
    } catch (...) {
        if (!self) {
            co_return false;
        }
        _state.externalError = errorText(std::current_exception());
    }
    if (!self) {
        co_return false;
    }
    _state.isSendingExternal = false;
    _state.changed();
    co_return sent;
}

// Seals the text for the visitor's kept key, sends it and adds the readable copy to the
// conversation. What is missing for sealing is thrown as an error for _finishExternalSend to show.
QCoro::Task<bool> WebVisitors::_sendExternalEncryptedMessage(QString conversationId, QString text) {
    QPointer<WebVisitors> self(this);
    if (!_state.identity) {
        throw StateError(QStringLiteral("请先解锁账号"));
    }
    // The key comes from the visitor's messages, so they are loaded first when none is kept. If
    // they name no key either, there is nothing to seal for and the send fails below.
    if (!_visitorKeys.contains(conversationId)) {
        auto load = loadExternalMessages(conversationId);
        co_await std::move(load);
        if (!self) {
            co_return false;
        }
    }
    // Asked again because the identity may have gone while the messages loaded.
    if (!_state.identity) {
        throw StateError(QStringLiteral("请先解锁账号"));
    }
    // The iterator is used up by the sealing, before the next wait; a change to the keys during a
    // suspension could invalidate it.
    const auto key = _visitorKeys.constFind(conversationId);
    if (key == _visitorKeys.constEnd()) {
        throw StateError(QStringLiteral("尚未取得访客加密公钥"));
    }
    const QString sealed =
        ExternalWebCrypto::encryptText(_state.identity->vornId().toLower(), text, key->visitorId,
                                       key->publicKey, _state.identity->privateKey());
    const int generation = _state.generation;
    auto send = _api.sendExternalMessage(conversationId, sealed);
    const ExternalChatMessage accepted = co_await std::move(send);
    if (!self) {
        co_return false;
    }
    // If the state moved on during the send, the message still counts as sent but is not added to
    // what is held now.
    if (_state.generation == generation) {
        // The local copy keeps the plain text; a load still in flight would overwrite it.
        ExternalChatMessage::Fields fields = accepted.fields();
        fields.text = text;
        fields.attachment = ChatAttachment::tryParse(text);
        _externalLoadGeneration[conversationId] += 1;
        _state.externalMessages[conversationId].append(ExternalChatMessage(std::move(fields)));
        auto refresh = refreshExternalConversations(true);
        co_await std::move(refresh);
    }
    co_return true;
}

// ---- The kept keys and the account ----

QCoro::Task<void> WebVisitors::loadVisitorKeys(QString address) {
    // The name slot passed here is the one _saveVisitorKeys writes under. Stored keys replace
    // those held for the same conversation; keys of other conversations are left in place by the
    // merge.
    auto loading = _records.loadRecordOnce(
        ConversationRecords::recordName(history::kVisitorKeysPrefix, address), &_recordName,
        [this] { _visitorKeys.clear(); },
        [this](const QString& text) {
            const history::VisitorKeys stored = history::decodeVisitorKeys(text);
            // A key kept while the record was read gives way to the one kept before.
            for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
                _visitorKeys.insert(it.key(), it.value());
            }
        });
    co_await std::move(loading);
}

QCoro::Task<void> WebVisitors::_saveVisitorKeys() {
    // Without a record name there is nowhere to write; a key learned by then stays in memory.
    if (!_recordName) {
        co_return;
    }
    try {
        // The whole map is written each time, which is how a later write makes up for one that
        // failed.
        auto write = _records.writeHistory(*_recordName, history::encodeVisitorKeys(_visitorKeys));
        co_await std::move(write);
    } catch (...) {
        // Kept in memory; the next key kept writes them all again.
    }
}

void WebVisitors::forgetKeys() {
    _visitorKeys.clear();
    _visitorCallRecords.clear();
    // The messages go with the keys.
    for (auto it = _newestPageSize.cbegin(); it != _newestPageSize.cend(); ++it) {
        // Raised rather than removed: an older page in flight compares with the number it
        // remembered, and a counter back at 0 could match it. This has to run before
        // _newestPageSize is cleared, as that names the loaded conversations.
        _pagingResets[it.key()] += 1;
    }
    _newestPageSize.clear();
    _noOlderMessages.clear();
}

// With the tickets gone, a load in flight finds 0 where its own was at least 1. A new load counts
// from 1 again, so from then on the generation has to tell the two apart.
void WebVisitors::forgetConversations() {
    forgetKeys();
    _externalLoadGeneration.clear();
}

} // namespace tav
