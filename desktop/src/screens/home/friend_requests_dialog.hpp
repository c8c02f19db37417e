#pragma once

#include <QPointer>

class QDialog;
class QWidget;

namespace tav {

class HomeViewModel;

// Marks the requests seen and opens the "好友申请" dialog over `parent`, rebuilt whenever the
// view model changes; accept and reject go through the view model and the dialog stays open.
QPointer<QDialog> showDesktopFriendRequests(QWidget* parent, HomeViewModel& viewModel);

} // namespace tav
