/*
 * Turns image attachments into cropped pixmaps for painting, or into the failure text painted
 * instead. preview() answers at once from the pixmap cache or the failure table; otherwise it
 * marks the picture as loading and queues _load() on the event loop. _load() fetches the bytes,
 * has decodeCover() decode them on a pool thread, stores a pixmap or a text and emits changed(),
 * after which another preview() call finds the result. Pixmaps and running loads are keyed by
 * attachment and ratio, failures by attachment alone.
 */
#include "screens/chat/attachment_previews.hpp"

#include "core/errors.hpp"

#include "core/async.hpp"
#include "core/json_reader.hpp"

#include <QBuffer>
#include <QCoroFuture>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tav {

// Rethrows the stored exception to sort it by type. With no exception the bytes did arrive but
// gave no picture, so the general text is used even for an encrypted file.
QString pictureFailureText(std::exception_ptr failure, bool encrypted) {
    if (!failure) {
        return QStringLiteral("图片加载失败");
    }
    try {
        std::rethrow_exception(failure);
    } catch (const VornApiException& error) {
        // The node answered that it has no such file: no network fault.
        if (error.statusCode() == 404 || error.statusCode() == 410) {
            return QStringLiteral("图片已不在服务器上");
        }
        return QStringLiteral("图片下载失败，请检查网络");
    } catch (const NetworkError&) {
        return QStringLiteral("图片下载失败，请检查网络");
    } catch (const TimeoutError&) {
        return QStringLiteral("图片下载失败，请检查网络");
    } catch (const FormatError& error) {
        // The address itself was refused before any request.
        if (error.message() == QStringLiteral("文件地址无效")) {
            return QStringLiteral("图片地址无效");
        }
        // Past the address check, a format error on an encrypted file is put down to decryption; a
        // plain file has nothing to decrypt and gets the general text.
        return encrypted ? QStringLiteral("图片解密失败") : QStringLiteral("图片加载失败");
    } catch (...) {
        return encrypted ? QStringLiteral("图片解密失败") : QStringLiteral("图片加载失败");
    }
}

namespace {

QString ratioKey(const QString& key, qreal ratio) {
    return key + QStringLiteral("@") + QString::number(ratio, 'f', 2);
}

} // namespace

AttachmentPreviews::AttachmentPreviews(Fetch fetch, QSize box, qint64 budgetBytes, QObject* parent)
    : QObject(parent), _fetch(std::move(fetch)), _box(box) {
    // Costs are counted in KiB, so the default 48 MiB budget becomes 49152. The floor of 1 keeps a
    // very small budget from turning into zero.
    _pictures.setMaxCost(qsizetype(std::max<qint64>(1, budgetBytes / 1024)));
}

// The encryption data is part of the key, so one address with two different sets of it gets two
// separate entries.
QString AttachmentPreviews::keyOf(const ChatAttachment& attachment) {
    QString key = attachment.url();
    if (attachment.encryption()) {
        key += u'|' + QString::fromUtf8(json::dump(attachment.encryption()->toJson()));
    }
    return key;
}

// An estimate: each picture was charged in whole KiB, with a minimum of one.
qint64 AttachmentPreviews::cachedBytes() const {
    return qint64(_pictures.totalCost()) * 1024;
}

AttachmentPreviews::Preview AttachmentPreviews::preview(const ChatAttachment& attachment,
                                                        qreal ratio) {
    const QString key = keyOf(attachment);
    const QString cacheKey = ratioKey(key, ratio);
    Preview result;
    if (const QPixmap* picture = _pictures.object(cacheKey)) {
        result.state = State::ready;
        result.picture = *picture;
        return result;
    }
    // Looked up without the ratio, so a failed attachment is not fetched again when the window
    // moves to a screen with another ratio.
    if (const auto it = _failures.constFind(key); it != _failures.cend()) {
        result.state = State::failed;
        result.failure = it.value();
        return result;
    }
    if (!_loading.contains(cacheKey)) {
        // Marked before the load is queued, so repeated paints in the meantime do not start a
        // second one. _load() takes the mark away.
        _loading.insert(cacheKey);
        // Started from the event loop, never inside the paint that asked.
        QMetaObject::invokeMethod(
            this,
            [this, attachment, cacheKey, ratio] { detach(_load(attachment, cacheKey, ratio)); },
            Qt::QueuedConnection);
    }
    return result;
}

QImage AttachmentPreviews::decodeCover(const QByteArray& bytes, QSize pixels) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The reader gives the stored size, before orientation. A 4000×3000 picture with a quarter
    // turn is shown as 3000×4000, and the scale must be worked out on that.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        size.transpose();
    }
    if (size.isValid() && !size.isEmpty()) {
        // The smallest size that still covers the box; larger pictures are never read whole.
        const qreal scale =
            std::max(qreal(pixels.width()) / size.width(), qreal(pixels.height()) / size.height());
        // For 800×400 into 200×200 the scales are 0.25 and 0.5; the larger wins and the decoder is
        // asked for 400×200. Smaller pictures are read whole and enlarged below.
        if (scale < 1) {
            QSize scaled(int(std::ceil(size.width() * scale)),
                         int(std::ceil(size.height() * scale)));
            // The scaled size applies before the orientation, so it goes back to the stored axes.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
                scaled.transpose();
            }
            reader.setScaledSize(scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Brings the picture to cover the box exactly, then cuts out the middle: 400×200 for a 200×200
    // box is copied from x = 100, y = 0.
    if (image.size() != pixels) {
        image = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        image = image.copy((image.width() - pixels.width()) / 2,
                           (image.height() - pixels.height()) / 2, pixels.width(), pixels.height());
    }
    return image;
}

QCoro::Task<void> AttachmentPreviews::_load(ChatAttachment attachment, QString cacheKey,
                                            qreal ratio) {
    // This object can be deleted while the coroutine waits, so members are touched after a wait
    // only once this pointer has been tested.
    QPointer<AttachmentPreviews> self(this);
    const QString key = keyOf(attachment);
    const bool encrypted = attachment.encryption().has_value();
    QByteArray bytes;
    bool fetched = false;
    std::exception_ptr failure;
    try {
        auto fetching = _fetch(attachment);
        bytes = co_await std::move(fetching);
        fetched = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    QImage image;
    if (fetched) {
        const QSize pixels(int(std::round(_box.width() * ratio)),
                           int(std::round(_box.height() * ratio)));
        auto decoding = QtConcurrent::run(&AttachmentPreviews::decodeCover, bytes, pixels);
        image = co_await decoding;
        if (!self) {
            co_return;
        }
    }
    _loading.remove(cacheKey);
    // A null image means a failed fetch or undecodable bytes; `failure` is null in the second
    // case.
    if (image.isNull()) {
        _failures.insert(key, pictureFailureText(failure, encrypted));
    } else {
        auto* picture = new QPixmap(QPixmap::fromImage(std::move(image)));
        picture->setDevicePixelRatio(ratio);
        // A 360×270 picture of 32 bits takes 388800 bytes and costs 379. The minimum of 1 keeps
        // tiny pictures from being free.
        const qint64 cost = std::max<qint64>(1, qint64(picture->width()) * picture->height() *
                                                    picture->depth() / 8 / 1024);
        // The cache takes ownership and may delete the picture during this call, so the pointer
        // must not be used afterwards.
        _pictures.insert(cacheKey, picture, qsizetype(cost));
    }
    emit changed(key);
}

} // namespace tav
