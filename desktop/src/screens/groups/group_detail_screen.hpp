#pragma once

// The page of one group: its picture, name and handle, the round actions, announcement and
// description, the owner's settings, the members with what the account may do to them, and
// leaving. Every change is made on the node; the page shows the group record the node
// answers with and reloads the members after each member action.

#include "data/models.hpp"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QStackedWidget;
class QVBoxLayout;

namespace tav {

class AvatarImageCache;
struct GroupUpdate;
class GroupCompositeAvatar;
class HomeViewModel;
class MentionText;
class PersonListModel;
class PersonListView;
class SwitchButton;
namespace group_detail {
class RoundAction;
} // namespace group_detail

struct GroupDetailOptions {
    // Called once the account left the group: the opener goes back to where its navigation
    // began (for a page in the main window: closes the page).
    std::function<void()> returnToFirst;
};

class GroupDetailScreen : public QWidget {
    Q_OBJECT
public:
    GroupDetailScreen(HomeViewModel& viewModel, const ChatGroup& group,
                      GroupDetailOptions options = {}, QWidget* parent = nullptr);

    const ChatGroup& group() const { return _group; }
    const QList<ChatGroupMember>& members() const { return _members; }
    bool isLoadingMembers() const { return _loadingMembers; }
    bool isSaving() const { return _saving; }
    const std::optional<QString>& membersError() const { return _membersError; }
    bool canManage() const;
    bool isOwner() const;

    // ---- What the user can do, also for tests ----
    // Loads the members again.
    QCoro::Task<void> reloadMembers();
    // Loads the group's record and its members again: the refresh button, F5, and pulling
    // the page down past its top. Nothing while the members are loading.
    QCoro::Task<void> reload();
    // Offers the actions for a member the account may manage.
    void showMemberActions(const ChatGroupMember& member);
    void openMemberManagement();
    void addMember();
    void leaveGroup();
    void editAnnouncement();
    void editProfile();
    void chooseJoinPolicy();
    void openMention(const QString& handle);
    void toggleMuted();

    PersonListView* memberList() const { return _memberList; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _buildDetail();
    void _render();
    void _renderMembers();
    void _notice(const QString& text);
    QString _ownAccountId() const;
    bool _canManageMember(const ChatGroupMember& member) const;
    std::optional<ChatGroupMember> _memberWithId(const QString& accountId) const;

    QCoro::Task<void> _memberAction(QString action, QString accountId, QString successText,
                                    std::optional<qint64> muteMinutes = std::nullopt);
    QCoro::Task<void> _updateSettings(GroupUpdate update);
    // One change of the group with the page marked busy and its outcome shown; true when it
    // was made and the page is still there.
    QCoro::Task<bool> _changeGroup(std::function<QCoro::Task<std::optional<ChatGroup>>()> change,
                                   QString successText, QString failureText);
    QCoro::Task<void> _reloadMembers();
    QCoro::Task<void> _showMemberActions(ChatGroupMember member);
    QCoro::Task<void> _openMemberManagement();
    QCoro::Task<void> _addMember();
    QCoro::Task<void> _leaveGroup();
    QCoro::Task<void> _editAnnouncement();
    QCoro::Task<void> _editProfile();
    QCoro::Task<void> _chooseJoinPolicy();
    QCoro::Task<void> _toggleMuted();
    void _setSearchVisible(bool visible);

    HomeViewModel& _viewModel;
    ChatGroup _group;
    GroupDetailOptions _options;
    QList<ChatGroupMember> _members;
    bool _loadingMembers = true;
    bool _saving = false;
    std::optional<QString> _membersError;
    int _loadGeneration = 0;
    bool _handleTapped = false;
    int _pullWheel = 0;
    std::optional<int> _dragStartY;

    AvatarImageCache* _avatars = nullptr;
    QStackedWidget* _pages = nullptr;
    QWidget* _detail = nullptr;
    QPushButton* _edit = nullptr;
    QToolButton* _refresh = nullptr;
    QScrollArea* _scroll = nullptr;
    GroupCompositeAvatar* _picture = nullptr;
    QLabel* _name = nullptr;
    QLabel* _handle = nullptr;
    QLabel* _count = nullptr;
    group_detail::RoundAction* _addAction = nullptr;
    group_detail::RoundAction* _manageAction = nullptr;
    group_detail::RoundAction* _muteAction = nullptr;
    group_detail::RoundAction* _searchAction = nullptr;
    QWidget* _announcementRow = nullptr;
    QVBoxLayout* _announcementBox = nullptr;
    QWidget* _descriptionRow = nullptr;
    QVBoxLayout* _descriptionBox = nullptr;
    QWidget* _joinPolicy = nullptr;
    QLabel* _joinPolicyValue = nullptr;
    SwitchButton* _searchSwitch = nullptr;
    QLabel* _searchLine = nullptr;
    QLabel* _membersTitle = nullptr;
    QPushButton* _membersAdd = nullptr;
    QWidget* _membersLoading = nullptr;
    QWidget* _membersErrorRow = nullptr;
    QLabel* _membersErrorText = nullptr;
    PersonListModel* _memberRows = nullptr;
    PersonListView* _memberList = nullptr;
    QPushButton* _leave = nullptr;
};

} // namespace tav
