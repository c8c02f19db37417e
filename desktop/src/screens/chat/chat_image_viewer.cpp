/*
 * Shows pictures from a conversation, either as a paged viewer or alone in a dialog. A picture
 * widget starts fetching its bytes when constructed, decodes them on a worker thread and then
 * paints them through a scale and a translation. The viewer creates these widgets on demand,
 * deletes distant ones when the decoded pictures exceed a memory budget, and lets the zoom state
 * decide whether a drag pans or turns the page. Save, copy and forward run as coroutines, one at a
 * time, under a busy layer. After each suspension a QPointer tells whether the widget still
 * exists.
 */
#include "screens/chat/chat_image_viewer.hpp"

#include "core/async.hpp"
#include "core/theme.hpp"
#include "features/home/home_view_model.hpp"
#include "navigation/page_header.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"

#include <QBuffer>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace tav {

namespace {

// At 1 the picture is fitted to the widget, so zooming out stops at the whole picture.
constexpr qreal kMinScale = 1.0;
constexpr qreal kMaxScale = 5.0;
constexpr qreal kDoubleTapScale = 2.5;
constexpr int kSpinnerMs = 80;
// Horizontal pixels between press and release from which a drag counts as a swipe.
constexpr int kSwipeDistance = 60;
constexpr int kHintBottomGap = 20;
// Pictures are held at most this many pixels on their longer side.
constexpr int kViewerMaxSide = 4096;

// The whole picture, orientation applied, never larger than the viewer can use.
QImage decodeForViewer(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Applies the orientation stored in the file, so photos taken sideways come out upright.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The size comes from the reader without decoding the pixels, and the scaled size has to be
    // set before read(). 8000 by 6000 becomes 4096 by 3072. The limit is square, so it holds as
    // well when the orientation swaps width and height afterwards. A format that reports no size
    // is read at full size.
    if (size.isValid() && std::max(size.width(), size.height()) > kViewerMaxSide) {
        reader.setScaledSize(size.scaled(kViewerMaxSide, kViewerMaxSide, Qt::KeepAspectRatio));
    }
    return reader.read();
}

// Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
// therefore starts at the top for step 0 and moves 30 degrees clockwise with each step: step 3
// starts at 0 degrees, three o'clock. Twelve steps make a turn, which at kSpinnerMs takes 960 ms.
// `step` may grow without being wrapped by the caller.
void paintSpinner(QPainter& painter, const QPointF& center, qreal radius, int step,
                  const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = color;
    track.setAlphaF(0.25);
    const QRectF ring(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, (90 - step * 30) * 16, -100 * 16);
    painter.restore();
}

// The translucent layer over the viewer while one of its actions runs.
class BusyLayer : public QWidget {
public:
    explicit BusyLayer(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("chat-image-viewer-busy"));
        _timer = new QTimer(this);
        _timer->setInterval(kSpinnerMs);
        connect(_timer, &QTimer::timeout, this, [this] {
            ++_step;
            update();
        });
    }

protected:
    // Tying the timer to visibility means a hidden layer causes no wakeups; showing and hiding it
    // is all the viewer has to do.
    void showEvent(QShowEvent*) override { _timer->start(); }
    void hideEvent(QHideEvent*) override { _timer->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 110));
        paintSpinner(painter, QRectF(rect()).center(), 16, _step, Qt::white);
    }

private:
    QTimer* _timer = nullptr;
    int _step = 0;
};

} // namespace

// ---- One picture ----

ChatAttachmentImage::ChatAttachmentImage(ChatAttachment attachment, HomeViewModel& viewModel,
                                         QWidget* parent)
    : QWidget(parent), _attachment(std::move(attachment)), _viewModel(viewModel) {
    setObjectName(QStringLiteral("chat-attachment-image"));
    setAccessibleName(_attachment.name());
    setMinimumSize(120, 90);
    setAttribute(Qt::WA_AcceptTouchEvents);
    _spinner = new QTimer(this);
    _spinner->setInterval(kSpinnerMs);
    connect(_spinner, &QTimer::timeout, this, [this] {
        ++_spinStep;
        update();
    });
    _spinner->start();
    // Loading begins with construction, so creating the widget is what triggers the download. The
    // coroutine is detached and may outlive the widget.
    detach(_load());
}

