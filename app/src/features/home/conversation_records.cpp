/*
 * Keeps the account's message history and its small records sealed on disk, with HomeState as the
 * copy in memory. A load sets the record's key before it reads, which tells later saves where to
 * write and lets a slow read notice that the account has changed. A save fixes the state and the
 * sealing key in the caller's turn, waits in a serial queue and ends on a single writer thread. A
 * record that cannot be read is marked damaged and refuses writes until its file is set aside.
 * Retention trims the lists in memory, and the following save carries that to the file.
 */
#include "features/home/conversation_records.hpp"

#include "core/errors.hpp"
#include "core/off_thread.hpp"
#include "data/chat_history_store.hpp"
#include "data/local_history_crypto.hpp"
#include "data/secret_bytes.hpp"
#include "features/home/home_history_records.hpp"
#include "features/home/home_state.hpp"
#include "platform/secure_store.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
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
    // The parent of the history directory: for a history in support/history the settings are
    // looked for in support.
    return SettingsStore(QFileInfo(history.directory()).path());
}

// The periods accepted, in days; 0 turns expiry off, since retentionCutoff then has no value. The
// setter and both stored sources are checked against this list.
bool isAllowedRetention(int days) {
    return days == 0 || days == 3 || days == 7 || days == 30;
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
        // With a cutoff of 1000 ms an entry at 999 goes, while entries at 1000 and 1001 stay. An
        // entry at 0 stays only with `keepEpoch`.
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
        // The index operator creates an empty list for a conversation the file does not know, so
        // conversations that began during the load are kept too.
        QList<Entry>& into = stored[it.key()];
        for (const Entry& entry : it.value()) {
            const QString& id = entry.messageId();
            // An entry without a message id cannot be matched and is added every time. Stored
            // entries keep their place and new ones follow: stored a, b with arrived b, c gives a,
            // b, c.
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

ConversationRecords::ConversationRecords(HomeState& state, SecureStore& secureStore, Clock& clock,
                                         const QString& supportDirectory, QObject* parent)
    : QObject(parent), _state(state), _secureStore(secureStore), _clock(clock),
      _historyStore(std::make_unique<ChatHistoryStore>(
          supportDirectory.isEmpty()
              ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
              : supportDirectory)),
      _direct{.prefix = history::kDirectPrefix,
              .messages = state.directMessages,
              .decodeUtf8 = &history::decodeDirectHistoryUtf8},
      _group{.prefix = history::kGroupsPrefix,
             .messages = state.groupMessages,
             .decodeUtf8 = &history::decodeGroupHistoryUtf8} {
    // One thread means that two record files are never written at the same moment, and that writes
    // reach the disk in the order they were handed over.
    _recordWriter = std::make_unique<QThreadPool>();
    _recordWriter->setMaxThreadCount(1);
    _pendingWrites = std::make_unique<PendingWork>();
    // Gives the assistant's conversation a first entry before any account is loaded;
    // loadSupportMessages clears it again.
    _state.supportMessages.append(greetingEntry());
    // connectWallet waits for the stored retention period before it loads any history.
    _retentionPromise.start();
    _retentionLoaded = _retentionPromise.future();
    // The task runs at once up to its first real wait. With the period in the settings file it can
    // finish the promise inside this constructor, so the promise has to be started before this
    // call.
    detach(_loadMessageRetention());
}

ConversationRecords::~ConversationRecords() = default;

// Makes every record count as not loaded. Loads still under way find that the key no longer
// matches and drop their result, while queued writes go on, since they carry their own name and
// sealing key. The encoders go as well, so the next account begins with new ones.
void ConversationRecords::clearKeys() {
    _supportHistoryKey.reset();
    _unreadHistoryKey.reset();
    _friendActivityHistoryKey.reset();
    _loadingHistoryKeys.clear();
    _direct.key.reset();
    _group.key.reset();
    _direct.encoder.reset();
    _group.encoder.reset();
}

// Lower case makes one record of an address written in different ways: prefix p- with AbC1 and
// with abc1 both give p-abc1.
QString ConversationRecords::recordName(const char* prefix, const QString& address) {
    return QString::fromLatin1(prefix) + address.toLower();
}

QCoro::Task<void> ConversationRecords::flushWrites() {
    // Each queue runs its jobs in order: an empty job finishes after every earlier write.
    for (SerialQueue* queue : {&_historyWrites, &_unreadWrites, &_smallRecordWrites}) {
        std::function<QCoro::Task<bool>()> marker = []() -> QCoro::Task<bool> {
            co_return true;
        };
        // Jobs of the unread and small-record queues wait for a turn in `_historyWrites`
        // themselves. Their markers therefore finish only after those files are written, although
        // the history marker was queued first.
        auto turn = queue->run<bool>(std::move(marker));
        co_await std::move(turn);
    }
}

// Takes text that is already sealed, so the account may be locked while the write waits. The job
// holds its own copies of both strings.
QCoro::Task<void> ConversationRecords::writeSealedSmallRecord(QString name, QString sealed) {
    std::function<QCoro::Task<void>()> job =
        std::bind(&ConversationRecords::queuedHistoryWrite, this, name, sealed);
    auto queued = _smallRecordWrites.run<void>(std::move(job));
    co_await std::move(queued);
}

// ---- Sealed records ----

QCoro::Task<std::optional<QString>> ConversationRecords::readHistory(QString name) {
    // This object may be destroyed during a wait. The guarded pointer turns null then, and is
    // tested before a member is used again.
    QPointer<ConversationRecords> self(this);
    auto reading = readHistoryUtf8(name);
    const std::optional<QByteArray> plain = co_await std::move(reading);
    if (!plain) {
        co_return std::nullopt;
    }
    try {
        co_return detail::decodeUtf8Strict(*plain, QString::fromUtf8("聊天记录格式无效"));
    } catch (...) {
        if (self) {
            // The mark keeps later saves from replacing a file whose content could not be
            // understood; the caller still gets the error.
            markHistoryCorrupt(name);
        }
        throw;
    }
}

// Answers the opened text, or nothing when there is no file. It throws when the account is locked
// or the record is damaged, and only the second case marks the record.
QCoro::Task<std::optional<QByteArray>> ConversationRecords::readHistoryUtf8(QString name) {
    // The file is read and opened on a worker: the conversation records of a long-used
    // account are tens of megabytes, and the window keeps painting meanwhile.
    struct OpenedRecord {
        std::optional<QByteArray> text;
        bool locked = false;
        bool plain = false;
    };
    // Store and key are copied so that the worker touches neither this object nor HomeState.
    const ChatHistoryStore store = *_historyStore;
    const std::optional<QString> keySource =
        _state.identity ? std::optional(_state.identity->privateKey()) : std::nullopt;
    QPointer<ConversationRecords> self(this);
    OpenedRecord record;
    try {
        auto opening = runOffThread([store, name, keySource]() {
            OpenedRecord opened;
            opened.text = store.readHistoryUtf8(name);
            if (!opened.text) {
                return opened;
            }
            if (!keySource) {
                // Reported by a flag instead of an exception: a throw here would land in the
                // handler below and mark a good file as damaged just because the account is
                // locked.
                opened.locked = true;
                opened.text.reset();
            } else if (isSealedLocalHistoryUtf8(*opened.text)) {
                opened.text = openLocalHistoryUtf8(*keySource, name, *opened.text);
            } else {
                // Only text that is valid UTF-8 and passes the JSON check counts as an unsealed
                // record; anything else throws and is kept as damaged.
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
            markHistoryCorrupt(name);
        }
        throw;
    }
    if (record.locked) {
        throw StateError(kAccountLocked);
    }
    // A sealed record is done here, and so is a missing one, whose text is empty. Without this
    // object there is also no one left to seal a plain record.
    if (!self || !record.plain) {
        co_return std::move(record.text);
    }
    // A record from before sealing: plain JSON, sealed in place now that it is known to be a
    // record.
    try {
        // The bytes passed the strict decoding on the worker, so this conversion loses nothing.
        // The write is awaited, so the text is answered only after the sealed file is in place.
        auto write = writeHistory(name, QString::fromUtf8(*record.text));
        co_await std::move(write);
    } catch (...) {
        if (self) {
            markHistoryCorrupt(name);
        }
        throw;
    }
    co_return std::move(record.text);
}

// The one place where the small records and the assistant's history get sealed. It throws for a
// damaged record, so its file is not overwritten, and for a locked account, which has no key. The
// same key and name are needed again to open the text.
QString ConversationRecords::sealHistory(const QString& name, const QString& plainText) const {
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    if (!_state.identity) {
        throw StateError(kAccountLocked);
    }
    return sealLocalHistory(_state.identity->privateKey(), name, plainText);
}

QCoro::Task<void> ConversationRecords::writeHistory(QString name, QString plainText) {
    // Sealed in the caller's turn with the key of that moment.
    const QString sealed = sealHistory(name, plainText);
    auto write = _appendHistoryWrite(name, sealed);
    co_await std::move(write);
}

// Every file write passes through `_historyWrites`, whichever queue it came from, so two saves of
// one record land in the order in which they got here.
QCoro::Task<void> ConversationRecords::_appendHistoryWrite(QString name, QString sealed) {
    std::function<QCoro::Task<void>()> job =
        std::bind(&ConversationRecords::_historyWriteJob, this, name, sealed);
    auto queued = _historyWrites.run<void>(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<void> ConversationRecords::_historyWriteJob(QString name, QString sealed) {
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

// Unlike writeHistory, this leaves encoding and sealing to the worker, because the conversation
// records can be large. Only the checks and the copy of the key happen in the caller's turn.
QCoro::Task<void>
ConversationRecords::_writeEncodedHistory(QString name, std::function<QByteArray()> encodeUtf8) {
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    if (!_state.identity) {
        throw StateError(kAccountLocked);
    }
    // The key of the caller's turn, as for every other write.
    std::function<QCoro::Task<void>()> job =
        std::bind(&ConversationRecords::_encodedHistoryWriteJob, this, name,
                  _state.identity->privateKey(), std::move(encodeUtf8));
    auto queued = _historyWrites.run<void>(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<void>
ConversationRecords::_encodedHistoryWriteJob(QString name, QString keySource,
                                             std::function<QByteArray()> encodeUtf8) {
    // Checked again because the record may have been marked damaged since the write was queued.
    if (_corruptHistoryKeys.contains(name)) {
        throw StateError(kCorruptRecord);
    }
    const ChatHistoryStore store = *_historyStore;
    auto writing = runOffThread(
        [store, name, keySource, encodeUtf8]() {
            // Encoding, sealing and writing happen in one go on the writer thread. Since the queue
            // lets one job run at a time, the encoder shared between saves is never used by two at
            // once.
            store.writeHistoryUtf8(name, sealLocalHistoryUtf8(keySource, name, encodeUtf8()));
        },
        _pendingWrites.get(), _recordWriter.get());
    co_await std::move(writing);
}

// The step by which the unread and small-record queues hand a write on. Their job ends only when
// the file is written, which keeps the order within those queues too.
QCoro::Task<void> ConversationRecords::queuedHistoryWrite(QString name, QString sealed) {
    auto write = _appendHistoryWrite(name, sealed);
    co_await std::move(write);
}

// ---- Loading ----

QCoro::Task<void> ConversationRecords::loadConversations(QString address) {
    QPointer<ConversationRecords> self(this);
    // Both start at once and are read side by side.
    auto direct = _loadConversationsRecord(_direct, address);
    auto groups = _loadConversationsRecord(_group, address);
    co_await std::move(direct);
    co_await std::move(groups);
    // One notification covers both records, and it is left out when the account was locked or
    // changed during the load.
    if (self && _state.identity && _state.identity->vornId() == address) {
        _state.changed();
    }
}

template <typename Entry>
QCoro::Task<void> ConversationRecords::_loadConversationsRecord(ConversationsRecord<Entry>& record,
                                                                QString address) {
    const QString name = recordName(record.prefix, address);
    // Also true while the first load is still running, so a second call neither reads the file
    // twice nor clears what has arrived.
    if (record.key == name) {
        co_return;
    }
    record.key = name;
    record.messages.clear();
    // The key alone cannot tell two loads of the same account apart. After clearKeys and a new
    // load the old one would see its own name again; the ticket, say 1 against 2, shows that it is
    // out of date.
    const int ticket = ++record.loadTicket;
    // Holds back saves of this record during the load. Without it, a message arriving now would
    // replace the stored history with a file that holds only that message.
    _loadingHistoryKeys.insert(name);
    QPointer<ConversationRecords> self(this);
    auto current = [&]() {
        return self && record.loadTicket == ticket && record.key == name;
    };
    std::optional<QByteArray> text;
    try {
        auto read = readHistoryUtf8(name);
        text = co_await std::move(read);
    } catch (...) {
        // Unreadable records are marked corrupt and kept as they are; a lock meanwhile ends
        // the load.
        if (current()) {
            // A mark left behind would hold back every later save, including the one that
            // setAsideDamagedHistory makes to write the record afresh.
            _loadingHistoryKeys.remove(name);
        }
        co_return;
    }
    std::optional<QMap<QString, QList<Entry>>> stored;
    if (text && current()) {
        try {
            // Decoded on a worker like the reading, and with copies of the text and of the
            // decoding function, so it needs nothing from this object.
            auto decoding =
                runOffThread([text, decode = record.decodeUtf8]() { return decode(*text); });
            stored = co_await std::move(decoding);
        } catch (...) {
            // The record opened but does not hold what this client writes: keep the file
            // rather than replace it with the empty store.
            if (self) {
                markHistoryCorrupt(name);
            }
            if (current()) {
                _loadingHistoryKeys.remove(name);
            }
            co_return;
        }
    }
    // A later load or another account owns the map by now, so this result is dropped without
    // touching it.
    if (!current()) {
        co_return;
    }
    _loadingHistoryKeys.remove(name);
    // The merge starts from the stored lists and adds the arrivals, so the assignment below loses
    // neither. Without a file the map already holds all there is.
    const bool arrived = stored && mergeArrivedWhileLoading(*stored, record.messages);
    if (stored) {
        record.messages = std::move(*stored);
    }
    // A record is written at once when there was none, or when the load changed what it holds.
    if (_prune(record.messages) || arrived || !stored) {
        auto save = _saveConversationsRecord(record);
        co_await std::move(save);
    }
}

QCoro::Task<void> ConversationRecords::loadSupportMessages(QString address) {
    const QString name = recordName(history::kSupportPrefix, address);
    if (_supportHistoryKey == name) {
        co_return;
    }
    _supportHistoryKey = name;
    _state.supportMessages.clear();
    QPointer<ConversationRecords> self(this);
    std::optional<QString> text;
    bool failed = false;
    try {
        auto read = readHistory(name);
        text = co_await std::move(read);
    } catch (...) {
        failed = true;
    }
    // After a lock or a change of account the list belongs to someone else, so the text just read
    // is dropped.
    if (!self || _supportHistoryKey != name) {
        co_return;
    }
    QList<ChatEntry> entries;
    if (text && !failed) {
        try {
            entries = history::decodeSupportHistory(*text);
        } catch (...) {
            markHistoryCorrupt(name);
            failed = true;
        }
    }
    // The list stays empty and nothing is written, so the file keeps its bytes.
    if (failed) {
        _state.changed();
        co_return;
    }
    for (ChatEntry& entry : entries) {
        // The earlier wording is replaced by the present one. Time and side are kept, so the entry
        // neither moves in the chat nor expires later.
        if (entry.text() == kEarlierGreeting) {
            entry = ChatEntry({.messageId = QString(),
                               .text = kGreeting,
                               .fromMe = entry.fromMe(),
                               .sentAt = entry.sentAt()});
        }
    }
    _state.supportMessages = std::move(entries);
    _pruneSupportMessages();
    // Holds for a new account and for one whose entries have all expired: the assistant's
    // conversation does not start out empty.
    if (_state.supportMessages.isEmpty()) {
        _state.supportMessages.append(greetingEntry());
    }
    // Written even when nothing changed, which also stores a greeting added or reworded above.
    auto save = saveSupportMessages();
    co_await std::move(save);
    if (self) {
        _state.changed();
    }
}

// A small record is read once while its key names it: `clear` empties what it holds, `take`
// reads the text (a text it cannot read marks the record damaged). True when a text was there
// for this same record once the read was done.
QCoro::Task<bool> ConversationRecords::loadRecordOnce(QString name, std::optional<QString>* key,
                                                      std::function<void()> clear,
                                                      std::function<void(const QString&)> take) {
    if (*key == name) {
        co_return false;
    }
    *key = name;
    // Runs before the read, so values of the previous account are gone even when the new one has
    // no file or an unreadable one.
    clear();
    QPointer<ConversationRecords> self(this);
    std::optional<QString> text;
    try {
        auto read = readHistory(name);
        text = co_await std::move(read);
    } catch (...) {
        co_return false;
    }
    // `key` points to a member of the caller's object, and it may have been reset or given another
    // name during the read; the text belongs to the old name then.
    if (!self || *key != name || !text) {
        co_return false;
    }
    try {
        // The loaders in this document decode before they assign, so a throw leaves the emptied
        // values. The answer is still true, because there was a text.
        take(*text);
    } catch (...) {
        markHistoryCorrupt(name);
    }
    co_return true;
}

// Safe to repeat: one notice goes out per record, however many reads and writes run into the
// damage. The set answers the lookups, and the list keeps the order in which damage was found.
void ConversationRecords::markHistoryCorrupt(const QString& name) {
    if (_corruptHistoryKeys.contains(name)) {
        return;
    }
    _corruptHistoryKeys.insert(name);
    _corruptHistoryOrder.append(name);
    _state.notice(kDamagedRecord + _historyPath(name));
    _state.changed();
}

QString ConversationRecords::_historyPath(const QString& name) const {
    return QDir(_historyStore->directory()).filePath(ChatHistoryStore::historyFileName(name));
}

QStringList ConversationRecords::damagedHistoryFiles() const {
    QStringList files;
    for (const QString& name : _corruptHistoryOrder) {
        files.append(_historyPath(name));
    }
    return files;
}

// Accepts only a path that damagedHistoryFiles lists. It moves the file away, lifts the write
// block and saves the record again from memory, then answers the new path.
QCoro::Task<QString> ConversationRecords::setAsideDamagedHistory(QString path) {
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
    // A file that is already gone is no error. QFile::rename does not overwrite, so a taken target
    // name ends in the exception, with the record still marked and its file in place.
    if (QFile::exists(path) && !QFile::rename(path, movedTo)) {
        throw FileSystemError(QStringLiteral("无法移走聊天记录文件：%1").arg(path));
    }
    // Must come before the saves below, which refuse a marked record.
    _corruptHistoryKeys.remove(name);
    _corruptHistoryOrder.removeAll(name);
    _state.changed();
    // Written afresh from what is in memory: what arrived or was sent since the start.
    QPointer<ConversationRecords> self(this);
    // An unset key equals no name, so a record whose account is no longer loaded matches none of
    // these branches and goes to the callback, if there is one.
    if (name == _direct.key) {
        _direct.encoder.reset();
        auto save = saveDirectMessages();
        co_await std::move(save);
    } else if (name == _group.key) {
        _group.encoder.reset();
        auto save = saveGroupMessages();
        co_await std::move(save);
    } else if (name == _supportHistoryKey) {
        auto save = saveSupportMessages();
        co_await std::move(save);
    } else if (name == _unreadHistoryKey) {
        auto save = saveUnreadCounts();
        co_await std::move(save);
    } else if (name == _friendActivityHistoryKey) {
        auto save = saveFriendActivity();
        co_await std::move(save);
    } else if (rewriteRecord) {
        auto save = rewriteRecord(name);
        co_await std::move(save);
    }
    if (self) {
        _state.changed();
    }
    co_return movedTo;
}

// Called after each attempt to write a conversation record, with null for success. Success ends
// the storage trouble and lets both notices be given again the next time something fails.
void ConversationRecords::_noteHistorySave(std::exception_ptr failure) {
    if (!failure) {
        if (_storageError) {
            _storageError.reset();
            _state.changed();
        }
        _storageNoticeGiven = false;
        _sentCopyNoticeGiven = false;
        return;
    }
    try {
        // Thrown again only to sort it by type: a file system failure sets the storage error, and
        // other failures leave it as it is.
        std::rethrow_exception(failure);
    } catch (const FileSystemError&) {
        if (!_storageError) {
            _storageError = kStorageFull;
            _state.changed();
        }
    } catch (...) {
        // A damaged record was announced when it was found; a locked account saves nothing.
    }
}

// Speaks once per spell of trouble; the flag is lifted by the next successful save in
// _noteHistorySave.
void ConversationRecords::raiseStorageNotice() {
    if (_storageError && !_storageNoticeGiven) {
        _storageNoticeGiven = true;
        _state.notice(*_storageError);
    }
}

void ConversationRecords::noteSentCopyUnsaved() {
    if (!_sentCopyNoticeGiven) {
        _sentCopyNoticeGiven = true;
        _state.notice(kSentCopyUnsaved);
    }
}

// ---- Saving ----

QCoro::Task<bool> ConversationRecords::saveDirectMessages() {
    return _saveConversationsRecord(_direct);
}

QCoro::Task<bool> ConversationRecords::saveGroupMessages() {
    return _saveConversationsRecord(_group);
}

// True only once the file is written. False also covers the cases with nothing to write yet: no
// account loaded, or a load still under way.
template <typename Entry>
QCoro::Task<bool>
ConversationRecords::_saveConversationsRecord(ConversationsRecord<Entry>& record) {
    if (!record.key) {
        co_return false;
    }
    if (_loadingHistoryKeys.contains(*record.key)) {
        // Written once the stored conversations are in memory, with what arrived meanwhile.
        co_return false;
    }
    // Expired entries go before the copy is taken, so they do not reach the file again.
    _prune(record.messages);
    QPointer<ConversationRecords> self(this);
    try {
        if (!record.encoder) {
            record.encoder = std::make_shared<history::ConversationsEncoder<Entry>>();
        }
        // Copying the map is cheap, because Qt containers share their data until one side changes.
        // Messages that arrive later alter only the live map, and the worker encodes the state of
        // this moment.
        std::function<QByteArray()> encode = [messages = record.messages,
                                              encoder = record.encoder]() {
            return encoder->encodeUtf8(messages);
        };
        auto write = _writeEncodedHistory(*record.key, std::move(encode));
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

QCoro::Task<void> ConversationRecords::saveSupportMessages() {
    if (!_supportHistoryKey) {
        co_return;
    }
    _pruneSupportMessages();
    try {
        // Encoded and sealed before the first wait, so the file gets this moment's list. A failure
        // is dropped here and does not set the storage error.
        auto write = writeHistory(*_supportHistoryKey,
                                  history::encodeSupportHistory(_state.supportMessages));
        co_await std::move(write);
    } catch (...) {
    }
}

// The three saves run one after another, and this object is tested between them because each new
// one uses its members.
QCoro::Task<void> ConversationRecords::saveConversations() {
    QPointer<ConversationRecords> self(this);
    auto support = saveSupportMessages();
    co_await std::move(support);
    if (!self) {
        co_return;
    }
    auto direct = saveDirectMessages();
    co_await std::move(direct);
    if (!self) {
        co_return;
    }
    auto groups = saveGroupMessages();
    co_await std::move(groups);
}

// ---- The small records of what HomeState holds ----

QCoro::Task<void> ConversationRecords::loadUnreadCounts(QString address) {
    auto loading = loadRecordOnce(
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

QCoro::Task<void> ConversationRecords::loadFriendActivity(QString address) {
    // Without a stored record the first contact fetch becomes the baseline of known contacts.
    auto loading = loadRecordOnce(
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
            // Set only after a successful decoding. With a missing or damaged record it stays
            // false, so the next contact list is taken as the baseline and old friends are not
            // announced as new.
            _state.knownContactsReady = true;
        });
    co_await std::move(loading);
}

// Has a queue of its own, and unlike saveFriendActivity tells the caller whether the counts
// reached the disk.
QCoro::Task<bool> ConversationRecords::saveUnreadCounts() {
    if (!_unreadHistoryKey) {
        co_return false;
    }
    // Encoded and sealed now, so that the file gets the state and the key of this moment
    // even when the write waits behind earlier ones.
    const QString name = *_unreadHistoryKey;
    QString sealed;
    try {
        sealed = sealHistory(
            name, history::encodeUnreadRecord({_state.unreadCounts, _state.unreadGroupMentions}));
    } catch (...) {
        co_return false;
    }
    std::function<QCoro::Task<void>()> job =
        std::bind(&ConversationRecords::queuedHistoryWrite, this, name, sealed);
    auto queued = _unreadWrites.run<void>(std::move(job));
    try {
        co_await std::move(queued);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ConversationRecords::saveFriendActivity() {
    if (!_friendActivityHistoryKey) {
        co_return;
    }
    const QString name = *_friendActivityHistoryKey;
    QString sealed;
    try {
        sealed = sealHistory(name, history::encodeFriendActivityRecord({
                                       .knownContacts = _state.knownContacts,
                                       .unreadContacts = _state.newContacts,
                                       .mutedContacts = _state.mutedContacts,
                                       .mutedGroups = _state.mutedGroups,
                                       .notifiedRequests = _state.notifiedRequests,
                                       .seenRequests = _state.seenRequests,
                                   }));
    } catch (...) {
        // Locked or damaged: the file stays as it was, and the activity lives on in memory.
        co_return;
    }
    std::function<QCoro::Task<void>()> job =
        std::bind(&ConversationRecords::queuedHistoryWrite, this, name, sealed);
    auto queued = _smallRecordWrites.run<void>(std::move(job));
    try {
        co_await std::move(queued);
    } catch (...) {
    }
}

// ---- Retention ----

std::optional<QDateTime> ConversationRecords::retentionCutoff() const {
    if (_state.messageRetentionDays == 0) {
        return std::nullopt;
    }
    // For 7 days this is 86400 × 7 = 604800 seconds before now. It is worked out at each call, so
    // the limit moves on with the clock.
    return _clock.now().addSecs(-kSecondsPerDay * _state.messageRetentionDays);
}

template <typename Entry>
bool ConversationRecords::_prune(QMap<QString, QList<Entry>>& conversations) const {
    bool removed = false;
    if (const auto cutoff = retentionCutoff()) {
        const qint64 cutoffMs = cutoff->toMSecsSinceEpoch();
        for (auto it = conversations.begin(); it != conversations.end(); ++it) {
            // The call stands before the flag; the other way round, the first list that lost an
            // entry would end the pruning of all later ones. A list that becomes empty keeps its
            // key.
            removed = pruneBefore(it.value(), cutoffMs, false) || removed;
        }
    }
    return removed;
}

void ConversationRecords::_pruneSupportMessages() {
    if (const auto cutoff = retentionCutoff()) {
        pruneBefore(_state.supportMessages, cutoff->toMSecsSinceEpoch(), true);
    }
}

// Compared before and after a cleanup to learn whether anything expired. That works because
// pruning only removes.
qsizetype ConversationRecords::_storedMessageCount() const {
    qsizetype count = _state.supportMessages.size();
    for (const auto& entries : _state.directMessages) {
        count += entries.size();
    }
    for (const auto& entries : _state.groupMessages) {
        count += entries.size();
    }
    return count;
}

// Dated now, so under a limited retention it expires like other messages. It has no message id, as
// no node sent it.
ChatEntry ConversationRecords::greetingEntry() const {
    return ChatEntry(
        {.messageId = QString(), .text = kGreeting, .fromMe = false, .sentAt = _clock.now()});
}

// Looks in the settings file first and in the secure store only when that gives no value. If
// neither gives an allowed period, the one already in HomeState stays.
QCoro::Task<void> ConversationRecords::_loadMessageRetention() {
    QPointer<ConversationRecords> self(this);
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
        // toInt answers 0 for a text that is no number as well as for a stored "0", and 0 is an
        // allowed period. Only the flag tells them apart.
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
    // Checked here too, since the settings file may hold a number that is not among the allowed
    // periods.
    if (days && isAllowedRetention(*days)) {
        _state.messageRetentionDays = *days;
        _pruneSupportMessages();
        auto save = saveSupportMessages();
        co_await std::move(save);
        if (!self) {
            co_return;
        }
        _state.changed();
    }
    // Reached on every path where this object still exists, also after failed reads; otherwise
    // whoever waits for the retention period would wait forever.
    _retentionPromise.finish();
}

// False only for a period that is not allowed; a failed write still answers true. A shorter period
// deletes older messages at once, and a longer one later does not bring them back.
QCoro::Task<bool> ConversationRecords::setMessageRetention(int days) {
    if (!isAllowedRetention(days)) {
        co_return false;
    }
    QPointer<ConversationRecords> self(this);
    _state.messageRetentionDays = days;
    try {
        settingsStoreBeside(*_historyStore).write(RetentionSettings{.days = days});
    } catch (const AppError&) {
        // Kept for this run only; the next start reads the old value or the default.
    }
    // Pruned here as well as in the saves, because a save returns before its own prune when no
    // record is loaded or a load is under way.
    _pruneSupportMessages();
    _prune(_state.directMessages);
    _prune(_state.groupMessages);
    auto save = saveConversations();
    co_await std::move(save);
    if (self) {
        _state.changed();
    }
    co_return true;
}

QString ConversationRecords::messageRetentionLabel() const {
    if (_state.messageRetentionDays == 0) {
        return QStringLiteral("永不销毁");
    }
    return QStringLiteral("本机保留 %1 天").arg(_state.messageRetentionDays);
}

void ConversationRecords::startLocalRetentionScheduler() {
    // Calling this twice keeps the one running timer, and after disposal none is started.
    if (_retentionTimer || _state.disposed) {
        return;
    }
    _retentionTimer = new QTimer(this);
    _retentionTimer->setInterval(kRetentionCleanupMs);
    connect(_retentionTimer, &QTimer::timeout, this,
            [this] { detach(runLocalRetentionCleanup()); });
    _retentionTimer->start();
}

void ConversationRecords::stopLocalRetentionScheduler() {
    if (_retentionTimer) {
        _retentionTimer->stop();
        // deleteLater lets this be called even from the timer's own signal. The pointer is cleared
        // at once, so the scheduler can be started again.
        _retentionTimer->deleteLater();
        _retentionTimer = nullptr;
    }
}

QCoro::Task<void> ConversationRecords::runLocalRetentionCleanup() {
    const qsizetype before = _storedMessageCount();
    if (_state.messageRetentionDays != 0) {
        _pruneSupportMessages();
        _prune(_state.directMessages);
        _prune(_state.groupMessages);
    }
    // A save that failed for want of room is tried again here too, so that what is only in
    // memory reaches the disk once there is room, even when nothing else changes.
    if (_storedMessageCount() == before && !_storageError) {
        co_return;
    }
    QPointer<ConversationRecords> self(this);
    auto save = saveConversations();
    co_await std::move(save);
    if (self) {
        _state.changed();
    }
}

bool ConversationRecords::expiredOnArrival(const QDateTime& sentAt) const {
    const auto cutoff = retentionCutoff();
    // The same rule as the prune that the next save runs.
    return cutoff && sentAt.isValid() && sentAt.toMSecsSinceEpoch() < cutoff->toMSecsSinceEpoch();
}

// Filters at the moment of asking, so an expired message disappears from view before the cleanup
// removes it. An unknown account gives an empty list and adds nothing to the map.
QList<ChatEntry> ConversationRecords::visibleDirectMessages(const QString& accountId) const {
    const auto it = _state.directMessages.constFind(accountId);
    if (it == _state.directMessages.cend()) {
        return {};
    }
    const auto cutoff = retentionCutoff();
    return cutoff ? visibleSince(it.value(), cutoff->toMSecsSinceEpoch(), false) : it.value();
}

QList<GroupChatEntry> ConversationRecords::visibleGroupMessages(const QString& groupId) const {
    const auto it = _state.groupMessages.constFind(groupId);
    if (it == _state.groupMessages.cend()) {
        return {};
    }
    const auto cutoff = retentionCutoff();
    return cutoff ? visibleSince(it.value(), cutoff->toMSecsSinceEpoch(), false) : it.value();
}

QList<ChatEntry> ConversationRecords::visibleSupportMessages() const {
    const auto cutoff = retentionCutoff();
    // Entries dated at the epoch stay visible here, matching _pruneSupportMessages, which keeps
    // them as well.
    return cutoff ? visibleSince(_state.supportMessages, cutoff->toMSecsSinceEpoch(), true)
                  : _state.supportMessages;
}

} // namespace tav
