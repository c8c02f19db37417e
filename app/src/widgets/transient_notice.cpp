/*
 * Keeps one reusable notice label per top-level window, created on first use as a child of that
 * window and found again by its object name. Showing a text resizes, places and raises the label
 * and restarts its hide timer. When the timer ends the label is only hidden, so the next notice
 * uses it again.
 */
#include "widgets/transient_notice.hpp"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace tav {

namespace {

// Also the lookup key: `noticeOf` casts a child with this name to NoticeLabel without checking its
// type, so no other child of a window may use it.
const QString kNoticeName = QStringLiteral("transient-notice");

// Keeps the notice at the bottom centre of its window while the window resizes.
class NoticeLabel : public QLabel {
public:
    explicit NoticeLabel(QWidget* window) : QLabel(window) {
        setObjectName(kNoticeName);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        window->installEventFilter(this);
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] { hide(); });
    }

    void present(const QString& text, int durationMs) {
        setText(text);
        // Applies the style sheet's font and padding before the text is measured.
        ensurePolished();
        // A word-wrapped label sizes itself narrow: take the text's own width, up to the
        // window's, and wrap only beyond that.
        const int limit = qMax(200, parentWidget()->width() - 80);
        // In an 800 wide window the limit is 720: a text needing 300 gets 300, one needing 900
        // gets 720 and wraps.
        setWordWrap(false);
        const int natural = sizeHint().width();
        setWordWrap(true);
        const int width = qMin(natural, limit);
        setMaximumWidth(limit);
        resize(width, heightForWidth(width));
        place();
        show();
        raise();
        // Starting a running timer restarts it, so a replacement notice gets its full duration.
        _timer.start(durationMs);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            place();
        }
        return false;
    }

private:
    void place() {
        const QWidget* window = parentWidget();
        move((window->width() - width()) / 2, window->height() - height() - 32);
    }

    QTimer _timer;
};

NoticeLabel* noticeOf(QWidget* anchor, bool create) {
    if (!anchor) {
        return nullptr;
    }
    QWidget* window = anchor->window();
    for (QObject* child : window->children()) {
        if (child->objectName() == kNoticeName) {
            return static_cast<NoticeLabel*>(child);
        }
    }
    return create ? new NoticeLabel(window) : nullptr;
}

} // namespace

void showTransientNotice(QWidget* anchor, const QString& text, int durationMs) {
    if (auto* notice = noticeOf(anchor, true)) {
        notice->present(text, durationMs);
    }
}

QString currentTransientNotice(QWidget* anchor) {
    auto* notice = noticeOf(anchor, false);
    // Tests the label's own hidden state, so a notice still counts when its window is not on
    // screen.
    return notice && !notice->isHidden() ? notice->text() : QString();
}

} // namespace tav