// Fetches, decodes and then settles the state once, as ready or failed. `_viewModel` is held by
// reference and has to outlive the widget.
QCoro::Task<void> ChatAttachmentImage::_load() {
    QPointer<ChatAttachmentImage> self(this);
    const bool encrypted = _attachment.encryption().has_value();
    QByteArray bytes;
    bool fetched = false;
    std::exception_ptr failure;
    try {
        auto fetching = downloadChatFileBytes(_attachment, _viewModel);
        bytes = co_await std::move(fetching);
        fetched = true;
    } catch (...) {
        // Kept instead of handled here, because the widget may be gone by now; the text is chosen
        // only after the check below.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    QImage image;
    if (fetched) {
        // Decoding a large picture would freeze the interface, so it runs in the thread pool. The
        // task holds its own reference to the bytes and uses nothing of the widget, which may be
        // deleted meanwhile.
        auto decoding = QtConcurrent::run(&decodeForViewer, bytes);
        image = co_await decoding;
        if (!self) {
            co_return;
        }
    }
    _spinner->stop();
    // Covers both ways to fail. After a failed fetch `failure` is set; when the bytes arrived but
    // are no readable picture it is null, and pictureFailureText() gets the null pointer.
    if (image.isNull()) {
        _state = State::failed;
        _failure = pictureFailureText(failure, encrypted);
    } else {
        _state = State::ready;
        _image = std::move(image);
    }
    update();
    // Sent after a failure too, and as the last step: a directly connected slot may delete this
    // widget, so no member may be used after it.
    emit loaded();
}

// The picture's rectangle at scale 1, centred; painting applies the zoom on top. A picture of 1600
// by 900 in a widget of 800 by 600 gives 800 by 450 at (0, 75). Pictures smaller than the widget
// are enlarged to fit.
QRectF ChatAttachmentImage::_fitted() const {
    if (_image.isNull()) {
        return {};
    }
    const QSizeF size = QSizeF(_image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

// The one place where scale and translation change, so the limits and the signal hold for wheel,
// pinch, drag and double click alike. A content point p is drawn at p * scale + translation.
void ChatAttachmentImage::_setTransform(qreal scale, QPointF translation) {
    scale = std::clamp(scale, kMinScale, kMaxScale);
    // The tolerance absorbs rounding after repeated zoom steps; back at the fitted size, the
    // picture must sit centred again.
    if (scale <= kMinScale + 1e-6) {
        translation = {};
    } else {
        // The zoomed picture keeps covering the widget: no empty band opens at an edge.
        const qreal minX = width() * (1 - scale);
        const qreal minY = height() * (1 - scale);
        translation.setX(std::clamp(translation.x(), minX, 0.0));
        translation.setY(std::clamp(translation.y(), minY, 0.0));
    }
    _scale = scale;
    _translation = translation;
    update();
    // Compared with the last reported answer, so a drag or a further zoom step that leaves
    // isZoomed() as it was emits nothing. The new scale has to be stored before this point.
    if (isZoomed() != _reportedZoomed) {
        _reportedZoomed = isZoomed();
        emit zoomedChanged(_reportedZoomed);
    }
}

void ChatAttachmentImage::resetZoom() {
    _setTransform(1, {});
}

void ChatAttachmentImage::zoomAt(qreal scale, const QPointF& at) {
    // Clamped before the translation is worked out, although _setTransform() clamps again. At the
    // maximum of 5, a further wheel step would otherwise combine a translation meant for scale 6
    // with scale 5, and the picture would drift.
    const qreal next = std::clamp(scale, kMinScale, kMaxScale);
    // The content point under `at` stays under it.
    const QPointF content = (at - _translation) / _scale;
    // From scale 1 without translation, zooming to 2 at (100, 50) gives the translation (-100,
    // -50): the point is drawn at 200 - 100 and 100 - 50, where it was.
    _setTransform(next, at - content * next);
}

void ChatAttachmentImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    switch (_state) {
    case State::loading:
        paintSpinner(painter, QRectF(rect()).center(), 12, _spinStep, QColor(0xCF, 0xD8, 0xD4));
        break;
    case State::failed:
        painter.setPen(QColor(0xCF, 0xD8, 0xD4));
        painter.drawText(rect(), Qt::AlignCenter, _failure);
        break;
    case State::ready:
        // Translating first keeps `_translation` in widget pixels, as the drag and the clamping
        // assume. In the other order it would be multiplied by the scale.
        painter.translate(_translation);
        painter.scale(_scale, _scale);
        painter.drawImage(_fitted(), _image);
        break;
    }
}

void ChatAttachmentImage::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (isZoomed()) {
        resetZoom();
    } else {
        // Translate by -1.5 times the tapped point, then scale 2.5: that point stays put.
        const QPointF at = event->position();
        // For a tap at x = 200 the translation is -300, and 200 * 2.5 - 300 is 200 again. A point
        // inside the widget never runs into the clamping: its translation lies between -1.5 times
        // the width and 0, exactly the range allowed at 2.5.
        _setTransform(kDoubleTapScale, -(kDoubleTapScale - 1) * at);
    }
    event->accept();
}

// Only a zoomed picture can be dragged. The viewer's event filter sees the press before this
// handler and applies the same distinction, so one press never both pans and swipes.
void ChatAttachmentImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isZoomed()) {
        _dragging = true;
        _dragFrom = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    // Not zoomed: the press belongs to the pager (a swipe).
    event->ignore();
}

