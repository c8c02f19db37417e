// The commands of the headless client. Each one checks its arguments first, so that a
// command line that cannot work reads no secret and touches no file; then it opens the
// wallet, connects through the conversation view model and does its one thing.

#include "cli_commands.hpp"
#include "data/wallet_identity.hpp"

#include "cli_console.hpp"
#include "cli_messages.hpp"
#include "cli_session.hpp"
#include "cli_signals.hpp"
#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/atomic_file.hpp"
#include "platform/http_client.hpp"
#include "platform/secure_store.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <nlohmann/json.hpp>

namespace tav::cli {

namespace {

using Json = nlohmann::ordered_json;

const QString kEmptyText = QStringLiteral("消息内容不能为空");
// A sealed text is never smaller than the text, and the node takes at most this much of one.
constexpr qsizetype kMaxTextBytes = 256 * 1024;

// The synopsis comes from the command table when checkUsage rejects an argument count; history
// passes its own when its one argument is blank.
QString usageOf(const QString& synopsis) {
    return QStringLiteral("用法：tavelin-cli ") + synopsis;
}

// A well-formed account address in lower case; CliError (usage) otherwise.
QString accountArgument(const QString& text) {
    // Surrounding blanks are dropped before the check, while the error quotes the argument as it
    // was typed.
    const QString trimmed = text.trimmed();
    if (!isWalletAddressText(trimmed)) {
        throw CliError(kExitUsage, QStringLiteral("账号格式无效：%1").arg(text));
    }
    // Later lookups compare ids exactly, as _isContact does, so the lower-case form made here lets
    // an address typed in capitals match its contact. groupCreate relies on it too when it drops
    // duplicates.
    return trimmed.toLower();
}

// The shell has already split the command line, so the words are put back together with one space
// each: the two arguments "hello" and "world" become "hello world". Trimming serves the emptiness
// test alone; the text returned keeps its leading and trailing blanks.
QString textArgument(const QStringList& words) {
    const QString text = words.join(QLatin1Char(' '));
    if (text.trimmed().isEmpty()) {
        throw CliError(kExitUsage, kEmptyText);
    }
    // The limit counts UTF-8 bytes, not characters. 100000 Chinese characters of three bytes each
    // make 300000 bytes, which is over 262144 and is refused, while 100000 ASCII letters pass. A
    // text of exactly 262144 bytes is still accepted.
    if (text.toUtf8().size() > kMaxTextBytes) {
        throw CliError(kExitUsage,
                       QStringLiteral("消息内容过大（最多 %1 KiB）").arg(kMaxTextBytes / 1024));
    }
    return text;
}

// A failure text of the view model, or `fallback` when it left none.
QString reason(const std::optional<QString>& text, const QString& fallback) {
    // A text made of blanks counts as none, so the user does not get an empty error line.
    return text && !text->trimmed().isEmpty() ? *text : fallback;
}

std::string str(const QString& text) {
    return json::toStd(text);
}

// One object serves one command line. Its methods report failure by throwing, and runCommand turns
// the exception into a message and an exit code. The session is a member rather than a local of
// the command, so it is still there to be closed after the command has returned or thrown.
class Commands {
public:
    // The console and the secret input are kept by reference: both must outlive this object and
    // the task of the command it runs.
    Commands(const Invocation& invocation, QString supportDirectory, Console& console,
             SecretInput& secrets)
        : _invocation(invocation), _args(invocation.arguments),
          _supportDirectory(std::move(supportDirectory)), _console(console), _secrets(secrets) {}

    // Whether a session was built (and must be closed).
    CliSession* builtSession() const { return _builtSession.get(); }

    QCoro::Task<void> create(bool import);
    QCoro::Task<void> whoami();
    QCoro::Task<void> contacts();
    QCoro::Task<void> requests();
    QCoro::Task<void> addFriend();
    QCoro::Task<void> resolveRequest(QString decision);
    QCoro::Task<void> send();
    QCoro::Task<void> sendFile();
    QCoro::Task<void> groups();
    QCoro::Task<void> groupCreate();
    QCoro::Task<void> groupSend();
    QCoro::Task<void> listen();
    QCoro::Task<void> history();
    QCoro::Task<void> download();
    QCoro::Task<void> retention();
    QCoro::Task<void> signOut();

private:
    // Opens the wallet and connects it to the node.
    QCoro::Task<WalletIdentity> _open(bool nodeRequired = true);
    bool _isContact(const QString& accountId);
    QCoro::Task<void> _requireContact(QString accountId);
    ChatGroup _requireGroup(const QString& groupId);
    // The stored messages of an account or group named on the command line.
    QList<MessageRecord> _conversation(const QString& name);
    void _printRecords(const QList<MessageRecord>& records);

