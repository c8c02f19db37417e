// The account's local history: the six sealed records, their loading and saving, the local
// retention period and the clear, delete and restore operations.

#include "features/home/home_view_model.hpp"

#include "core/errors.hpp"
#include "core/off_thread.hpp"
#include "data/chat_history_store.hpp"
#include "data/local_history_crypto.hpp"
#include "data/secret_bytes.hpp"
#include "features/home/home_history_records.hpp"
#include "platform/secure_store.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace tav {

namespace {

const QString kGreeting = QStringLiteral("你好，我是Tavelin助手。有问题随时告诉我。");
const QString kEarlierGreeting =
    QStringLiteral("你好，我是Tavelin助手。很高兴成为你的好友，有问题随时告诉我。");
const QString kCorruptRecord = QStringLiteral("本地记录损坏，已保留原文件");
const QString kAccountLocked = QStringLiteral("账号尚未解锁");
const QString kDamagedRecord = QStringLiteral(
    "聊天记录文件已损坏，新消息暂不保存，留在节点上等待。可将文件移到一旁后继续保存：");
const QString kStorageFull = QStringLiteral("本机存储空间不足，消息暂未保存");
const QString kSentCopyUnsaved = QStringLiteral("消息已发出，但未能保存到本机记录");

constexpr qint64 kSecondsPerDay = 86400;

// The settings of the support directory the history lives in.
SettingsStore settingsStoreBeside(const ChatHistoryStore& history) {
    return SettingsStore(QFileInfo(history.directory()).path());
}

bool isAllowedRetention(int days) {
    return days == 0 || days == 3 || days == 7 || days == 30;
}

QString recordName(const char* prefix, const QString& address) {
    return QString::fromLatin1(prefix) + address.toLower();
}

// Entries strictly after the cutoff; with `keepEpoch`, also entries dated exactly at the Unix
// epoch (the assistant's fixed entries). The stored list itself when nothing is filtered out.
template <typename Entry>
QList<Entry> visibleSince(const QList<Entry>& entries, qint64 cutoffMs, bool keepEpoch) {
    auto visible = [&](const Entry& entry) {
        const qint64 sent = entry.keptSince().toMSecsSinceEpoch();
        return sent > cutoffMs || (keepEpoch && sent == 0);
    };
    if (std::all_of(entries.cbegin(), entries.cend(), visible)) {
        return entries;
    }
    QList<Entry> result;
    for (const Entry& entry : entries) {
        if (visible(entry)) {
            result.append(entry);
        }
    }
    return result;
}

// Removes entries strictly before the cutoff; an entry exactly at it stays (it is no longer
// shown, but it is not deleted yet).
template <typename Entry> bool pruneBefore(QList<Entry>& entries, qint64 cutoffMs, bool keepEpoch) {
    return entries.removeIf([&](const Entry& entry) {
        const qint64 sent = entry.keptSince().toMSecsSinceEpoch();
        return sent < cutoffMs && !(keepEpoch && sent == 0);
    }) > 0;
}

// Adds to `stored` (a record just loaded) what reached `arrived` (the same conversations in
// memory) while it loaded; an entry already stored under the same message id is skipped.
// Answers whether anything was added.
template <typename Entry>
bool mergeArrivedWhileLoading(QMap<QString, QList<Entry>>& stored,
                              const QMap<QString, QList<Entry>>& arrived) {
    bool added = false;
    for (auto it = arrived.cbegin(); it != arrived.cend(); ++it) {
        QList<Entry>& into = stored[it.key()];
        for (const Entry& entry : it.value()) {
            const QString& id = entry.messageId();
            const bool known =
                !id.isEmpty() &&
                std::any_of(into.cbegin(), into.cend(), [&](const Entry& storedEntry) {
                    return storedEntry.messageId() == id;
                });
            if (!known) {
                into.append(entry);
                added = true;
            }
        }
    }
    return added;
}

} // namespace

// ---- Sealed records ----

QCoro::Task<std::optional<QString>> HomeViewModel::_readHistory(QString name) {
    QPointer<HomeViewModel> self(this);
    auto reading = _readHistoryUtf8(name);
    const std::optional<QByteArray> plain = co_await std::move(reading);
    if (!plain) {
        co_return std::nullopt;
    }
    try {
        co_return detail::decodeUtf8Strict(*plain, QString::fromUtf8("聊天记录格式无效"));
    } catch (...) {
        if (self) {
            _markHistoryCorrupt(name);
        }
        throw;
    }
}