void ChatAttachmentImage::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    _setTransform(_scale, _translation + QPointF(at - _dragFrom));
    // Moved along with every event, so only the latest step is added. A pull beyond the edge is
    // cut off by the clamping and not remembered; the picture follows at once when the pointer
    // turns back.
    _dragFrom = at;
    event->accept();
}

void ChatAttachmentImage::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragging) {
        event->ignore();
        return;
    }
    _dragging = false;
    unsetCursor();
    event->accept();
}

void ChatAttachmentImage::wheelEvent(QWheelEvent* event) {
    if (_state != State::ready) {
        event->ignore();
        return;
    }
    // Qt reports 120 units for one notch of an ordinary wheel; touchpads send fractions of that. A
    // purely horizontal scroll gives 0 and is passed on.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    // The power makes steps multiply: one notch forward is 1.2 times, one back undoes it, and two
    // halves equal a whole. Nine notches go from the fitted size to the maximum.
    zoomAt(_scale * std::pow(1.2, steps), event->position());
    event->accept();
}

// Trackpad pinches have no handler of their own in QWidget, so they are picked out here.
bool ChatAttachmentImage::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && _state == State::ready) {
            // The gesture's value is the change since the previous event, not a total: 0.1
            // enlarges the current scale by a tenth. The position is global and has to be mapped
            // to the widget for zoomAt().
            zoomAt(_scale * (1 + gesture->value()), mapFromGlobal(gesture->globalPosition()));
            return true;
        }
    }
    return QWidget::event(event);
}

void ChatAttachmentImage::hideEvent(QHideEvent* event) {
    _spinner->stop();
    QWidget::hideEvent(event);
}

// ---- The viewer ----

