#pragma once

// The content panes of the contacts and discover sections as far as this build has them:
// each shows its header and the parts that work; the rest says what is not here yet.

#include "data/models.hpp"

#include <QWidget>
#include <functional>

namespace tav {

class DesktopPanelHeader;
class HomeViewModel;

// Section 1's content pane: the contacts overview with its actions.
class ContactsOverviewFrame : public QWidget {
public:
    ContactsOverviewFrame(HomeViewModel& viewModel, std::function<void()> addFriend,
                          std::function<void()> createGroup,
                          std::function<void()> openFriendRequests, QWidget* parent = nullptr);
    void refresh();

private:
    HomeViewModel& _viewModel;
    DesktopPanelHeader* _header;
};

// Section 2's content pane.
class DiscoverFrame : public QWidget {
public:
    explicit DiscoverFrame(QWidget* parent = nullptr);
};

} // namespace tav
