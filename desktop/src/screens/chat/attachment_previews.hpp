#pragma once

// The pictures of image attachments as the message list shows them: fetched on first need,
// decoded and cropped away from the GUI thread, and kept in a bounded cache.

#include "data/models.hpp"

#include <QCache>
#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <exception>
#include <functional>

namespace tav {

// What a picture that did not come says: that it could not be fetched (the network or the
// node), that it could not be decrypted, or that it is no picture. `failure` is what the
// fetch threw, null when the bytes came.
QString pictureFailureText(std::exception_ptr failure, bool encrypted);

class AttachmentPreviews : public QObject {
    Q_OBJECT
public:
    // Gives the bytes of an attachment; failures are thrown.
    using Fetch = std::function<QCoro::Task<QByteArray>(ChatAttachment)>;

    static constexpr qint64 kDefaultBudgetBytes = qint64(48) << 20;

    // Pictures are cropped to fill `box` (logical pixels).
    AttachmentPreviews(Fetch fetch, QSize box, qint64 budgetBytes = kDefaultBudgetBytes,
                       QObject* parent = nullptr);

    enum class State { loading, ready, failed };
    struct Preview {
        State state = State::loading;
        QPixmap picture; // ready: `box` × ratio, with that device pixel ratio
        QString failure; // failed: the text shown in the picture's place
    };

    // The picture of `attachment` at `ratio`; starts loading it when it is neither cached,
    // loading nor failed. A failure stays until this object goes (a new conversation pane
    // asks again).
    Preview preview(const ChatAttachment& attachment, qreal ratio);
    static QString keyOf(const ChatAttachment& attachment);

    qint64 cachedBytes() const;
    int loadingCount() const { return int(_loading.size()); }

    // `bytes` decoded (orientation applied) and cropped to fill `pixels`; null when they are
    // no picture. Reads only as many pixels as the box needs. Safe on any thread.
    static QImage decodeCover(const QByteArray& bytes, QSize pixels);

signals:
    // The preview of the attachment with this key is ready or failed.
    void changed(const QString& key);

private:
    QCoro::Task<void> _load(ChatAttachment attachment, QString cacheKey, qreal ratio);

    Fetch _fetch;
    QSize _box;
    QCache<QString, QPixmap> _pictures; // cost in KiB
    QHash<QString, QString> _failures;
    QSet<QString> _loading;
};

} // namespace tav