ChatImageViewerScreen::ChatImageViewerScreen(QList<ChatAttachment> images, int startIndex,
                                             HomeViewModel& viewModel, ChatFileServices services,
                                             QWidget* parent)
    : QWidget(parent), _images(std::move(images)), _viewModel(viewModel),
      _services(std::move(services)) {
    const VornTheme& theme = VornTheme::current();
    setObjectName(QStringLiteral("chat-image-viewer"));
    setAccessibleName(QStringLiteral("查看图片"));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("#chat-image-viewer { background: black; }"
                                 "#chat-image-viewer-bar { background: %2;"
                                 " border-bottom: 1px solid %1; }"
                                 "#chat-image-viewer-hint { background: rgba(255, 255, 255, 40);"
                                 " color: white; border-radius: 14px; padding: 5px 14px; }"
                                 "QToolButton#chat-image-previous, QToolButton#chat-image-next {"
                                 " background: rgba(255, 255, 255, 30); border-radius: 20px; }"
                                 "QToolButton#chat-image-previous:disabled,"
                                 " QToolButton#chat-image-next:disabled {"
                                 " background: rgba(255, 255, 255, 10); }")
                      .arg(theme.cardBorder.name(), theme.surface.name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("chat-image-viewer-bar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(52);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 0, 14, 0);
    row->setSpacing(8);
    _title = plainLabel();
    _title->setObjectName(QStringLiteral("chat-image-viewer-title"));
    _title->setProperty("role", "title");
    row->addWidget(_title, 1);
    setPageHeader(this, row);
    const auto action = [&](const QString& name, const QString& icon, const QString& text) {
        auto* button = new QPushButton(tintedIcon(icon, theme.titleForeground, 18), text);
        button->setObjectName(name);
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        return button;
    };
    _save = action(QStringLiteral("chat-image-viewer-save"),
                   QStringLiteral(":/assets/icons/download.svg"), QStringLiteral("保存图片"));
    _copy = action(QStringLiteral("chat-image-viewer-copy"),
                   QStringLiteral(":/assets/icons/copy.svg"), QStringLiteral("复制图片"));
    _forward = action(QStringLiteral("chat-image-viewer-forward"),
                      QStringLiteral(":/assets/icons/arrow_forward.svg"), QStringLiteral("转发"));
    // The numbers are the actions _run() tells apart: 0 saves, 1 copies, 2 forwards.
    connect(_save, &QPushButton::clicked, this, [this] { detach(_run(0)); });
    connect(_copy, &QPushButton::clicked, this, [this] { detach(_run(1)); });
    connect(_forward, &QPushButton::clicked, this, [this] { detach(_run(2)); });
    column->addWidget(bar);

    _stack = new QStackedWidget;
    _stack->setObjectName(QStringLiteral("chat-image-viewer-pages"));
    for (qsizetype i = 0; i < _images.size(); ++i) {
        // Pages are made when first shown: only visited pictures are fetched.
        auto* slot = new QWidget;
        slot->setLayout(new QVBoxLayout);
        slot->layout()->setContentsMargins(0, 0, 0, 0);
        _stack->addWidget(slot);
        // One empty slot per picture keeps `_images`, `_pages` and the stack on the same index. A
        // null entry means that the picture was not visited yet or was dropped to save memory.
        _pages.append(nullptr);
    }
    column->addWidget(_stack, 1);

    const auto arrow = [this](const QString& name, const QString& icon, const QString& label) {
        // A child of the viewer outside any layout, so that it floats over the picture;
        // resizeEvent() places it.
        auto* button = new QToolButton(this);
        button->setObjectName(name);
        button->setAccessibleName(label);
        button->setToolTip(label);
        button->setIcon(tintedIcon(icon, Qt::white, 22));
        button->setIconSize(QSize(22, 22));
        button->setFixedSize(40, 40);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    _previous = arrow(QStringLiteral("chat-image-previous"),
                      QStringLiteral(":/assets/icons/arrow_back.svg"), QStringLiteral("上一张"));
    _next = arrow(QStringLiteral("chat-image-next"),
                  QStringLiteral(":/assets/icons/arrow_forward.svg"), QStringLiteral("下一张"));
    connect(_previous, &QToolButton::clicked, this, [this] { page(-1); });
    connect(_next, &QToolButton::clicked, this, [this] { page(1); });
    _hint = plainLabel(QStringLiteral("左右滑动查看图片"), this);
    _hint->setObjectName(QStringLiteral("chat-image-viewer-hint"));
    _hint->adjustSize();
    _busyLayer = new BusyLayer(this);
    _busyLayer->hide();

    const bool several = _images.size() > 1;
    _previous->setVisible(several);
    _next->setVisible(several);
    _hint->setVisible(several);
    // Comes last because it refreshes the title and the buttons, which must exist by then. A start
    // of 7 among three pictures becomes 2; for an empty list the result is 0, which _show()
    // rejects.
    _show(std::clamp(startIndex, 0, std::max(0, int(_images.size()) - 1)));
}

QString ChatImageViewerScreen::title() const {
    if (_images.size() <= 1) {
        return QStringLiteral("查看图片");
    }
    return QStringLiteral("%1 / %2").arg(_index + 1).arg(_images.size());
}

ChatAttachmentImage* ChatImageViewerScreen::currentImage() const {
    return _index >= 0 && _index < _pages.size() ? _pages[_index].data() : nullptr;
}

// A zoomed picture uses drags for panning, so paging waits until it is back at its fitted size. A
// slot without a widget does not block paging.
bool ChatImageViewerScreen::pagingEnabled() const {
    const ChatAttachmentImage* image = currentImage();
    return !(image && image->isZoomed());
}

// There is no wrapping: a step beyond either end, or while zoomed, returns false and changes
// nothing.
bool ChatImageViewerScreen::page(int step) {
    const int target = _index + step;
    if (!pagingEnabled() || step == 0 || target < 0 || target >= _images.size()) {
        return false;
    }
    _show(target);
    return true;
}

void ChatImageViewerScreen::_show(int index) {
    if (index < 0 || index >= _images.size()) {
        return;
    }
    // Has to precede the change of `_index`, through which currentImage() finds the page being
    // left. Coming back to a picture therefore shows it fitted.
    if (ChatAttachmentImage* old = currentImage()) {
        old->resetZoom();
    }
    _index = index;
    // Also true for a page dropped by _keepWithinBudget(); its widget is made again and loads the
    // picture anew.
    if (!_pages[index]) {
        auto* image = new ChatAttachmentImage(_images[index], _viewModel);
        // Lets the viewer watch for swipes on the picture, whose own handlers still receive the
        // events.
        image->installEventFilter(this);
        connect(image, &ChatAttachmentImage::zoomedChanged, this, [this] { _updateChrome(); });
        // Not from inside the page's own signal: the page that just loaded may be the one to go.
        connect(image, &ChatAttachmentImage::loaded, this,
                &ChatImageViewerScreen::_keepWithinBudget, Qt::QueuedConnection);
        _stack->widget(index)->layout()->addWidget(image);
        _pages[index] = image;
    }
    _stack->setCurrentIndex(index);
    // `_index` already names the new page here, so the page about to be seen is exempt from
    // dropping.
    _keepWithinBudget();
    _updateChrome();
}

// Pages still loading or failed hold a null image and count as 0. At four bytes a pixel, a picture
// of 4096 by 3072 counts 50331648 bytes.
qint64 ChatImageViewerScreen::decodedBytes() const {
    qint64 bytes = 0;
    for (const QPointer<ChatAttachmentImage>& page : _pages) {
        if (page) {
            bytes += page->image().sizeInBytes();
        }
    }
    return bytes;
}

// Drops one page per round, the one farthest from the current, until the sum fits. It runs after
// each page change and each finished load, the two moments when the sum or the distances change.
void ChatImageViewerScreen::_keepWithinBudget() {
    while (decodedBytes() > kDecodedBudgetBytes) {
        int farthest = -1;
        for (int i = 0; i < int(_pages.size()); ++i) {
            const ChatAttachmentImage* page = _pages[i].data();
            // The current page is never dropped, and pages without a decoded picture would free
            // nothing.
            if (i == _index || !page || page->image().isNull()) {
                continue;
            }
            // The strict comparison leaves ties to the lower index: with picture 3 shown and 1 and
            // 5 loaded, 1 goes first.
            if (farthest < 0 || std::abs(i - _index) > std::abs(farthest - _index)) {
                farthest = i;
            }
        }
        // Only the current picture is left. It may exceed the budget by itself, and without this
        // return the loop would not end.
        if (farthest < 0) {
            return;
        }
        // Only the picture widget goes. Its slot stays in the stack, so the other indices remain
        // right.
        delete _pages[farthest].data();
        _pages[farthest] = nullptr;
    }
}

// Derives the whole bar and both arrows from `_index`, `_busy` and the zoom state, so it has to
// run after a change to any of them.
void ChatImageViewerScreen::_updateChrome() {
    _title->setText(title());
    const bool paging = pagingEnabled() && !_busy;
    _previous->setEnabled(paging && _index > 0);
    _next->setEnabled(paging && _index + 1 < _images.size());
    _save->setEnabled(!_busy);
    _copy->setEnabled(!_busy);
    _forward->setEnabled(!_busy);
}

QCoro::Task<void> ChatImageViewerScreen::_run(int action) {
    // `_busy` is set before the first suspension, so a second click cannot start another action
    // beside the running one. A negative index means that there is no picture to act on.
    if (_busy || _index < 0) {
        co_return;
    }
    QPointer<ChatImageViewerScreen> self(this);
    // A copy, because the arrow keys can still turn the page while the action runs; it stays with
    // the picture it was started on.
    const ChatAttachment attachment = _images[_index];
    _busy = true;
    _busyLayer->setGeometry(rect());
    _busyLayer->raise();
    _busyLayer->show();
    _updateChrome();
    QCoro::Task<bool> task = action == 0   ? saveChatImage(this, attachment, _viewModel, _services)
                             : action == 1 ? copyChatImage(this, attachment, _viewModel, _services)
                                           : forwardChatAttachment(this, attachment, _viewModel);
    // The answer is not used: the actions tell the user about their outcome themselves.
    co_await std::move(task);
    if (!self) {
        co_return;
    }
    _busy = false;
    _busyLayer->hide();
    _updateChrome();
}

// The arrow keys end here even when page() refuses, so they are not handed on to the parent.
void ChatImageViewerScreen::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        page(-1);
        return;
    case Qt::Key_Right:
        page(1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool ChatImageViewerScreen::eventFilter(QObject* watched, QEvent* event) {
    // A horizontal swipe over an unzoomed picture turns the page.
    if (qobject_cast<ChatAttachmentImage*>(watched) && !_busy) {
        // Positions are taken in global coordinates, which stay comparable wherever the widget
        // lies. The filter only observes: it passes each event on, so the picture's own handlers
        // run as well.
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && pagingEnabled()) {
                _swiping = true;
                _swipeFrom = mouse->globalPosition().toPoint();
            }
        } else if (event->type() == QEvent::MouseButtonRelease && _swiping) {
            _swiping = false;
            const int dx =
                static_cast<QMouseEvent*>(event)->globalPosition().toPoint().x() - _swipeFrom.x();
            // Only the horizontal distance counts. Moving 80 pixels to the left gives -80 and
            // shows the next picture; 59 in either direction does nothing.
            if (std::abs(dx) >= kSwipeDistance) {
                page(dx < 0 ? 1 : -1);
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            _swiping = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatImageViewerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout handles the resize before this handler is called, so the stack already has its
    // new geometry. It is a direct child, which makes its coordinates valid for the arrows too.
    const QRect area = _stack->geometry();
    _previous->move(area.left() + 16, area.center().y() - _previous->height() / 2);
    _next->move(area.right() - 16 - _next->width(), area.center().y() - _next->height() / 2);
    _hint->adjustSize();
    _hint->move((width() - _hint->width()) / 2, height() - kHintBottomGap - _hint->height());
    _busyLayer->setGeometry(rect());
    _previous->raise();
    _next->raise();
    _hint->raise();
    // Has to follow the other three, or the arrows and the hint would lie above the busy layer.
    if (_busy) {
        _busyLayer->raise();
    }
}

// Keeps the attachments whose media type starts with "image/", finds the chosen one among them and
// opens the viewer there. Returns null when no picture is left. The caller does not own the
// result: it goes to `openPage` or becomes a window that deletes itself on close.
ChatImageViewerScreen*
openChatImageViewer(QWidget* context, const QList<ChatAttachment>& attachments,
                    const ChatAttachment& attachment, HomeViewModel& viewModel,
                    ChatFileServices services,
                    const std::function<void(const QString&, const QString&, QWidget*)>& openPage) {
    QList<ChatAttachment> images;
    for (const ChatAttachment& candidate : attachments) {
        if (candidate.mimeType().startsWith(QStringLiteral("image/"))) {
            images.append(candidate);
        }
    }
    if (images.isEmpty()) {
        return nullptr;
    }
    // The start is an index into the filtered list, not into `attachments`. Address and name must
    // both match, the first match wins, and without one the viewer opens at the first picture.
    int start = 0;
    for (qsizetype i = 0; i < images.size(); ++i) {
        if (images[i].url() == attachment.url() && images[i].name() == attachment.name()) {
            start = int(i);
            break;
        }
    }
    auto* viewer =
        new ChatImageViewerScreen(std::move(images), start, viewModel, std::move(services));
    if (openPage) {
        openPage(QStringLiteral("image-viewer"), QStringLiteral("查看图片"), viewer);
    } else {
        // Changing the parent hides a widget, and the window flag makes it a top-level one
        // although it has a parent; hence the explicit show() below.
        viewer->setParent(context, Qt::Window);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setWindowTitle(QStringLiteral("查看图片"));
        viewer->resize(context && context->window() ? context->window()->size() : QSize(960, 680));
        viewer->show();
    }
    // Without the focus the arrow keys would not reach keyPressEvent().
    viewer->setFocus();
    return viewer;
}

// ---- The picture dialog ----

ChatImageDialog::ChatImageDialog(ChatAttachment attachment, HomeViewModel& viewModel,
                                 ChatFileServices services, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("chat-image-dialog"));
    setWindowTitle(attachment.name());
    // The dialog deletes itself when closed, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#chat-image-dialog { background: #111; }"));
    resize(760, 580);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 12, 0);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->addStretch();
    auto* save = new QPushButton(QStringLiteral("保存图片"));
    save->setObjectName(QStringLiteral("chat-image-dialog-save"));
    top->addWidget(save);
    column->addLayout(top);
    _image = new ChatAttachmentImage(attachment, viewModel);
    column->addWidget(_image, 1);
    // The click handler may run long after the constructor returned. It keeps copies of the
    // attachment and the services but only a pointer to the view model, which has to outlive the
    // dialog.
    HomeViewModel* model = &viewModel;
    connect(save, &QPushButton::clicked, this, [this, attachment, model, services] {
        // saveChatImage() takes the attachment and the services by value, so the detached task has
        // its own copies and does not depend on this handler's captures. The dialog passed as
        // context may close meanwhile; the action then answers false.
        detach(saveChatImage(this, attachment, *model, services));
    });
}

} // namespace tav
