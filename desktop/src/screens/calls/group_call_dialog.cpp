/*
 * Opens the modal window of a group call around a conference panel, or shows a notice and returns
 * null when the reservation has run out. The media address and authorization header come from the
 * view model and go to the panel along with the reservation. Hanging up runs a callback that
 * closes the window, and WA_DeleteOnClose then deletes it together with the panel in its layout.
 */
#include "screens/calls/group_call_dialog.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "data/vorn_api.hpp"
#include "features/home/home_view_model.hpp"
#include "screens/calls/call_window.hpp"
#include "screens/calls/jitsi_conference_panel.hpp"
#include "widgets/transient_notice.hpp"

#include <QDateTime>
#include <QVBoxLayout>

namespace tav {

QPointer<QDialog> showDesktopGroupCall(QWidget* context, HomeViewModel& viewModel,
                                       const CallRoomReservation& reservation, const QString& name,
                                       const QString& groupId, GroupCallDialogOptions options) {
    // A reservation that expires exactly now already counts as expired.
    if (reservation.expiresAt() <= QDateTime::currentDateTimeUtc()) {
        showTransientNotice(context, QStringLiteral("这次群通话邀请已过期"), 4000);
        return nullptr;
    }
    // Both values are obtained before the window is allocated, so an exception here leaves no
    // dialog behind.
    const QUrl url = viewModel.callMediaPageUrl(reservation);
    const QString authorization = viewModel.callMediaAuthorizationHeader();

    auto* dialog = new CallWindow(CallLook::dark(), context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setObjectName(QStringLiteral("group-call-dialog"));
    dialog->setWindowTitle(name);
    dialog->setFixedSize(reservation.video() ? QSize(580, 620) : QSize(420, 480));
    auto* avatars = new AvatarImageCache(viewModel.api().baseUrl(), dialog);
    auto* avatar = new GroupCompositeAvatar(viewModel, groupId, 110, *avatars);
    avatar->setObjectName(QStringLiteral("conference-avatar"));
    avatar->setFixedSize(110, 110);
    // The callback holds a guarded pointer, which turns null when the window is deleted, so a late
    // hang-up does nothing.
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
