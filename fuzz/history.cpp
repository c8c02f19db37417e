// A local history record: the sealed file is opened, and its plain text read as each kind of
// record the client stores; the conversation records also from their raw bytes, as they load.

#include "data/local_history_crypto.hpp"
#include "features/home/home_history_records.hpp"
#include "fuzz_support.hpp"

using namespace tav;

namespace {

const QString kKey = QStringLiteral("%1").arg(5, 64, 10, QChar(u'0'));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString body = fuzz::text(data, size);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    fuzz::tolerateAppErrors(
        [&] { (void)openLocalHistoryUtf8(kKey, QStringLiteral("direct"), bytes); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeDirectHistoryUtf8(bytes); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeGroupHistoryUtf8(bytes); });
    fuzz::tolerateAppErrors([&] { (void)openLocalHistory(kKey, QStringLiteral("direct"), body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeDirectHistory(body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeGroupHistory(body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeSupportHistory(body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeUnreadRecord(body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeFriendActivityRecord(body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeVisitorKeys(body); });
    fuzz::tolerateAppErrors([&] { (void)history::decodeChatStateRecord(body); });
    return 0;
}
