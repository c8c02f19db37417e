#pragma once

// The content pane of the "通讯录" section: the actions that grow the contact list and the
// figures of contacts and groups.

#include <QWidget>
#include <functional>

class QLabel;

namespace tav {

class HomeViewModel;

class DesktopContactsOverview : public QWidget {
public:
    // `onOpenFriendRequests` null: the friend-request card is left out.
    DesktopContactsOverview(HomeViewModel& viewModel, std::function<void()> onAddFriend,
                            std::function<void()> onCreateGroup,
                            std::function<void()> onOpenFriendRequests = {},
                            QWidget* parent = nullptr);
    // Reads the figures again.
    void refresh();

    QLabel* contactFigure() const { return _contacts; }
    QLabel* groupFigure() const { return _groups; }

private:
    HomeViewModel& _viewModel;
    QLabel* _contacts;
    QLabel* _groups;
    QWidget* _requests = nullptr;
};

} // namespace tav
