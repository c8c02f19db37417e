#include "screens/calls/group_call_dialog.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/calls/jitsi_conference_panel.hpp"
#include "widgets/transient_notice.hpp"

#include <QDateTime>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tav {

namespace {

constexpr int kCornerRadius = 22;

// A frameless window with rounded corners that can be moved by its background.
class GroupCallDialog : public QDialog {
public:
    explicit GroupCallDialog(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(path, QColor(0x14, 0x18, 0x1D));
    }
    void resizeEvent(QResizeEvent* event) override {
        QDialog::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            _dragFrom = event->globalPosition().toPoint() - frameGeometry().topLeft();
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (_dragFrom && (event->buttons() & Qt::LeftButton)) {
            move(event->globalPosition().toPoint() - *_dragFrom);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { _dragFrom.reset(); }

private:
    std::optional<QPoint> _dragFrom;
};

} // namespace

QPointer<QDialog> showDesktopGroupCall(QWidget* context, HomeViewModel& viewModel,
                                       const CallRoomReservation& reservation, const QString& name,
                                       const QString& groupId, GroupCallDialogOptions options) {
    if (reservation.expiresAt() <= QDateTime::currentDateTimeUtc()) {
        showTransientNotice(context, QStringLiteral("这次群通话邀请已过期"), 4000);
        return nullptr;
    }
    const QUrl url = viewModel.callMediaPageUrl(reservation);
    const QString authorization = viewModel.callMediaAuthorizationHeader();

    auto* dialog = new GroupCallDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("group-call-dialog"));
    dialog->setWindowTitle(name);
    dialog->setFixedSize(reservation.video() ? QSize(580, 620) : QSize(420, 480));
    auto* avatars = new AvatarImageCache(viewModel.api().baseUrl(), dialog);
    auto* avatar = new GroupCompositeAvatar(viewModel, groupId, 110, *avatars);
    avatar->setObjectName(QStringLiteral("conference-avatar"));
    avatar->setFixedSize(110, 110);
    QPointer<QDialog> closing(dialog);
    auto* panel = new JitsiConferencePanel(JitsiConferencePanel::Config{
        .reservation = reservation,
        .name = name,
        .url = url,
        .authorization = authorization,
        .onHangUp =
            [closing] {
                if (closing) {
                    closing->close();
                }
            },
        .avatar = avatar,
        .joinTimeout = options.joinTimeout,
    });
    // The panel paints its own ground inside the rounded window.
    panel->setStyleSheet(QStringLiteral("#conference-panel { background: transparent; }"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    dialog->show();
    return dialog;
}

} // namespace tav