QCoro::Task<std::optional<QByteArray>> HomeViewModel::_readHistoryUtf8(QString name) {
    // The file is read and opened on a worker: the conversation records of a long-used
    // account are tens of megabytes, and the window keeps painting meanwhile.
    struct OpenedRecord {
        std::optional<QByteArray> text;
        bool locked = false;
        bool plain = false;
    };
    const ChatHistoryStore store = *_historyStore;
    const std::optional<QString> keySource =
        _state.identity ? std::optional(_state.identity->privateKey()) : std::nullopt;
    QPointer<HomeViewModel> self(this);
    OpenedRecord record;
    try {
        auto opening = runOffThread([store, name, keySource]() {
            OpenedRecord opened;
            opened.text = store.readHistoryUtf8(name);
            if (!opened.text) {
                return opened;
            }
            if (!keySource) {
                opened.locked = true;
                opened.text.reset();
            } else if (isSealedLocalHistoryUtf8(*opened.text)) {
                opened.text = openLocalHistoryUtf8(*keySource, name, *opened.text);
            } else {
                history::checkJsonText(
                    detail::decodeUtf8Strict(*opened.text, QString::fromUtf8("聊天记录格式无效")));
                opened.plain = true;
            }
            return opened;
        });
        record = co_await std::move(opening);
    } catch (...) {
        // A file that exists but cannot be read or opened is kept as it is.
        if (self) {
            _markHistoryCorrupt(name);
        }
        throw;
    }
    if (record.locked) {
        throw StateError(kAccountLocked);
    }
    if (!self || !record.plain) {
        co_return std::move(record.text);
    }
    // A record from before sealing: plain JSON, sealed in place now that it is known to be a
    // record.
    try {
        auto write = _writeHistory(name, QString::fromUtf8(*record.text));
        co_await std::move(write);
    } catch (...) {
        if (self) {
            _markHistoryCorrupt(name);
        }
        throw;
    }
    co_return std::move(record.text);
}

QString HomeViewModel::_sealHistory(const QString& name, const QString& plainText) const {
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    if (!_state.identity) {
        throw StateError(kAccountLocked);
    }
    return sealLocalHistory(_state.identity->privateKey(), name, plainText);
}

QCoro::Task<void> HomeViewModel::_writeHistory(QString name, QString plainText) {
    // Sealed in the caller's turn with the key of that moment.
    const QString sealed = _sealHistory(name, plainText);
    auto write = _appendHistoryWrite(name, sealed);
    co_await std::move(write);
}