    // Built on first use, after the arguments were checked.
    CliSession& session();
    HomeViewModel& model() { return session().model(); }

    Invocation _invocation;
    QStringList _args;
    QString _supportDirectory;
    // Null until session() is first called. A command that fails on its arguments leaves it null,
    // and runCommand then has nothing to close.
    std::unique_ptr<CliSession> _builtSession;
    Console& _console;
    SecretInput& _secrets;
};

// The first call builds the session and hooks up its notices; later calls return the same one.
// Even asking for model() builds it, so argument checks have to come before either is used.
CliSession& Commands::session() {
    if (!_builtSession) {
        _builtSession = std::make_unique<CliSession>(_invocation, _supportDirectory);
        // What could not be stored or read reaches the user on stderr; the command's own
        // outcome stays what the node answered.
        QObject::connect(&_builtSession->model(), &HomeViewModel::noticeRaised,
                         &_builtSession->model(),
                         [console = &_console](const QString& text) { console->notice(text); });
    }
    return *_builtSession;
}

// Loads the wallet, unlocks it with the user's secret and connects, in that order, since
// connecting needs the identity that unlocking yields. When connect() returns false the user gets
// a notice and the identity is returned all the same, so the caller goes on with what is stored
// here. History is the one command that passes false for nodeRequired.
QCoro::Task<WalletIdentity> Commands::_open(bool nodeRequired) {
    auto loading = session().loadWallet();
    co_await std::move(loading);
    auto unlocking = session().unlock(_secrets);
    const WalletIdentity identity = co_await std::move(unlocking);
    auto connecting = session().connect(identity, nodeRequired);
    const bool connected = co_await std::move(connecting);
    if (!connected) {
        _console.notice(session().connectFailure() + QStringLiteral("；以下为本机记录"));
    }
    co_return identity;
}

bool Commands::_isContact(const QString& accountId) {
    const QList<ContactSummary>& contacts = model().contacts();
    return std::any_of(contacts.cbegin(), contacts.cend(), [&](const ContactSummary& contact) {
        // Ids are compared exactly: the argument is in its lower-case form already.
        return contact.accountId() == accountId;
    });
}

// The id is taken by value because this is a coroutine: the copy lives in its frame and stays
// valid across the co_await, whatever becomes of the caller's string.
QCoro::Task<void> Commands::_requireContact(QString accountId) {
    if (_isContact(accountId)) {
        co_return;
    }
    // The list may lack the contact because the node did not give it: ask once more, and
    // tell a failed answer apart from a stranger.
    QList<ContactSummary> contacts;
    try {
        auto fetch = model().api().contacts();
        contacts = co_await std::move(fetch);
    } catch (const AppError& error) {
        throw CliError(kExitFailed, QStringLiteral("无法读取好友列表：") + error.message());
    }
    // The fresh answer is searched here directly, because _isContact looks at the view model's
    // list, which has just failed to show the contact.
    const bool listed =
        std::any_of(contacts.cbegin(), contacts.cend(), [&](const ContactSummary& contact) {
            return contact.accountId() == accountId;
        });
    if (!listed) {
        throw CliError(kExitFailed, QStringLiteral("不是你的好友：%1").arg(accountId));
    }
}

// Returns a copy, so the caller can hold the group across a co_await without depending on the view
// model's list. Unlike _conversation, it accepts no group that is known by its stored messages
// alone: sending needs a listed one.
ChatGroup Commands::_requireGroup(const QString& groupId) {
    if (std::optional<ChatGroup> group = listedGroup(model(), groupId)) {
        return *group;
    }
    throw CliError(kExitFailed, QStringLiteral("未知群组：%1").arg(groupId));
}

// Tries the name as a listed group, then as a group with stored messages, and last as an account.
// Group ids are matched as typed; only the account lookup uses lower case. An account is accepted
// if it has stored messages or is a contact, so the history of someone who is no longer a contact
// can still be read.
QList<MessageRecord> Commands::_conversation(const QString& name) {
    if (std::optional<ChatGroup> group = listedGroup(model(), name)) {
        return groupRecords(model(), *group);
    }
    // The group built for this case carries its id as its name as well.
    if (model().groupMessages().contains(name)) {
        // A group this account has left: its history stays readable.
        return groupRecords(model(), ChatGroup({.groupId = name, .name = name}));
    }
    const QString accountId = name.toLower();
    // The form is checked on the name as typed and the lookups use its lower-case copy. Without
    // the form check, any text would reach the contact search.
    if (isWalletAddressText(name) &&
        (model().directMessages().contains(accountId) || _isContact(accountId))) {
        return directRecords(model(), accountId);
    }
    throw CliError(kExitFailed, QStringLiteral("未知会话：%1").arg(name));
}

// Hands the console both the JSON and the text form of each record, in list order. History calls
// it once with a whole conversation, and the listener in listen calls it with whatever is new.
void Commands::_printRecords(const QList<MessageRecord>& records) {
    for (const MessageRecord& record : records) {
        _console.print(recordJson(record), recordText(model(), record));
    }
}

// Serves both create and import, which differ in where the identity comes from and in the final
// wording. The identity stays pending until the password has been read and connect() has returned;
// only then is it confirmed and sealed, so an exception before that point skips both steps.
QCoro::Task<void> Commands::create(bool import) {
    auto loading = session().loadWallet();
    co_await std::move(loading);
    // Refused before any secret is asked for, so an existing account costs the user no typing.
    if (session().hasAccount()) {
        throw CliError(kExitFailed, QStringLiteral("本机已有账号，如需更换请先运行 sign-out"));
    }
    WalletController& wallet = session().wallet();
    // A record that is there but could not be read or understood may still be someone's
    // only copy of an account: a new account never replaces it.
    try {
        wallet.requireReplaceableRecord();
    } catch (const AppError& error) {
        throw CliError(kExitFailed, error.message());
    }
    std::optional<WalletIdentity> identity;
    if (import) {
        const QString secret =
            _secrets.read(QStringLiteral("助记词或私钥："),
                          QStringLiteral("未读到助记词或私钥：请在标准输入中提供"));
        // Left alone, an AppError would end as kExitFailed in runCommand. It is converted here
        // because a phrase or key that cannot be parsed is a mistake in the input, which is
        // reported as kExitUsage.
        try {
            auto parsing = wallet.importPrivateKeyPending(secret);
            identity = co_await std::move(parsing);
        } catch (const AppError& error) {
            throw CliError(kExitUsage, error.message());
        }
    } else {
        // There is no handler here: an AppError from this step reaches runCommand and ends as
        // kExitFailed.
        auto making = wallet.createPending();
        identity = co_await std::move(making);
    }
    // The password is checked before the node sees the account, so that a bad one registers
    // nothing.
    const QString password = _secrets.readNewPassword();
    auto connecting = session().connect(*identity);
    co_await std::move(connecting);
    // The identity is passed without std::move because its id and address are still needed for the
    // output below.
    auto confirming = wallet.confirmRegistration(*identity);
    co_await std::move(confirming);
    try {
        auto sealing = wallet.protectWithPassword(password);
        co_await std::move(sealing);
    } catch (const AppError& error) {
        throw CliError(kExitFailed, error.message());
    }
    const QString account = identity->vornId();
    _console.print(Json{{"account", str(account)},
                        {"device_id", str(registrationDeviceId(identity->address()))}},
                   (import ? QStringLiteral("已导入账号：") : QStringLiteral("已创建账号：")) +
                       account);
}

QCoro::Task<void> Commands::whoami() {
    auto opening = _open();
    const WalletIdentity identity = co_await std::move(opening);
    // The reported username comes first and the one in the profile is the fallback. Both may be
    // missing, in which case the name stays empty.
    QString username = model().reportedUsername().value_or(QString());
    if (username.isEmpty() && model().profile()) {
        username = model().profile()->username();
    }
    const QString account = identity.vornId();
    const QString device = registrationDeviceId(identity.address());
    const QString name = model().currentDisplayName();
    const QString node = session().api().baseUrl().toString();
    QStringList lines{QStringLiteral("账号：") + account, QStringLiteral("设备：") + device};
    // Without a username the text form drops the line, while the JSON form keeps the field as an
    // empty string, so a script finds the same keys either way.
    if (!username.isEmpty()) {
        lines.append(QStringLiteral("用户名：@") + username);
    }
    lines.append(QStringLiteral("昵称：") + name);
    lines.append(QStringLiteral("节点：") + node);
    _console.print(Json{{"account", str(account)},
                        {"device_id", str(device)},
                        {"username", str(username)},
                        {"display_name", str(name)},
                        {"node", str(node)}},
                   lines);
}

// Prints one entry per contact, and nothing at all for an empty list. The text form adds the name
// and the two marks only where they apply; the JSON form has all four fields each time.
QCoro::Task<void> Commands::contacts() {
    auto opening = _open();
    co_await std::move(opening);
    for (const ContactSummary& contact : model().contacts()) {
        const bool muted = model().isContactMuted(contact.accountId());
        QString line = contact.accountId();
        if (!contact.displayName().isEmpty()) {
            line += QStringLiteral("  ") + contact.displayName();
        }
        if (contact.online()) {
            line += QStringLiteral("  [在线]");
        }
        if (muted) {
            line += QStringLiteral("  [免打扰]");
        }
        _console.print(Json{{"account_id", str(contact.accountId())},
                            {"display_name", str(contact.displayName())},
                            {"online", contact.online()},
                            {"muted", muted}},
                       line);
    }
}

// The list is refreshed after connecting and then read from the view model. The request id printed
// here is the argument that accept and reject expect.
QCoro::Task<void> Commands::requests() {
    auto opening = _open();
    co_await std::move(opening);
    auto refreshing = model().refreshFriendRequests();
    co_await std::move(refreshing);
    for (const FriendRequestSummary& request : model().friendRequests()) {
        _console.print(Json{{"request_id", str(request.requestId())},
                            {"from", str(request.senderAccountId())}},
                       request.requestId() + QStringLiteral("  来自 ") + request.senderAccountId());
    }
}

// A leading @ selects a username and anything else must be an account address. An address is
// checked before the wallet is opened, but a username can be turned into an account only once the
// node is connected, so accountId stays empty until then.
QCoro::Task<void> Commands::addFriend() {
    const QString target = _args.value(0).trimmed();
    const bool byUsername = target.startsWith(QLatin1Char('@'));
    // Catches a lone @, which has size 1. With "@bob" the size is 4, and mid(1) later passes "bob"
    // on.
    if (byUsername && target.size() < 2) {
        throw CliError(kExitUsage, QStringLiteral("用户名不能为空"));
    }
    QString accountId = byUsername ? QString() : accountArgument(target);
    auto opening = _open();
    co_await std::move(opening);
    if (byUsername) {
        try {
            auto resolving = model().resolveUsername(target.mid(1));
            // Brought to the same lower-case form that accountArgument gives a typed address.
            accountId = (co_await std::move(resolving)).toLower();
        } catch (const AppError& error) {
            throw CliError(kExitFailed, error.message());
        }
    }
    auto adding = model().addFriend(accountId);
    // Three outcomes share this value: empty means failure, true means the request waits for the
    // other side, and false means the two are contacts already. Testing the optional itself is
    // therefore not the same as testing *pending.
    const std::optional<bool> pending = co_await std::move(adding);
    if (!pending) {
        throw CliError(kExitFailed, reason(model().errorMessage(), QStringLiteral("添加好友失败")));
    }
    _console.print(
        Json{{"account_id", str(accountId)}, {"status", *pending ? "pending" : "contacts"}},
        *pending ? QStringLiteral("已发送好友申请，等待对方同意：") + accountId
                 : QStringLiteral("已成为好友：") + accountId);
}

// The command table passes "accept" or "reject". The argument is an id, but resolveFriendRequest
// takes the whole summary, so the request is first looked up in a freshly fetched list.
QCoro::Task<void> Commands::resolveRequest(QString decision) {
    const QString requestId = _args.value(0).trimmed();
    // The table guarantees one argument, but not that it holds more than blanks.
    if (requestId.isEmpty()) {
        throw CliError(kExitUsage, QStringLiteral("好友申请 ID 不能为空"));
    }
    auto opening = _open();
    co_await std::move(opening);
    auto refreshing = model().refreshFriendRequests();
    co_await std::move(refreshing);
    std::optional<FriendRequestSummary> request;
    // The match is copied out of the list, so it stays valid if the view model changes its list
    // while the answer is awaited. It is also read again for the output.
    for (const FriendRequestSummary& listed : model().friendRequests()) {
        if (listed.requestId() == requestId) {
            request = listed;
        }
    }
    if (!request) {
        throw CliError(kExitFailed, QStringLiteral("未知好友申请：%1").arg(requestId));
    }
    auto resolving = model().resolveFriendRequest(*request, decision);
    if (!co_await std::move(resolving)) {
        throw CliError(kExitFailed,
                       reason(model().errorMessage(), QStringLiteral("处理好友申请失败")));
    }
    const bool accepted = decision == QStringLiteral("accept");
    _console.print(
        Json{{"request_id", str(requestId)},
             {"from", str(request->senderAccountId())},
             {"decision", str(decision)}},
        (accepted ? QStringLiteral("已同意好友申请：") : QStringLiteral("已拒绝好友申请：")) +
            requestId + QStringLiteral("（") + request->senderAccountId() + QStringLiteral("）"));
}

// The address and the text are both checked before _open, so an empty or oversized message fails
// without a password being asked for. The contact check needs the connected view model and
// therefore comes after it.
QCoro::Task<void> Commands::send() {
    const QString accountId = accountArgument(_args.value(0));
    const QString text = textArgument(_args.mid(1));
    auto opening = _open();
    co_await std::move(opening);
    auto checking = _requireContact(accountId);
    co_await std::move(checking);
    auto sending = model().sendDirectMessage(accountId, text);
    if (!co_await std::move(sending)) {
        throw CliError(kExitFailed, reason(model().directError(), QStringLiteral("发送失败")));
    }
    _console.print(Json{{"to", str(accountId)}, {"sent", true}}, QStringLiteral("已发送"));
}

QCoro::Task<void> Commands::sendFile() {
    const QString accountId = accountArgument(_args.value(0));
    const QFileInfo file(_args.value(1));
    // isFile follows links: a link to a regular file is accepted, while a directory or a link that
    // leads nowhere is refused.
    if (!file.isFile()) {
        throw CliError(kExitUsage, QStringLiteral("文件不存在：%1").arg(_args.value(1)));
    }
    if (!file.isReadable()) {
        throw CliError(kExitUsage, QStringLiteral("无法读取文件：%1").arg(_args.value(1)));
    }
    auto opening = _open();
    co_await std::move(opening);
    auto checking = _requireContact(accountId);
    co_await std::move(checking);
    // The bare file name goes along as the name of the attachment; the absolute path is only for
    // reading it here.
    auto sending =
        model().sendDirectAttachment(accountId, file.fileName(), file.absoluteFilePath());
    if (!co_await std::move(sending)) {
        throw CliError(kExitFailed, reason(model().directError(), QStringLiteral("发送失败")));
    }
    // The size is what QFileInfo reports for the local file, not a count returned by the sending
    // step.
    _console.print(
        Json{{"to", str(accountId)}, {"file_name", str(file.fileName())}, {"size", file.size()}},
        QStringLiteral("已发送文件：%1（%2 字节）").arg(file.fileName()).arg(file.size()));
}

// The group id at the start of each entry is what group-send, history and download take as their
// argument.
QCoro::Task<void> Commands::groups() {
    auto opening = _open();
    co_await std::move(opening);
    for (const ChatGroup& group : model().groups()) {
        _console.print(Json{{"group_id", str(group.groupId())},
                            {"name", str(group.name())},
                            {"role", str(group.role())}},
                       group.groupId() + QStringLiteral("  ") + group.name() +
                           QStringLiteral("  (") + group.role() + QStringLiteral(")"));
    }
}

QCoro::Task<void> Commands::groupCreate() {
    const QString name = _args.value(0).trimmed();
    if (name.isEmpty()) {
        throw CliError(kExitUsage, QStringLiteral("群名称不能为空"));
    }
    QStringList members;
    // Duplicates are dropped after lower-casing, so one account typed once in capitals and once in
    // small letters is added once. The order of first appearance is kept. The table demands two
    // arguments, so at least one member is left.
    for (const QString& argument : _args.mid(1)) {
        const QString accountId = accountArgument(argument);
        if (!members.contains(accountId)) {
            members.append(accountId);
        }
    }
    auto opening = _open();
    co_await std::move(opening);
    // Each member is checked before the group is made: a single stranger ends the command with no
    // group created.
    for (const QString& member : members) {
        auto checking = _requireContact(member);
        co_await std::move(checking);
    }
    auto creating = model().createGroup(name, members);
    const std::optional<ChatGroup> group = co_await std::move(creating);
    if (!group) {
        throw CliError(kExitFailed, reason(model().groupError(), QStringLiteral("创建群聊失败")));
    }
    Json memberList = Json::array();
    for (const QString& member : members) {
        memberList.push_back(str(member));
    }
    _console.print(Json{{"group_id", str(group->groupId())},
                        {"name", str(group->name())},
                        {"members", memberList}},
                   QStringLiteral("已创建群聊：") + group->groupId() + QStringLiteral("  ") +
                       group->name());
}

// The group id is trimmed but not lower-cased, in contrast to an account address.
QCoro::Task<void> Commands::groupSend() {
    const QString groupId = _args.value(0).trimmed();
    const QString text = textArgument(_args.mid(1));
    auto opening = _open();
    co_await std::move(opening);
    const ChatGroup group = _requireGroup(groupId);
    auto sending = model().sendGroupMessage(group, text);
    if (!co_await std::move(sending)) {
        throw CliError(kExitFailed, reason(model().groupSendError(), QStringLiteral("发送失败")));
    }
    _console.print(Json{{"group_id", str(groupId)}, {"sent", true}}, QStringLiteral("已发送"));
}

// Goes through the steps of _open itself instead of calling it, because the stop check and the
// listener have to sit between unlocking and connecting. The command then waits for the stop
// signal while the listener prints.
QCoro::Task<void> Commands::listen() {
    // From here a stop signal ends the command cleanly instead of killing the process, also
    // while it still waits for the password.
    StopSignalWatcher watcher;
    auto loading = session().loadWallet();
    co_await std::move(loading);
    auto unlocking = session().unlock(_secrets);
    const WalletIdentity identity = co_await std::move(unlocking);
    // A stop that came during the password prompt ends the command here, before any connection is
    // made. Returning normally leaves the exit code at kExitDone.
    if (watcher.stopRequested() || stopSignalArrived()) {
        co_return;
    }

    MessageTracker tracker;
    // Until the account is registered the stored history is loading from disk: all of it is
    // old. From the first change after that on, everything new from someone else is printed
    // once (also while a lost session registers again).
    bool live = false;
    // The slot holds references to tracker and live, which are locals of this coroutine, while the
    // view model lives on in the session until runCommand closes it. The connection must therefore
    // be cut on each way out after this point, or a later change would run the slot on destroyed
    // variables.
    const QMetaObject::Connection listener =
        QObject::connect(&model(), &ChangeNotifier::changed, &model(), [this, &tracker, &live] {
            // Once true, live stays true, even if isRegistered() turns false for a while. The
            // change that first shows the account as registered already takes the printing branch,
            // so a message arriving with it is printed and not absorbed as old.
            live = live || model().isRegistered();
            if (!live) {
                tracker.absorb(model());
            } else {
                _printRecords(tracker.takeNew(model()));
            }
        });
    try {
        auto connecting = session().connect(identity);
        co_await std::move(connecting);
    } catch (...) {
        // The exception goes on to runCommand, which closes the session after these locals are
        // gone, so the slot has to be detached first.
        QObject::disconnect(listener);
        throw;
    }
    // A stop during connecting has already emitted its signal. Awaiting it now would wait for a
    // second one, hence the check of the stored flag.
    if (!watcher.stopRequested()) {
        _console.notice(
            QStringLiteral("正在接收 %1 的新消息，按 Ctrl+C 结束").arg(identity.vornId()));
        co_await qCoro(&watcher, &StopSignalWatcher::stopSignalled);
    }
    QObject::disconnect(listener);
}

QCoro::Task<void> Commands::history() {
    const QString name = _args.value(0).trimmed();
    // checkUsage counts arguments without looking into them, so an empty or blank name gets this
    // far.
    if (name.isEmpty()) {
        throw CliError(kExitUsage, usageOf(QStringLiteral("history <账号|群ID>")));
    }
    // The node is optional here: if connecting yields false, the stored messages are still printed
    // after a notice.
    auto opening = _open(false);
    co_await std::move(opening);
    _printRecords(_conversation(name));
    // What was printed is not all stored: say so, and fail.
    const QStringList damaged = model().damagedHistoryFiles();
    // The list is not narrowed to the conversation asked for: a damaged file of another
    // conversation also makes the command fail, after the records have been printed.
    if (!damaged.isEmpty()) {
        throw CliError(kExitFailed, QStringLiteral("聊天记录文件已损坏，以上只有本次收到的消息：") +
                                        damaged.join(QStringLiteral("、")));
    }
    if (const std::optional<QString>& storage = model().storageError()) {
        throw CliError(kExitFailed,
                       *storage + QStringLiteral("：以上消息有的只在内存中，尚未存入本机记录"));
    }
}

QCoro::Task<void> Commands::download() {
    const QString name = _args.value(0).trimmed();
    bool numeric = false;
    // The position counts from 1 in the same list that history prints, so 1 means records[0]. The
    // flag catches text that is no number, and the comparison catches 0 and negative values.
    const qsizetype index = _args.value(1).toLongLong(&numeric);
    if (!numeric || index < 1) {
        throw CliError(kExitUsage, QStringLiteral("消息序号无效：%1").arg(_args.value(1)));
    }
    const QFileInfo target(_args.value(2));
    // A link counts as there even when it leads nowhere: writing would replace it.
    if (target.exists() || target.isSymLink()) {
        throw CliError(kExitUsage, QStringLiteral("文件已存在：%1").arg(_args.value(2)));
    }
    // Checked up front so that a mistyped directory is found before the password is asked for and
    // anything is downloaded.
    if (!target.absoluteDir().exists()) {
        throw CliError(kExitUsage, QStringLiteral("目录不存在：%1").arg(target.absolutePath()));
    }
    auto opening = _open();
    const WalletIdentity identity = co_await std::move(opening);
    const QList<MessageRecord> records = _conversation(name);
    if (index > records.size()) {
        throw CliError(kExitFailed, QStringLiteral("没有第 %1 条消息").arg(index));
    }
    // Refers into the local list, which is const and lives in the coroutine frame, so the
    // reference holds across the download.
    const MessageRecord& record = records[index - 1];
    if (!record.attachment) {
        throw CliError(kExitFailed, QStringLiteral("第 %1 条消息不是文件").arg(index));
    }
    HttpClient http;
    ChatAttachmentDownloader downloader(session().api().baseUrl(), http);
    QByteArray bytes;
    try {
        auto fetching =
            downloader.download(*record.attachment, identity.vornId(), identity.privateKey());
        bytes = co_await std::move(fetching);
    } catch (const AppError& error) {
        throw CliError(kExitFailed, error.message());
    }
    // The file may have appeared while the download ran: the last step never replaces it.
    bool created = false;
    try {
        // Mode 0600 lets only the owner read and write the file. A result of false means that a
        // file was there already; other failures arrive as an AppError.
        created = createFileAtomically(target.absoluteFilePath(), bytes, 0600);
    } catch (const AppError& error) {
        throw CliError(kExitFailed, error.message());
    }
    if (!created) {
        throw CliError(kExitFailed, QStringLiteral("文件已存在，未覆盖：%1").arg(_args.value(2)));
    }
    _console.print(
        Json{{"path", str(target.absoluteFilePath())}, {"size", bytes.size()}},
        QStringLiteral("已保存：%1（%2 字节）").arg(target.absoluteFilePath()).arg(bytes.size()));
}

// Without an argument it shows the current period, with one it stores the period first. Neither
// case loads or unlocks the wallet, so no password is needed.
QCoro::Task<void> Commands::retention() {
    if (!_args.isEmpty()) {
        bool numeric = false;
        const int days = _args.first().toInt(&numeric);
        // toInt returns 0 for text that is no number, and 0 is a valid period, so the flag is what
        // tells "0" from "abc".
        if (!numeric || (days != 0 && days != 3 && days != 7 && days != 30)) {
            throw CliError(kExitUsage, QStringLiteral("保留期限只能是 0、3、7 或 30 天"));
        }
        auto setting = model().setMessageRetention(days);
        co_await std::move(setting);
        // The view model keeps a period it could not store for this run only; here the run
        // ends now, so the stored value is what counts.
        std::optional<int> stored;
        // A failed read leaves stored empty, and an empty optional differs from any number, 0
        // included. An unreadable store therefore ends in the same error as a wrong value.
        try {
            stored = SettingsStore(session().supportDirectory()).read<RetentionSettings>().days;
        } catch (const AppError&) {
        }
        if (stored != days) {
            throw CliError(kExitFailed, QStringLiteral("保留期限保存失败"));
        }
    }
    // The stored period is read from the settings store when the view model is built.
    _console.print(Json{{"retention_days", model().messageRetentionDays()},
                        {"label", str(model().messageRetentionLabel())}},
                   model().messageRetentionLabel());
}

QCoro::Task<void> Commands::signOut() {
    auto loading = session().loadWallet();
    co_await std::move(loading);
    // The password proves this is the owner: the account is gone from here afterwards.
    auto unlocking = session().unlock(_secrets);
    // The identity is a local copy, because its id is still printed after the wallet has been
    // cleared. The node is not connected in this command.
    const WalletIdentity identity = co_await std::move(unlocking);
    WalletController& wallet = session().wallet();
    auto clearing = wallet.clear();
    co_await std::move(clearing);
    // Asking again after clear() is how a deletion that did not take effect is noticed.
    if (session().hasAccount()) {
        throw CliError(kExitFailed, QStringLiteral("退出登录失败：无法删除账号文件"));
    }
    _console.print(Json{{"account", str(identity.vornId())}, {"signed_out", true}},
                   QStringLiteral("已退出登录：") + identity.vornId());
}

// Both limits are inclusive and count the arguments after the command name. The synopsis is what
// the user sees when the count is wrong.
struct CommandEntry {
    QString synopsis;
    qsizetype minArguments;
    qsizetype maxArguments; // -1: no limit
    // Returns the task of a Commands method, which works on that object while it runs, so the
    // object must live until the task has finished.
    std::function<QCoro::Task<void>(Commands&)> run;
};

// Built on the first call and then kept unchanged for the rest of the program, which is why
// findCommand can hand out pointers into it. Some entries share a method: create and import differ
// by a flag, accept and reject by the decision text.
const QMap<QString, CommandEntry>& commandTable() {
    static const QMap<QString, CommandEntry> table{
        {"create",
         {"create", 0, 0,
          [](Commands& c) {
              return c.create(false);
          }}},
        {"import",
         {"import", 0, 0,
          [](Commands& c) {
              return c.create(true);
          }}},
        {"whoami",
         {"whoami", 0, 0,
          [](Commands& c) {
              return c.whoami();
          }}},
        {"contacts",
         {"contacts", 0, 0,
          [](Commands& c) {
              return c.contacts();
          }}},
        {"requests",
         {"requests", 0, 0,
          [](Commands& c) {
              return c.requests();
          }}},
        {"add-friend",
         {"add-friend <账号|@用户名>", 1, 1,
          [](Commands& c) {
              return c.addFriend();
          }}},
        {"accept",
         {"accept <申请ID>", 1, 1,
          [](Commands& c) {
              return c.resolveRequest(QStringLiteral("accept"));
          }}},
        {"reject",
         {"reject <申请ID>", 1, 1,
          [](Commands& c) {
              return c.resolveRequest(QStringLiteral("reject"));
          }}},
        {"send",
         {"send <账号> <文本>", 2, -1,
          [](Commands& c) {
              return c.send();
          }}},
        {"send-file",
         {"send-file <账号> <文件>", 2, 2,
          [](Commands& c) {
              return c.sendFile();
          }}},
        {"groups",
         {"groups", 0, 0,
          [](Commands& c) {
              return c.groups();
          }}},
        {"group-create",
         {"group-create <名称> <账号>...", 2, -1,
          [](Commands& c) {
              return c.groupCreate();
          }}},
        {"group-send",
         {"group-send <群ID> <文本>", 2, -1,
          [](Commands& c) {
              return c.groupSend();
          }}},
        {"listen",
         {"listen", 0, 0,
          [](Commands& c) {
              return c.listen();
          }}},
        {"history",
         {"history <账号|群ID>", 1, 1,
          [](Commands& c) {
              return c.history();
          }}},
        {"download",
         {"download <账号|群ID> <序号> <路径>", 3, 3,
          [](Commands& c) {
              return c.download();
          }}},
        {"retention",
         {"retention [0|3|7|30]", 0, 1,
          [](Commands& c) {
              return c.retention();
          }}},
        {"sign-out",
         {"sign-out", 0, 0,
          [](Commands& c) {
              return c.signOut();
          }}},
    };
    return table;
}

// Returns null for an unknown name, which checkUsage turns into the user's error.
const CommandEntry* findCommand(const QString& name) {
    const auto& table = commandTable();
    const auto it = table.constFind(name);
    return it == table.constEnd() ? nullptr : &*it;
}

} // namespace

void checkUsage(const Invocation& invocation) {
    const CommandEntry* entry = findCommand(invocation.command);
    if (!entry) {
        throw CliError(
            kExitUsage,
            QStringLiteral("未知命令：%1（tavelin-cli --help 查看用法）").arg(invocation.command));
    }
    const qsizetype count = invocation.arguments.size();
    // For example, send with one argument fails because 1 is below its minimum of 2, while send
    // with five passes because its maximum is -1. Retention with two arguments fails because 2 is
    // above 1.
    if (count < entry->minArguments || (entry->maxArguments >= 0 && count > entry->maxArguments)) {
        throw CliError(kExitUsage, usageOf(entry->synopsis));
    }
}

// Runs one command to its end and turns the outcome into an exit code. The invocation and the
// directory are taken by value and so live in the coroutine frame; the console and the secret
// input are references and must outlive the task.
QCoro::Task<int> runCommand(Invocation invocation, QString supportDirectory, Console& console,
                            SecretInput& secrets) {
    int exitCode = kExitDone;
    Commands commands(invocation, std::move(supportDirectory), console, secrets);
    try {
        checkUsage(invocation);
        // The lookup cannot give null here, because checkUsage has thrown for an unknown name just
        // before.
        auto running = findCommand(invocation.command)->run(commands);
        co_await std::move(running);
    } catch (const CliError& error) {
        // A CliError brings its own exit code, so it can tell wrong usage from failure. The two
        // handlers below use kExitFailed, and the last one prints a general text instead of the
        // exception's own.
        console.error(error.message());
        exitCode = error.exitCode();
    } catch (const AppError& error) {
        console.error(error.message());
        exitCode = kExitFailed;
    } catch (const std::exception&) {
        console.error(QStringLiteral("内部错误"));
        exitCode = kExitFailed;
    }
    // Closing has to wait until the handlers are done, since C++ allows no co_await inside a catch
    // block. It happens after success and after a caught failure alike, and is skipped when the
    // command never built a session.
    if (CliSession* session = commands.builtSession()) {
        auto closing = session->close();
        co_await std::move(closing);
    }
    co_return exitCode;
}

} // namespace tav::cli
