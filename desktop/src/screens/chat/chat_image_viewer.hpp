#pragma once

// Looking at the pictures of a conversation: one picture that fetches (and decrypts) itself
// and zooms, the full-window viewer with paging and its actions, and the picture dialog of
// encrypted pictures that do not open the viewer.

#include "data/models.hpp"
#include "screens/chat/chat_file_actions.hpp"

#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace tav {

class HomeViewModel;

// One attachment's picture, scaled to fit. It fetches the bytes when created; while they
// come a small spinner turns. It zooms between 1× and 5× (wheel, pinch), pans while zoomed,
// and a double click zooms to 2.5× at the clicked point or, when zoomed, back to 1×.
class ChatAttachmentImage : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, ready, failed };

    ChatAttachmentImage(ChatAttachment attachment, HomeViewModel& viewModel,
                        QWidget* parent = nullptr);

    const ChatAttachment& attachment() const { return _attachment; }
    State state() const { return _state; }
    // Once failed, what failed (pictureFailureText: the download, the decryption, the
    // picture).
    const QString& failure() const { return _failure; }
    const QImage& image() const { return _image; }

    qreal scale() const { return _scale; }
    QPointF translation() const { return _translation; }
    bool isZoomed() const { return _scale > 1.01; }
    void resetZoom();
    // Zooms to `scale` keeping the widget point `at` in place.
    void zoomAt(qreal scale, const QPointF& at);

signals:
    void zoomedChanged(bool zoomed);
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QCoro::Task<void> _load();
    void _setTransform(qreal scale, QPointF translation);
    QRectF _fitted() const;

    ChatAttachment _attachment;
    HomeViewModel& _viewModel;
    State _state = State::loading;
    QString _failure;
    QImage _image;
    qreal _scale = 1;
    QPointF _translation;
    bool _reportedZoomed = false;
    QPoint _dragFrom;
    bool _dragging = false;
    QTimer* _spinner = nullptr;
    int _spinStep = 0;
};

// The full-window viewer of a conversation's pictures: a pager with one zoomable picture per
// page, the title ("查看图片" or "n / count") and the actions save, copy and forward.
// Visited pages keep their decoded pictures within a budget; beyond it the pages farthest
// from the current one let theirs go (and fetch them again, from the download cache, when
// they are shown again). The current page always keeps its picture.
class ChatImageViewerScreen : public QWidget {
    Q_OBJECT
public:
    // Two pictures at the largest size the viewer holds.
    static constexpr qint64 kDecodedBudgetBytes = qint64(2) * 4096 * 4096 * 4;

    ChatImageViewerScreen(QList<ChatAttachment> images, int startIndex, HomeViewModel& viewModel,
                          ChatFileServices services, QWidget* parent = nullptr);

    int count() const { return int(_images.size()); }
    int currentIndex() const { return _index; }
    QString title() const;
    // The picture of the current page.
    ChatAttachmentImage* currentImage() const;
    bool isBusy() const { return _busy; }
    bool pagingEnabled() const;
    // Moves by `step` pages when paging is on; false when it did not move.
    bool page(int step);
    // The bytes of the decoded pictures the pages hold now.
    qint64 decodedBytes() const;

    QPushButton* saveButton() const { return _save; }
    QPushButton* copyButton() const { return _copy; }
    QPushButton* forwardButton() const { return _forward; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _show(int index);
    void _keepWithinBudget();
    void _updateChrome();
    QCoro::Task<void> _run(int action);

    QList<ChatAttachment> _images;
    HomeViewModel& _viewModel;
    ChatFileServices _services;
    int _index = -1;
    bool _busy = false;
    QList<QPointer<ChatAttachmentImage>> _pages;
    QLabel* _title = nullptr;
    QPushButton* _save = nullptr;
    QPushButton* _copy = nullptr;
    QPushButton* _forward = nullptr;
    QStackedWidget* _stack = nullptr;
    QToolButton* _previous = nullptr;
    QToolButton* _next = nullptr;
    QLabel* _hint = nullptr;
    QWidget* _busyLayer = nullptr;
    QPoint _swipeFrom;
    bool _swiping = false;
};

// Opens the viewer on the pictures among `attachments`, at the first one with the tapped
// attachment's address and name (the first picture when none has). Nothing happens, and
// null is answered, when there is no picture. `openPage` shows the viewer inside the main
// window; null: a window of `context`'s own.
ChatImageViewerScreen*
openChatImageViewer(QWidget* context, const QList<ChatAttachment>& attachments,
                    const ChatAttachment& attachment, HomeViewModel& viewModel,
                    ChatFileServices services,
                    const std::function<void(const QString&, const QString&, QWidget*)>& openPage);

// A 760 × 580 dialog with one zoomable, pannable picture and "保存图片" in its top right
// corner; for encrypted pictures that do not open the viewer.
class ChatImageDialog : public QDialog {
    Q_OBJECT
public:
    ChatImageDialog(ChatAttachment attachment, HomeViewModel& viewModel, ChatFileServices services,
                    QWidget* parent);
    ChatAttachmentImage* image() const { return _image; }

private:
    ChatAttachmentImage* _image = nullptr;
};

} // namespace tav
