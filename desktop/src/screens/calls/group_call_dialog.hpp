#pragma once

// The window of a group call: a modal dialog holding the conference panel of the room. Closing
// it (the hang-up button or the window's close) leaves the call; the other members are not told
// anything else.

#include "data/models.hpp"

#include <QPointer>
#include <QString>
#include <chrono>

class QDialog;
class QWidget;

namespace tav {

class HomeViewModel;

struct GroupCallDialogOptions {
    // How long the page has to join.
    std::chrono::milliseconds joinTimeout = std::chrono::seconds(45);
};

// Opens the group call window over `context` for `reservation` of the group `groupId`, named
// `name`. A reservation that has expired shows "这次群通话邀请已过期" instead and gives null.
// Failures building the page address reach the caller.
QPointer<QDialog> showDesktopGroupCall(QWidget* context, HomeViewModel& viewModel,
                                       const CallRoomReservation& reservation, const QString& name,
                                       const QString& groupId, GroupCallDialogOptions options = {});

} // namespace tav
