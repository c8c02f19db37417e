// The wallet record file in any of its forms, read the way the client reads it at start.

#include "core/async.hpp"
#include "data/wallet.hpp"
#include "data/wallet_key_store.hpp"
#include "fuzz_support.hpp"

#include <QCoroTask>

using namespace tav;

namespace {

class BytesStore : public WalletKeyStore {
public:
    explicit BytesStore(QString text) : _text(std::move(text)) {}
    QCoro::Task<std::optional<QString>> read() override { co_return _text; }
    QCoro::Task<void> write(QString text) override {
        _text = std::move(text);
        co_return;
    }
    QCoro::Task<void> remove() override {
        _text.reset();
        co_return;
    }
    QString location() const override { return QStringLiteral("memory"); }
    QCoro::Task<QString> setAside(QString) override { co_return QStringLiteral("memory-aside"); }

private:
    std::optional<QString> _text;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    WalletController wallet(std::make_shared<BytesStore>(fuzz::text(data, size)));
    // The store answers at once, so the whole read finishes inside this call.
    auto reading = wallet.initialize();
    (void)reading;
    return 0;
}
