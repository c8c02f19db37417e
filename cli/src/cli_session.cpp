#include "cli_session.hpp"

#include "cli_console.hpp"
#include "core/errors.hpp"
#include "data/desktop_wallet_key_store.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/atomic_file.hpp"
#include "platform/instance_lock.hpp"
#include "platform/secure_store.hpp"
#include "platform/settings_store.hpp"

#include <QFileInfo>

namespace tav::cli {

namespace {

// Where earlier builds kept the retention period ("settings/cli.json", a file of texts): read
// once, when the settings store holds no period yet. Nothing is written here any more.
class EarlierCliSettings : public SecureStore {
public:
    explicit EarlierCliSettings(const QString& supportDirectory) : _store(supportDirectory) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_return _store.readText(QStringLiteral("cli.json"), key);
    }
    QCoro::Task<void> write(QString, QString) override {
        throw FileSystemError(QStringLiteral("设置已移到 ") + _store.directory());
        co_return;
    }

private:
    SettingsStore _store;
};

// How long closing waits for a mailbox read that is under way.
constexpr int kRefreshDrainLimitMs = 15000;

} // namespace

CliSession::CliSession(const Invocation& invocation, const QString& supportDirectory)
    : _supportDirectory(supportDirectory), _lock(std::make_unique<InstanceLock>(supportDirectory)) {
    // One process per support directory: a second one would race the first over the wallet
    // and history files.
    const bool existed = QFileInfo::exists(supportDirectory);
    if (!_lock->tryLock()) {
        throw CliError(kExitFailed, _lock->failureMessage());
    }
    if (!existed) {
        setPosixMode(supportDirectory, 0700);
    }
    try {
        _api = invocation.nodeUrl.isEmpty() ? std::make_unique<VornApiClient>()
                                            : std::make_unique<VornApiClient>(invocation.nodeUrl);
    } catch (const AppError& error) {
        throw CliError(kExitUsage, QStringLiteral("节点地址无效：") + error.message());
    }
    _settings = std::make_unique<EarlierCliSettings>(supportDirectory);
    _model = std::make_unique<HomeViewModel>(*_api, *_settings, Clock::system(), supportDirectory);
    // No desktop here: an incoming message is printed by `listen`, not announced.
    _model->setAlertSound([] {});
    _model->startLocalRetentionScheduler();
    _wallet = std::make_unique<WalletController>(
        std::make_shared<DesktopWalletKeyStore>(supportDirectory));
}

CliSession::~CliSession() {
    _model->dispose();
    _api->close();
}

QCoro::Task<void> CliSession::loadWallet() {
    auto reading = _wallet->initialize();
    co_await std::move(reading);
}

bool CliSession::hasAccount() const {
    return _wallet->identity().has_value() || _wallet->vault().has_value();
}

QCoro::Task<WalletIdentity> CliSession::unlock(SecretInput& secrets) {
    if (!hasAccount()) {
        if (const std::optional<UnusableRecord>& unusable = _wallet->unusableRecord()) {
            throw CliError(kExitFailed, unusable->message());
        }
        throw CliError(kExitFailed, QStringLiteral("本机还没有账号，请先运行 create 或 import"));
    }
    if (!_wallet->locked() && _wallet->identity()) {
        co_return *_wallet->identity();
    }
    const QString password = secrets.readPassword();
    auto opening = _wallet->unlock(password);
    const bool opened = co_await std::move(opening);
    if (!opened || !_wallet->identity()) {
        throw CliError(kExitFailed, QStringLiteral("安全密码验证失败"));
    }
    co_return *_wallet->identity();
}

QCoro::Task<bool> CliSession::connect(WalletIdentity identity, bool required) {
    auto connecting = _model->connectWallet(identity);
    co_await std::move(connecting);
    if (_model->isRegistered()) {
        co_return true;
    }
    if (required) {
        throw CliError(kExitFailed, connectFailure());
    }
    co_return false;
}

QString CliSession::connectFailure() const {
    const QString reason = _model->errorMessage().value_or(QString()).trimmed();
    return reason.isEmpty() ? QStringLiteral("无法连接节点")
                            : QStringLiteral("无法连接节点：") + reason;
}

QCoro::Task<void> CliSession::close() {
    _model->dispose();
    // A mailbox read that took items in stores them before the process ends.
    auto settling = _model->settle(kRefreshDrainLimitMs);
    co_await std::move(settling);
}

} // namespace tav::cli