QCoro::Task<void> HomeViewModel::_appendHistoryWrite(QString name, QString sealed) {
    std::function<QCoro::Task<void>()> job =
        std::bind(&HomeViewModel::_historyWriteJob, this, name, sealed);
    auto queued = _historyWrites.run<void>(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<void> HomeViewModel::_historyWriteJob(QString name, QString sealed) {
    // A record may have been found unreadable while this write waited its turn.
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    // Written and flushed to disk on a worker: a flush can take a tenth of a second.
    const ChatHistoryStore store = *_historyStore;
    auto writing = runOffThread([store, name, sealed]() { store.writeHistory(name, sealed); },
                                _pendingWrites.get(), _recordWriter.get());
    co_await std::move(writing);
}

QCoro::Task<void> HomeViewModel::_writeEncodedHistory(QString name,
                                                      std::function<QByteArray()> encodeUtf8) {
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    if (!_state.identity) {
        throw StateError(kAccountLocked);
    }
    // The key of the caller's turn, as for every other write.
    std::function<QCoro::Task<void>()> job =
        std::bind(&HomeViewModel::_encodedHistoryWriteJob, this, name,
                  _state.identity->privateKey(), std::move(encodeUtf8));
    auto queued = _historyWrites.run<void>(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<void> HomeViewModel::_encodedHistoryWriteJob(QString name, QString keySource,
                                                         std::function<QByteArray()> encodeUtf8) {
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    const ChatHistoryStore store = *_historyStore;
    auto writing = runOffThread(
        [store, name, keySource, encodeUtf8]() {
            store.writeHistoryUtf8(name, sealLocalHistoryUtf8(keySource, name, encodeUtf8()));
        },
        _pendingWrites.get(), _recordWriter.get());
    co_await std::move(writing);
}

QCoro::Task<void> HomeViewModel::_queuedHistoryWrite(QString name, QString sealed) {
    auto write = _appendHistoryWrite(name, sealed);
    co_await std::move(write);
}

// ---- Loading ----

QCoro::Task<void> HomeViewModel::_loadDirectMessages(QString address) {
    const QString name = recordName(history::kDirectPrefix, address);
    if (_directHistoryKey == name) {
        co_return;
    }
    _directHistoryKey = name;
    _state.directMessages.clear();
    const int ticket = ++_directLoadTicket;
    _loadingHistoryKeys.insert(name);
    QPointer<HomeViewModel> self(this);
    auto current = [&]() {
        return self && _directLoadTicket == ticket && _directHistoryKey == name;
    };
    std::optional<QByteArray> text;
    try {
        auto read = _readHistoryUtf8(name);
        text = co_await std::move(read);
    } catch (...) {
        // Unreadable records are marked corrupt and kept as they are; a lock meanwhile ends
        // the load.
        if (current()) {
            _loadingHistoryKeys.remove(name);
        }
        co_return;
    }
    std::optional<history::DirectHistory> stored;
    if (text && current()) {
        try {
            auto decoding =
                runOffThread([text]() { return history::decodeDirectHistoryUtf8(*text); });
            stored = co_await std::move(decoding);
        } catch (...) {
            // The record opened but does not hold what this client writes: keep the file
            // rather than replace it with the empty store.
            if (self) {
                _markHistoryCorrupt(name);
            }
            if (current()) {
                _loadingHistoryKeys.remove(name);
            }
            co_return;
        }
    }
    if (!current()) {
        co_return;
    }
    _loadingHistoryKeys.remove(name);
    const bool arrived = stored && mergeArrivedWhileLoading(*stored, _state.directMessages);
    if (stored) {
        _state.directMessages = std::move(*stored);
    }
    // A record is written at once when there was none, or when the load changed what it holds.
    if (_pruneDirectMessages() || arrived || !stored) {
        auto save = _saveDirectMessages();
        co_await std::move(save);
    }
}

QCoro::Task<void> HomeViewModel::_loadGroupMessages(QString address) {
    const QString name = recordName(history::kGroupsPrefix, address);
    if (_groupHistoryKey == name) {
        co_return;
    }
    _groupHistoryKey = name;
    _state.groupMessages.clear();
    const int ticket = ++_groupLoadTicket;
    _loadingHistoryKeys.insert(name);
    QPointer<HomeViewModel> self(this);
    auto current = [&]() {
        return self && _groupLoadTicket == ticket && _groupHistoryKey == name;
    };
    std::optional<QByteArray> text;
    try {
        auto read = _readHistoryUtf8(name);
        text = co_await std::move(read);
    } catch (...) {
        // Unreadable records are marked corrupt and kept as they are; a lock meanwhile ends
        // the load.
        if (current()) {
            _loadingHistoryKeys.remove(name);
        }
        co_return;
    }
    std::optional<history::GroupHistory> stored;
    if (text && current()) {
        try {
            auto decoding =
                runOffThread([text]() { return history::decodeGroupHistoryUtf8(*text); });
            stored = co_await std::move(decoding);
        } catch (...) {
            // The record opened but does not hold what this client writes: keep the file
            // rather than replace it with the empty store.
            if (self) {
                _markHistoryCorrupt(name);
            }
            if (current()) {
                _loadingHistoryKeys.remove(name);
            }
            co_return;
        }
    }
    if (!current()) {
        co_return;
    }
    _loadingHistoryKeys.remove(name);
    const bool arrived = stored && mergeArrivedWhileLoading(*stored, _state.groupMessages);
    if (stored) {
        _state.groupMessages = std::move(*stored);
    }
    // A record is written at once when there was none, or when the load changed what it holds.
    if (_pruneGroupMessages() || arrived || !stored) {
        auto save = _saveGroupMessages();
        co_await std::move(save);
    }
}

QCoro::Task<void> HomeViewModel::_loadSupportMessages(QString address) {
    const QString name = recordName(history::kSupportPrefix, address);
    if (_supportHistoryKey == name) {
        co_return;
    }
    _supportHistoryKey = name;
    _state.supportMessages.clear();
    QPointer<HomeViewModel> self(this);
    std::optional<QString> text;
    bool failed = false;
    try {
        auto read = _readHistory(name);
        text = co_await std::move(read);
    } catch (...) {
        failed = true;
    }
    if (!self || _supportHistoryKey != name) {
        co_return;
    }
    QList<ChatEntry> entries;
    if (text && !failed) {
        try {
            entries = history::decodeSupportHistory(*text);
        } catch (...) {
            _markHistoryCorrupt(name);
            failed = true;
        }
    }
    if (failed) {
        notifyListeners();
        co_return;
    }
    for (ChatEntry& entry : entries) {
        if (entry.text() == kEarlierGreeting) {
            entry = ChatEntry({.messageId = QString(),
                               .text = kGreeting,
                               .fromMe = entry.fromMe(),
                               .sentAt = entry.sentAt()});
        }
    }
    _state.supportMessages = std::move(entries);
    _pruneSupportMessages();
    if (_state.supportMessages.isEmpty()) {
        _state.supportMessages.append(_greetingEntry());
    }
    auto save = _saveSupportMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

// A small record is read once while its key names it: `clear` empties what it holds, `take`
// reads the text (a text it cannot read marks the record damaged). True when a text was there
// for this same record once the read was done.
QCoro::Task<bool> HomeViewModel::_loadRecordOnce(QString name, std::optional<QString>* key,
                                                 std::function<void()> clear,
                                                 std::function<void(const QString&)> take) {
    if (*key == name) {
        co_return false;
    }
    *key = name;
    clear();
    QPointer<HomeViewModel> self(this);
    std::optional<QString> text;
    try {
        auto read = _readHistory(name);
        text = co_await std::move(read);
    } catch (...) {
        co_return false;
    }
    if (!self || *key != name || !text) {
        co_return false;
    }
    try {
        take(*text);
    } catch (...) {
        _markHistoryCorrupt(name);
    }
    co_return true;
}

QCoro::Task<void> HomeViewModel::_loadUnreadCounts(QString address) {
    auto loading = _loadRecordOnce(
        recordName(history::kUnreadPrefix, address), &_unreadHistoryKey,
        [this] {
            _state.unreadCounts.clear();
            _state.unreadGroupMentions.clear();
        },
        [this](const QString& text) {
            history::UnreadRecord record = history::decodeUnreadRecord(text);
            _state.unreadCounts = std::move(record.counts);
            _state.unreadGroupMentions = std::move(record.mentions);
        });
    co_await std::move(loading);
}

QCoro::Task<void> HomeViewModel::_loadFriendActivity(QString address) {
    // Without a stored record the first contact fetch becomes the baseline of known contacts.
    auto loading = _loadRecordOnce(
        recordName(history::kFriendActivityPrefix, address), &_friendActivityHistoryKey,
        [this] {
            _state.knownContactsReady = false;
            _state.knownContacts.clear();
            _state.newContacts.clear();
            _state.mutedContacts.clear();
            _state.mutedGroups.clear();
            _state.notifiedRequests.clear();
            _state.seenRequests.clear();
        },
        [this](const QString& text) {
            history::FriendActivityRecord record = history::decodeFriendActivityRecord(text);
            _state.knownContacts = std::move(record.knownContacts);
            _state.newContacts = std::move(record.unreadContacts);
            _state.mutedContacts = std::move(record.mutedContacts);
            _state.mutedGroups = std::move(record.mutedGroups);
            _state.notifiedRequests = std::move(record.notifiedRequests);
            _state.seenRequests = std::move(record.seenRequests);
            _state.knownContactsReady = true;
        });
    co_await std::move(loading);
}

// The visitor keys kept per conversation: a key, once kept, is the conversation's for good.
QCoro::Task<void> HomeViewModel::_loadVisitorKeys(QString address) {
    auto loading = _loadRecordOnce(
        recordName(history::kVisitorKeysPrefix, address), &_visitorKeysHistoryKey,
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

QCoro::Task<void> HomeViewModel::_saveVisitorKeys() {
    if (!_visitorKeysHistoryKey) {
        co_return;
    }
    try {
        auto write =
            _writeHistory(*_visitorKeysHistoryKey, history::encodeVisitorKeys(_visitorKeys));
        co_await std::move(write);
    } catch (...) {
        // Kept in memory; the next key kept writes them all again.
    }
}

QCoro::Task<void> HomeViewModel::_loadUnconfirmedSends(QString address) {
    auto loading = _loadRecordOnce(
        recordName(history::kUnconfirmedSendsPrefix, address), &_unconfirmedSendsHistoryKey,
        [this] { _storedUnconfirmedSends.clear(); },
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

QCoro::Task<void> HomeViewModel::_saveUnconfirmedSends() {
    if (!_unconfirmedSendsHistoryKey || _unconfirmedSends == _storedUnconfirmedSends) {
        co_return;
    }
    history::UnconfirmedSends sends;
    for (auto it = _unconfirmedSends.cbegin(); it != _unconfirmedSends.cend(); ++it) {
        sends.insert(it.key(), {it->text, it->micros});
    }
    const QHash<QString, UnconfirmedSend> writing = _unconfirmedSends;
    QPointer<HomeViewModel> self(this);
    try {
        auto write =
            _writeHistory(*_unconfirmedSendsHistoryKey, history::encodeUnconfirmedSends(sends));
        co_await std::move(write);
    } catch (...) {
        // Kept in memory; the next send's save writes them again.
        co_return;
    }
    if (self) {
        _storedUnconfirmedSends = writing;
    }
}

void HomeViewModel::_clearHistoryKeys() {
    _supportHistoryKey.reset();
    _loadingHistoryKeys.clear();
    _directHistoryKey.reset();
    _groupHistoryKey.reset();
    _unreadHistoryKey.reset();
    _friendActivityHistoryKey.reset();
    _visitorKeysHistoryKey.reset();
    _unconfirmedSendsHistoryKey.reset();
    _chatStateHistoryKey.reset();
    _directEncoder.reset();
    _groupEncoder.reset();
}

void HomeViewModel::_markHistoryCorrupt(const QString& name) {
    if (_corruptHistoryKeys.contains(name)) {
        return;
    }
    _corruptHistoryKeys.insert(name);
    _corruptHistoryOrder.append(name);
    emit noticeRaised(kDamagedRecord + _historyPath(name));
    notifyListeners();
}

QString HomeViewModel::_historyPath(const QString& name) const {
    return QDir(_historyStore->directory()).filePath(ChatHistoryStore::historyFileName(name));
}

QStringList HomeViewModel::damagedHistoryFiles() const {
    QStringList files;
    for (const QString& name : _corruptHistoryOrder) {
        files.append(_historyPath(name));
    }
    return files;
}

QCoro::Task<QString> HomeViewModel::setAsideDamagedHistory(QString path) {
    QString name;
    for (const QString& candidate : std::as_const(_corruptHistoryOrder)) {
        if (_historyPath(candidate) == path) {
            name = candidate;
        }
    }
    if (name.isEmpty()) {
        throw StateError(QStringLiteral("没有需要移走的聊天记录文件"));
    }
    // The file keeps its bytes under a name no record uses; nothing is deleted.
    const QString movedTo = path + QStringLiteral(".damaged-") +
                            _clock.now().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::exists(path) && !QFile::rename(path, movedTo)) {
        throw FileSystemError(QStringLiteral("无法移走聊天记录文件：%1").arg(path));
    }
    _corruptHistoryKeys.remove(name);
    _corruptHistoryOrder.removeAll(name);
    notifyListeners();
    // Written afresh from what is in memory: what arrived or was sent since the start.
    QPointer<HomeViewModel> self(this);
    if (name == _directHistoryKey) {
        _directEncoder.reset();
        auto save = _saveDirectMessages();
        co_await std::move(save);
    } else if (name == _groupHistoryKey) {
        _groupEncoder.reset();
        auto save = _saveGroupMessages();
        co_await std::move(save);
    } else if (name == _supportHistoryKey) {
        auto save = _saveSupportMessages();
        co_await std::move(save);
    } else if (name == _unreadHistoryKey) {
        auto save = _saveUnreadCounts();
        co_await std::move(save);
    } else if (name == _friendActivityHistoryKey) {
        auto save = _saveFriendActivity();
        co_await std::move(save);
    } else if (name == _chatStateHistoryKey) {
        auto save = _saveChatState();
        co_await std::move(save);
    }
    if (self) {
        notifyListeners();
    }
    co_return movedTo;
}

void HomeViewModel::_noteHistorySave(std::exception_ptr failure) {
    if (!failure) {
        if (_storageError) {
            _storageError.reset();
            notifyListeners();
        }
        _storageNoticeGiven = false;
        _sentCopyNoticeGiven = false;
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemError&) {
        if (!_storageError) {
            _storageError = kStorageFull;
            notifyListeners();
        }
    } catch (...) {
        // A damaged record was announced when it was found; a locked account saves nothing.
    }
}

void HomeViewModel::_noteSentCopyUnsaved() {
    if (!_sentCopyNoticeGiven) {
        _sentCopyNoticeGiven = true;
        emit noticeRaised(kSentCopyUnsaved);
    }
}

// ---- Saving ----

QCoro::Task<bool> HomeViewModel::_saveDirectMessages() {
    if (!_directHistoryKey) {
        co_return false;
    }
    if (_loadingHistoryKeys.contains(*_directHistoryKey)) {
        // Written once the stored conversations are in memory, with what arrived meanwhile.
        co_return false;
    }
    _pruneDirectMessages();
    QPointer<HomeViewModel> self(this);
    try {
        if (!_directEncoder) {
            _directEncoder = std::make_shared<history::DirectHistoryEncoder>();
        }
        std::function<QByteArray()> encode = [messages = _state.directMessages,
                                              encoder = _directEncoder]() {
            return encoder->encodeUtf8(messages);
        };
        auto write = _writeEncodedHistory(*_directHistoryKey, std::move(encode));
        co_await std::move(write);
    } catch (...) {
        // The state stays in memory; the next save tries again.
        if (self) {
            _noteHistorySave(std::current_exception());
        }
        co_return false;
    }
    if (self) {
        _noteHistorySave(nullptr);
    }
    co_return true;
}

QCoro::Task<bool> HomeViewModel::_saveGroupMessages() {
    if (!_groupHistoryKey) {
        co_return false;
    }
    if (_loadingHistoryKeys.contains(*_groupHistoryKey)) {
        co_return false;
    }
    _pruneGroupMessages();
    QPointer<HomeViewModel> self(this);
    try {
        if (!_groupEncoder) {
            _groupEncoder = std::make_shared<history::GroupHistoryEncoder>();
        }
        std::function<QByteArray()> encode = [messages = _state.groupMessages,
                                              encoder = _groupEncoder]() {
            return encoder->encodeUtf8(messages);
        };
        auto write = _writeEncodedHistory(*_groupHistoryKey, std::move(encode));
        co_await std::move(write);
    } catch (...) {
        if (self) {
            _noteHistorySave(std::current_exception());
        }
        co_return false;
    }
    if (self) {
        _noteHistorySave(nullptr);
    }
    co_return true;
}

QCoro::Task<void> HomeViewModel::_saveSupportMessages() {
    if (!_supportHistoryKey) {
        co_return;
    }
    _pruneSupportMessages();
    try {
        auto write = _writeHistory(*_supportHistoryKey,
                                   history::encodeSupportHistory(_state.supportMessages));
        co_await std::move(write);
    } catch (...) {
    }
}

QCoro::Task<bool> HomeViewModel::_saveUnreadCounts() {
    if (!_unreadHistoryKey) {
        co_return false;
    }
    // Encoded and sealed now, so that the file gets the state and the key of this moment
    // even when the write waits behind earlier ones.
    const QString name = *_unreadHistoryKey;
    QString sealed;
    try {
        sealed = _sealHistory(
            name, history::encodeUnreadRecord({_state.unreadCounts, _state.unreadGroupMentions}));
    } catch (...) {
        co_return false;
    }
    std::function<QCoro::Task<void>()> job =
        std::bind(&HomeViewModel::_queuedHistoryWrite, this, name, sealed);
    auto queued = _unreadWrites.run<void>(std::move(job));
    try {
        co_await std::move(queued);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> HomeViewModel::_saveFriendActivity() {
    if (!_friendActivityHistoryKey) {
        co_return;
    }
    const QString name = *_friendActivityHistoryKey;
    QString sealed;
    try {
        sealed = _sealHistory(name, history::encodeFriendActivityRecord({
                                        .knownContacts = _state.knownContacts,
                                        .unreadContacts = _state.newContacts,
                                        .mutedContacts = _state.mutedContacts,
                                        .mutedGroups = _state.mutedGroups,
                                        .notifiedRequests = _state.notifiedRequests,
                                        .seenRequests = _state.seenRequests,
                                    }));
    } catch (...) {
        co_return;
    }
    std::function<QCoro::Task<void>()> job =
        std::bind(&HomeViewModel::_queuedHistoryWrite, this, name, sealed);
    auto queued = _friendActivityWrites.run<void>(std::move(job));
    try {
        co_await std::move(queued);
    } catch (...) {
    }
}

QCoro::Task<void> HomeViewModel::_saveConversations() {
    QPointer<HomeViewModel> self(this);
    auto support = _saveSupportMessages();
    co_await std::move(support);
    if (!self) {
        co_return;
    }
    auto direct = _saveDirectMessages();
    co_await std::move(direct);
    if (!self) {
        co_return;
    }
    auto groups = _saveGroupMessages();
    co_await std::move(groups);
}

// ---- Retention ----

std::optional<QDateTime> HomeViewModel::_retentionCutoff() const {
    if (_state.messageRetentionDays == 0) {
        return std::nullopt;
    }
    return _clock.now().addSecs(-kSecondsPerDay * _state.messageRetentionDays);
}

bool HomeViewModel::_pruneDirectMessages() {
    bool removed = false;
    if (const auto cutoff = _retentionCutoff()) {
        const qint64 cutoffMs = cutoff->toMSecsSinceEpoch();
        for (auto it = _state.directMessages.begin(); it != _state.directMessages.end(); ++it) {
            removed = pruneBefore(it.value(), cutoffMs, false) || removed;
        }
    }
    return removed;
}

bool HomeViewModel::_pruneGroupMessages() {
    bool removed = false;
    if (const auto cutoff = _retentionCutoff()) {
        const qint64 cutoffMs = cutoff->toMSecsSinceEpoch();
        for (auto it = _state.groupMessages.begin(); it != _state.groupMessages.end(); ++it) {
            removed = pruneBefore(it.value(), cutoffMs, false) || removed;
        }
    }
    return removed;
}

void HomeViewModel::_pruneSupportMessages() {
    if (const auto cutoff = _retentionCutoff()) {
        pruneBefore(_state.supportMessages, cutoff->toMSecsSinceEpoch(), true);
    }
}

qsizetype HomeViewModel::_storedMessageCount() const {
    qsizetype count = _state.supportMessages.size();
    for (const auto& entries : _state.directMessages) {
        count += entries.size();
    }
    for (const auto& entries : _state.groupMessages) {
        count += entries.size();
    }
    return count;
}

ChatEntry HomeViewModel::_greetingEntry() const {
    return ChatEntry(
        {.messageId = QString(), .text = kGreeting, .fromMe = false, .sentAt = _clock.now()});
}

QCoro::Task<void> HomeViewModel::_loadMessageRetention() {
    QPointer<HomeViewModel> self(this);
    SettingsStore settings = settingsStoreBeside(*_historyStore);
    std::optional<int> days;
    try {
        days = settings.read<RetentionSettings>().days;
    } catch (const AppError&) {
        // A damaged or unreadable file: the default period stays.
    }
    if (!days) {
        // Earlier builds kept the period in the keychain (the command line in its own file):
        // taken once into the settings file, which wins from then on.
        std::optional<QString> stored;
        try {
            auto read = _secureStore.read(QString::fromLatin1(kMessageRetentionKey));
            stored = co_await std::move(read);
        } catch (...) {
            // No keychain (or a refusal): the default period stays.
        }
        if (!self) {
            co_return;
        }
        bool parsed = false;
        const int carried = stored ? stored->toInt(&parsed) : 0;
        if (parsed && isAllowedRetention(carried)) {
            days = carried;
            try {
                settings.write(RetentionSettings{.days = carried});
            } catch (const AppError&) {
                // Read from the keychain again next time.
            }
        }
    }
    if (days && isAllowedRetention(*days)) {
        _state.messageRetentionDays = *days;
        _pruneSupportMessages();
        auto save = _saveSupportMessages();
        co_await std::move(save);
        if (!self) {
            co_return;
        }
        notifyListeners();
    }
    _retentionPromise.finish();
}

QCoro::Task<bool> HomeViewModel::setMessageRetention(int days) {
    if (!isAllowedRetention(days)) {
        co_return false;
    }
    QPointer<HomeViewModel> self(this);
    _state.messageRetentionDays = days;
    try {
        settingsStoreBeside(*_historyStore).write(RetentionSettings{.days = days});
    } catch (const AppError&) {
        // Kept for this run only; the next start reads the old value or the default.
    }
    _pruneSupportMessages();
    _pruneDirectMessages();
    _pruneGroupMessages();
    auto save = _saveConversations();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
    co_return true;
}

QString HomeViewModel::messageRetentionLabel() const {
    if (_state.messageRetentionDays == 0) {
        return QStringLiteral("永不销毁");
    }
    return QStringLiteral("本机保留 %1 天").arg(_state.messageRetentionDays);
}

void HomeViewModel::startLocalRetentionScheduler() {
    if (_retentionTimer || _state.disposed) {
        return;
    }
    _retentionTimer = new QTimer(this);
    _retentionTimer->setInterval(kRetentionCleanupMs);
    connect(_retentionTimer, &QTimer::timeout, this,
            [this] { detach(runLocalRetentionCleanup()); });
    _retentionTimer->start();
}

QCoro::Task<void> HomeViewModel::runLocalRetentionCleanup() {
    const qsizetype before = _storedMessageCount();
    if (_state.messageRetentionDays != 0) {
        _pruneSupportMessages();
        _pruneDirectMessages();
        _pruneGroupMessages();
    }
    // A save that failed for want of room is tried again here too, so that what is only in
    // memory reaches the disk once there is room, even when nothing else changes.
    if (_storedMessageCount() == before && !_storageError) {
        co_return;
    }
    QPointer<HomeViewModel> self(this);
    auto save = _saveConversations();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

QList<ChatEntry> HomeViewModel::visibleDirectMessages(const QString& accountId) const {
    const auto it = _state.directMessages.constFind(accountId);
    if (it == _state.directMessages.cend()) {
        return {};
    }
    const auto cutoff = _retentionCutoff();
    return cutoff ? visibleSince(it.value(), cutoff->toMSecsSinceEpoch(), false) : it.value();
}

QList<GroupChatEntry> HomeViewModel::visibleGroupMessages(const QString& groupId) const {
    const auto it = _state.groupMessages.constFind(groupId);
    if (it == _state.groupMessages.cend()) {
        return {};
    }
    const auto cutoff = _retentionCutoff();
    return cutoff ? visibleSince(it.value(), cutoff->toMSecsSinceEpoch(), false) : it.value();
}

QList<ChatEntry> HomeViewModel::visibleSupportMessages() const {
    const auto cutoff = _retentionCutoff();
    return cutoff ? visibleSince(_state.supportMessages, cutoff->toMSecsSinceEpoch(), true)
                  : _state.supportMessages;
}

// ---- Clear, delete, restore ----

QCoro::Task<void> HomeViewModel::clearDirectHistory(QString accountId) {
    markDirectRead(accountId);
    _state.directMessages.remove(accountId);
    QPointer<HomeViewModel> self(this);
    auto save = _saveDirectMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::clearGroupHistory(QString groupId) {
    markGroupRead(groupId);
    _state.groupMessages.remove(groupId);
    QPointer<HomeViewModel> self(this);
    auto save = _saveGroupMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

QCoro::Task<void> HomeViewModel::clearSupportHistory() {
    // The greeting comes back only with the next load of the account.
    _state.supportMessages.clear();
    QPointer<HomeViewModel> self(this);
    auto save = _saveSupportMessages();
    co_await std::move(save);
    if (self) {
        notifyListeners();
    }
}

void HomeViewModel::clearExternalHistory(const QString& conversationId) {
    // Visitor messages live on the node only; the next load brings them back.
    _externalLoadGeneration[conversationId] += 1;
    _state.externalMessages.remove(conversationId);
    _visitorCallRecords.remove(conversationId);
    notifyListeners();
}

QCoro::Task<void> HomeViewModel::deleteDirectChat(QString accountId) {
    _state.hiddenDirectChats.insert(accountId);
    markDirectRead(accountId);
    auto clear = clearDirectHistory(accountId);
    co_await std::move(clear);
}

QCoro::Task<void> HomeViewModel::deleteGroupChat(QString groupId) {
    _state.hiddenGroupChats.insert(groupId);
    markGroupRead(groupId);
    auto clear = clearGroupHistory(groupId);
    co_await std::move(clear);
}

QCoro::Task<void> HomeViewModel::deleteSupportChat() {
    _state.supportChatHidden = true;
    auto clear = clearSupportHistory();
    co_await std::move(clear);
}

void HomeViewModel::deleteExternalChat(const QString& conversationId) {
    _externalLoadGeneration[conversationId] += 1;
    _state.hiddenExternalChats.insert(conversationId);
    _state.externalMessages.remove(conversationId);
    _visitorCallRecords.remove(conversationId);
    notifyListeners();
}

void HomeViewModel::restoreDirectChat(const QString& accountId) {
    if (_state.hiddenDirectChats.remove(accountId)) {
        notifyListeners();
    }
}

void HomeViewModel::restoreGroupChat(const QString& groupId) {
    if (_state.hiddenGroupChats.remove(groupId)) {
        notifyListeners();
    }
}

void HomeViewModel::restoreSupportChat() {
    if (_state.supportChatHidden) {
        _state.supportChatHidden = false;
        notifyListeners();
    }
}

void HomeViewModel::restoreExternalChat(const QString& conversationId) {
    if (_state.hiddenExternalChats.remove(conversationId)) {
        notifyListeners();
    }
}

bool HomeViewModel::isDirectChatHidden(const QString& accountId) const {
    return _state.hiddenDirectChats.contains(accountId);
}

bool HomeViewModel::isGroupChatHidden(const QString& groupId) const {
    return _state.hiddenGroupChats.contains(groupId);
}

bool HomeViewModel::isExternalChatHidden(const QString& conversationId) const {
    return _state.hiddenExternalChats.contains(conversationId);
}

QCoro::Task<void> HomeViewModel::flushWrites() {
    // Each queue runs its jobs in order: an empty job finishes after every earlier write.
    for (SerialQueue* queue : {&_historyWrites, &_unreadWrites, &_friendActivityWrites}) {
        std::function<QCoro::Task<bool>()> marker = []() -> QCoro::Task<bool> {
            co_return true;
        };
        auto turn = queue->run<bool>(std::move(marker));
        co_await std::move(turn);
    }
}

} // namespace tav
