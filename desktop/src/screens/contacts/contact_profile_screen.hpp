#pragma once

// One contact's profile: avatar, name, presence, bio, the message and mute actions, the
// username, the chat files shared with the contact and the groups both are in. The profile is
// loaded from the node on opening; a failed load offers a retry, and pulling the page down (or
// the refresh button) loads it again. The chat files open as a page pushed over the profile.

#include "data/models.hpp"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tav {

class AvatarImageCache;
class Clock;
class ContactFilesScreen;
class HomeViewModel;

struct ContactProfileOptions {
    // Null: the system clock.
    const Clock* clock = nullptr;
    // "发消息": the profile closes and the conversation with the contact is shown.
    std::function<void()> onMessage;
    // Opens the detail screen of a group both are in (the view model's record of it).
    std::function<void(const ChatGroup& group)> openGroup;
    // Opens a shared chat file through the attachment actions (download, decrypt, open).
    std::function<void(const ChatAttachment& attachment)> openAttachment;
};

class ContactProfileScreen : public QWidget {
    Q_OBJECT
public:
    ContactProfileScreen(HomeViewModel& viewModel, ContactSummary contact,
                         ContactProfileOptions options, QWidget* parent = nullptr);
    ~ContactProfileScreen() override;

    // Starts loading the profile again; a load still running is forgotten.
    void reload();
    bool isLoading() const { return _loading; }
    bool hasFailed() const { return _failed; }
    const std::optional<UserProfile>& profile() const { return _profile; }
    const ContactSummary& contact() const { return _contact; }
    // The name shown in the header.
    QString shownName() const;
    // The messages with the contact that carry a file, newest first.
    QList<ChatEntry> chatFiles() const;

    // Pushes the page of chat files; the page shown now, or null.
    void openFiles();
    ContactFilesScreen* filesScreen() const;
    void closeFiles();
    // A tap on a mutual group: opens the view model's group with that id, if it knows it.
    void openMutualGroup(const QString& groupId);
    void toggleMute();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> _load();
    void _show();
    void _buildContent();
    void _updateLive();

    HomeViewModel& _viewModel;
    ContactSummary _contact;
    ContactProfileOptions _options;
    AvatarImageCache* _avatars;

    std::optional<UserProfile> _profile;
    bool _loading = false;
    bool _failed = false;
    int _generation = 0;
    // Pulling down at the top of the page: wheel steps or a drag past the top.
    int _pullWheel = 0;
    std::optional<int> _dragStartY;

    QStackedWidget* _nav;
    QWidget* _profilePage;
    QProgressBar* _busy;
    QStackedWidget* _pages;
    QWidget* _loadingPage;
    QWidget* _failurePage;
    QScrollArea* _scroll;
    QWidget* _content = nullptr;
    QPushButton* _mute = nullptr;
    QPointer<ContactFilesScreen> _files;
};

} // namespace tav
