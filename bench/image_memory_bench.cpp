// Resident memory while 200 pictures are looked at: each is a sealed attachment on the
// development node, opened through the account's download cache, turned into a preview the
// way the message list does, and shown page after page in the picture viewer. Reported: the
// rise of the resident set over the run, its peak rise, and as "ratio" the peak rise over
// what the decoded pictures alone would take if all were kept (the bare cost of holding
// them); the caches' budgets bound it.

#include "data/chat_attachment_downloader.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "screens/chat/chat_file_actions.hpp"
#include "screens/chat/chat_image_viewer.hpp"
#include "support/async_test.hpp"
#include "support/devnode_fixture.hpp"
#include "support/memory_secure_store.hpp"
#include "support/widget_wait.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kPictures = 200;
// One decoded picture at 4 bytes per pixel takes 7 680 000 bytes, about 7.3 MiB.
constexpr QSize kPictureSize(1600, 1200);

long rssKib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // What follows the label is padding, the number and a unit. Trimming and splitting at
            // the space leaves the number, in KiB.
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

QByteArray pngBytes(int n) {
    QImage image(kPictureSize, QImage::Format_RGB32);
    // The hue spreads the pictures over the colour circle: picture 1 gets 1, picture 2 gets 3 and
    // picture 199 gets 358, below the limit of 360. No two files therefore have the same content.
    image.fill(QColor::fromHsv(n * 360 / kPictures, 200, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

tav::WalletIdentity numbered(int n) {
    // Zero padding to 64 digits turns 11 into a fixed, repeatable key.
    return tav::_identityFromPrivateKey(QStringLiteral("%1").arg(n, 64, 10, QChar(u'0')));
}

// One signed-in account with its own files, key store and client. The model is given references to
// the members above it, so it is declared last and destroyed first.
struct Person {
    explicit Person(const QString& node, int n) : identity(numbered(n)), api(node) {
        model =
            std::make_unique<tav::HomeViewModel>(api, keychain, tav::Clock::system(), files.path());
        model->setAlertSound([] {});
        tav::test::waitTask(model->connectWallet(identity));
    }
    tav::WalletIdentity identity;
    QTemporaryDir files;
    tav::test::MemorySecureStore keychain;
    tav::VornApiClient api;
    std::unique_ptr<tav::HomeViewModel> model;
};

void BM_TwoHundredPicturesResidentMemory(benchmark::State& state) {
    tav::test::DevnodeProcess node;
    Person alice(node.baseUrl(), 11);
    Person bob(node.baseUrl(), 12);
    tav::test::waitTask(bob.model->addFriend(alice.identity.vornId()));
    // Alice refreshes her contacts after Bob has added her and before she sends him anything.
    tav::test::waitTask(alice.model->refreshContacts());
    QTemporaryDir files;
    for (int i = 0; i < kPictures; ++i) {
        const QString path = files.filePath(QStringLiteral("p%1.png").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(pngBytes(i));
        // Closing flushes the picture to disk before the model is given its path.
        file.close();
        tav::test::waitTask(alice.model->sendDirectAttachment(
            bob.identity.vornId(), QStringLiteral("p%1.png").arg(i), path));
    }
    QList<tav::ChatAttachment> pictures;
    tav::test::waitUntil([&] {
        tav::test::waitTask(bob.model->refreshDirectMessages());
        // Each poll rebuilds the list from all visible messages, so without the clear the pictures
        // found earlier would be counted twice. Entries that do not parse as attachments are
        // passed over.
        pictures.clear();
        for (const tav::ChatEntry& entry :
             bob.model->visibleDirectMessages(alice.identity.vornId())) {
            if (const auto attachment = tav::ChatAttachment::tryParse(entry.text())) {
                pictures.append(*attachment);
            }
        }
        return pictures.size() == kPictures;
    });
    // The ratio assumes the full set of pictures, so a smaller number ends the benchmark with an
    // error.
    if (pictures.size() != kPictures) {
        state.SkipWithError("the pictures did not arrive");
        return;
    }

    long rise = 0;
    long peakRise = 0;
    for (auto _ : state) {
        // The baseline is read after the accounts, the uploads and the message list are in place,
        // so their memory is not counted in the rise.
        const long before = rssKib();
        long peak = before;
        {
            // The previews and the viewer live in this inner block, so they are gone before the
            // final reading below.
            tav::HomeViewModel& model = *bob.model;
            tav::AttachmentPreviews previews(
                [&model](tav::ChatAttachment attachment) {
                    return tav::downloadChatFileBytes(std::move(attachment), model);
                },
                QSize(220, 165));
            for (const tav::ChatAttachment& picture : pictures) {
                previews.preview(picture, 1.0);
                // Waiting for each preview keeps the loads from overlapping, so the peak reflects
                // what is retained and not many downloads at once.
                tav::test::waitUntil([&] { return previews.loadingCount() == 0; });
                // The peak is the highest of the readings taken between pictures. A brief spike
                // during decoding can fall between two of them.
                peak = std::max(peak, rssKib());
            }
            tav::ChatImageViewerScreen viewer(pictures, 0, model, {});
            viewer.resize(960, 680);
            viewer.show();
            for (int i = 0; i < kPictures; ++i) {
                // The viewer opens on picture 0, so 199 page turns show all 200.
                if (i > 0) {
                    viewer.page(1);
                }
                // The wait ends once the image leaves the loading state, whatever state follows.
                tav::test::waitUntil([&] {
                    return viewer.currentImage()->state() !=
                           tav::ChatAttachmentImage::State::loading;
                });
                // Pending events, painting among them, are handled before memory is read.
                QCoreApplication::processEvents();
                peak = std::max(peak, rssKib());
            }
        }
        QCoreApplication::processEvents();
        // This is what remains after the previews and the viewer are destroyed, including whatever
        // Bob's model still caches.
        rise = rssKib() - before;
        peakRise = std::max(peakRise, peak - before);
    }
    // Starting with a double keeps the product out of int range limits: 200 pictures come to 1 536
    // 000 000 bytes, and 300 would exceed a 32-bit int. The result is 1 500 000 KiB, about 1465
    // MiB.
    const double allDecodedKib =
        double(kPictures) * kPictureSize.width() * kPictureSize.height() * 4 / 1024;
    state.counters["pictures"] = kPictures;
    state.counters["peak_rise_mib"] = double(peakRise) / 1024;
    state.counters["rise_after_mib"] = double(rise) / 1024;
    state.counters["all_decoded_mib"] = allDecodedKib / 1024;
    // The budgets are in bytes and are summed over the three caches: downloads, previews and the
    // viewer's decoded pictures.
    state.counters["budgets_mib"] = double(tav::ChatAttachmentDownloader::kDefaultCacheBudget +
                                           tav::AttachmentPreviews::kDefaultBudgetBytes +
                                           tav::ChatImageViewerScreen::kDecodedBudgetBytes) /
                                    (1024 * 1024);
    // Both figures are in KiB. A peak rise of 150 MiB would give about 0.10.
    state.counters["ratio"] = double(peakRise) / allDecodedKib;
}
// A single pass is run because a second would start with a warm download cache and a process that
// has already grown, which would make its rise look smaller.
BENCHMARK(BM_TwoHundredPicturesResidentMemory)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
