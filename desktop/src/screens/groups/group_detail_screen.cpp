/*
 * Shows one group's information page and carries out what a manager, owner or plain member may do
 * there. The page is built once by _buildDetail; after that _render puts the held group record,
 * the member list and the busy flags on those widgets, so state changes first and a render
 * follows. User actions start coroutines that open a sheet or editor, wait for its answer and send
 * a change through the view model. Settings and member changes pass through _changeGroup, which
 * lets one run at a time by means of _saving, while member loads are numbered so that a late
 * answer cannot replace a newer one. A coroutine may outlive the page, so after waiting it looks
 * at a QPointer to the screen before touching a member.
 */
#include "screens/groups/group_detail_screen.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "common/mention_text.hpp"
#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/theme.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet_identity.hpp"
#include "features/contacts/contact_texts.hpp"
#include "features/home/home_view_model.hpp"
#include "navigation/page_header.hpp"
#include "screens/groups/group_detail_private.hpp"
#include "screens/groups/group_member_list.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/question_dialog.hpp"
#include "widgets/transient_notice.hpp"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>
#include <utility>

namespace tav {

using namespace group_detail;

namespace {

constexpr int kPictureSize = 86;
// Pulled this far past the top of the page (wheel units: three notches; a drag: pixels), the
// page loads again.
constexpr int kPullWheel = 360;
// A drag is measured from press to release in screen coordinates, so pressing at y 300 and letting
// go at y 380 is just enough.
constexpr int kPullDrag = 80;

// Made without a parent; the layout it is added to gives it its owner.
QLabel* sectionTitle(const QString& text) {
    QLabel* label = plainLabel(text);
    label->setStyleSheet(QStringLiteral("font-weight: 700;"));
    return label;
}

// A row of the page that can be tapped when `tappable`; handles inside a mention text keep
// their own clicks either way.
class TapRow : public QAbstractButton {
public:
    // Starts out not tappable, which also takes away the focus a button would accept by default.
    // _render turns rows on once it knows the role. The class has no Q_OBJECT, so the screen
    // reaches it by static_cast, and the row pointers it casts must hold a TapRow.
    explicit TapRow(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setTappable(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    // Keeps focus, cursor and highlight in step with the flag. Without the focus policy a row that
    // does nothing would still be a stop for the Tab key.
    void setTappable(bool tappable) {
        _tappable = tappable;
        setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    bool isTappable() const { return _tappable; }
    // The size comes from the labels laid out inside, since the button itself has no text or icon.
    // Before a layout is set the result is an invalid QSize, which Qt takes as no wish.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // Refusing the hit makes QAbstractButton ignore the press, so a row that is not tappable emits
    // neither pressed nor clicked for the mouse, and the event goes on to the parent.
    bool hitButton(const QPoint& pos) const override {
        return _tappable && QAbstractButton::hitButton(pos);
    }
    // Draws just the rounded highlight under the pointer or the keyboard focus. The content is
    // painted by the child widgets on top of it, so returning early leaves a plain row.
    void paintEvent(QPaintEvent*) override {
        if (!_tappable || !isEnabled() || !(underMouse() || hasFocus())) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(VornTheme::current().fieldFill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // The highlight depends on underMouse(), so entering and leaving each have to ask for a
    // repaint.
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    bool _tappable = false;
};

QFrame* card() {
    auto* frame = new QFrame;
    frame->setProperty("role", "card");
    return frame;
}

// The object name is how _render finds the arrow inside a row to show or hide it. It uses the
// found pointer without a check, so each row handled there must contain a chevron with this name.
QLabel* chevron() {
    auto* label = plainLabel();
    label->setObjectName(QStringLiteral("group-chevron"));
    label->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/chevron_right.svg"),
                                  VornTheme::current().mutedText, 18, label->devicePixelRatioF()));
    return label;
}

// The duration choices of a mute, in minutes.
struct MuteDuration {
    qint64 minutes;
    const char* label;
};
// The minutes double as the choice code in the duration sheet, so they must stay distinct: 1440
// becomes "1440", is matched back to "24 小时" for the notice and is parsed to a number for the
// request. 10080 is 7 × 1440 and 43200 is 30 × 1440.
constexpr MuteDuration kMuteDurations[] = {
    {10, "10 分钟"}, {60, "1 小时"}, {1440, "24 小时"}, {10080, "7 天"}, {43200, "30 天"}};

} // namespace

// Keeps its own copy of the group, which later changes and reloads replace, and a reference to the
// view model, which must outlive the screen. The order matters: the avatar cache is dereferenced
// by _buildDetail, _render needs the finished widgets, and loading members renders at once.
GroupDetailScreen::GroupDetailScreen(HomeViewModel& viewModel, const ChatGroup& group,
                                     GroupDetailOptions options, QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _group(group), _options(std::move(options)) {
    setObjectName(QStringLiteral("group-detail"));
    setAttribute(Qt::WA_StyledBackground);
    _avatars = new AvatarImageCache(_viewModel.api().baseUrl(), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _pages = new QStackedWidget;
    column->addWidget(_pages);
    _detail = _buildDetail();
    _pages->addWidget(_detail);

    auto* reload = new QShortcut(QKeySequence::Refresh, this);
    // Limits the key to when the focus is in this screen or one of its children, so that another
    // page in the same window does not trigger a reload here.
    reload->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reload, &QShortcut::activated, this, [this] { detach(this->reload()); });

    _render();
    detach(_reloadMembers());
}

// Other role strings, an empty one included, count as a plain member. The answer follows _group,
// so it can change after a reload or a saved change.
bool GroupDetailScreen::canManage() const {
    return _group.role() == QLatin1String("owner") || _group.role() == QLatin1String("admin");
}

bool GroupDetailScreen::isOwner() const {
    return _group.role() == QLatin1String("owner");
}

// Empty when the view model has no account; _leaveGroup stops in that case instead of sending a
// request without an id.
QString GroupDetailScreen::_ownAccountId() const {
    return _viewModel.accountId().value_or(QString());
}

bool GroupDetailScreen::_canManageMember(const ChatGroupMember& member) const {
    return canManageGroupMember(_group.role(), _ownAccountId(), member);
}

// Returns a copy, so the caller may keep it across a wait during which _members is replaced. It
// finds nobody until the first load has succeeded.
std::optional<ChatGroupMember> GroupDetailScreen::_memberWithId(const QString& accountId) const {
    for (const ChatGroupMember& member : _members) {
        if (member.accountId() == accountId) {
            return member;
        }
    }
    return std::nullopt;
}

void GroupDetailScreen::_notice(const QString& text) {
    showTransientNotice(this, text);
}

// ---- Building ----

QWidget* GroupDetailScreen::_buildDetail() {
    // Creates the widgets in reading order and connects them, without deciding what is visible or
    // enabled; that is left to _render. Several widgets are kept in members that _render uses
    // unchecked, so they must all exist when this returns.
    const VornTheme& theme = VornTheme::current();
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(24, 12, 20, 8);
    auto* title = plainLabel(QStringLiteral("群组信息"));
    title->setObjectName(QStringLiteral("group-detail-title"));
    title->setProperty("role", "title");
    _edit = new QPushButton(QStringLiteral("编辑"));
    _edit->setObjectName(QStringLiteral("group-detail-edit"));
    _edit->setIcon(tintedIcon(QStringLiteral(":/assets/icons/edit.svg"), theme.accent, 16));
    connect(_edit, &QPushButton::clicked, this, &GroupDetailScreen::editProfile);
    // The visible way to what F5 and a pull past the top do, as on a contact's profile.
    _refresh = new QToolButton;
    _refresh->setObjectName(QStringLiteral("group-detail-refresh"));
    _refresh->setIcon(
        tintedIcon(QStringLiteral(":/assets/icons/refresh.svg"), theme.titleForeground, 20));
    _refresh->setIconSize(QSize(20, 20));
    _refresh->setAutoRaise(true);
    _refresh->setFixedSize(36, 36);
    _refresh->setToolTip(QStringLiteral("刷新"));
    _refresh->setAccessibleName(QStringLiteral("刷新"));
    _refresh->setCursor(Qt::PointingHandCursor);
    connect(_refresh, &QToolButton::clicked, this, [this] { detach(reload()); });
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(_refresh);
    bar->addWidget(_edit);
    column->addLayout(bar);
    setPageHeader(this, bar);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("group-detail-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wheel and mouse events over a scroll area arrive at its viewport rather than at the area
    // itself, so eventFilter has to watch the viewport to see a pull.
    scroll->viewport()->installEventFilter(this);
    _scroll = scroll;
    column->addWidget(scroll, 1);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("group-detail-content"));
    scroll->setWidget(content);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(24, 8, 24, 24);
    body->setSpacing(14);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    // Starts with no members; _reloadMembers hands them over after a successful load.
    _picture = new GroupCompositeAvatar(_viewModel, _group.groupId(), kPictureSize, *_avatars,
                                        QList<ChatGroupMember>());
    _picture->setObjectName(QStringLiteral("group-detail-picture"));
    header->addWidget(_picture, 0, Qt::AlignHCenter);
    header->addSpacing(6);
    _name = plainLabel();
    _name->setObjectName(QStringLiteral("group-detail-name"));
    _name->setAlignment(Qt::AlignHCenter);
    _name->setWordWrap(true);
    _name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    _handle = plainLabel();
    _handle->setObjectName(QStringLiteral("group-detail-username"));
    _handle->setAlignment(Qt::AlignHCenter);
    _handle->setProperty("role", "accent");
    _count = plainLabel();
    _count->setObjectName(QStringLiteral("group-detail-count"));
    _count->setAlignment(Qt::AlignHCenter);
    _count->setProperty("role", "muted");
    header->addWidget(_name);
    header->addWidget(_handle);
    header->addWidget(_count);
    body->addLayout(header);

    // Round actions, spread evenly.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(0);
    _addAction = new RoundAction(QStringLiteral(":/assets/icons/person_add.svg"),
                                 QStringLiteral("添加成员"));
    _addAction->setObjectName(QStringLiteral("group-action-add"));
    _manageAction =
        new RoundAction(QStringLiteral(":/assets/icons/people.svg"), QStringLiteral("成员管理"));
    _manageAction->setObjectName(QStringLiteral("group-action-manage"));
    _muteAction = new RoundAction(QStringLiteral(":/assets/icons/notifications.svg"),
                                  QStringLiteral("消息免打扰"));
    _muteAction->setObjectName(QStringLiteral("group-action-mute"));
    _searchAction =
        new RoundAction(QStringLiteral(":/assets/icons/search.svg"), QStringLiteral("搜索"));
    _searchAction->setObjectName(QStringLiteral("group-action-search"));
    // A stretch before each action and one after the last spread them evenly, and still do so when
    // _render hides some of them.
    for (RoundAction* action : {_addAction, _manageAction, _muteAction, _searchAction}) {
        actions->addStretch();
        actions->addWidget(action);
    }
    actions->addStretch();
    body->addLayout(actions);
    connect(_addAction, &QAbstractButton::clicked, this, &GroupDetailScreen::addMember);
    connect(_manageAction, &QAbstractButton::clicked, this,
            &GroupDetailScreen::openMemberManagement);
    connect(_muteAction, &QAbstractButton::clicked, this, &GroupDetailScreen::toggleMuted);
    connect(_searchAction, &QAbstractButton::clicked, this,
            [this] { _notice(QStringLiteral("群内搜索将在群消息页开放")); });

    // Announcement and description.
    QFrame* texts = card();
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(8, 8, 8, 8);
    textColumn->setSpacing(2);
    // Builds one tappable row and hands back its inner column through `box`. The title is item 0
    // of that column, and setMentionText in _render relies on this when it keeps the text at item
    // 1.
    auto makeTextRow = [&](const QString& name, const QString& objectName, QVBoxLayout** box) {
        auto* row = new TapRow;
        row->setObjectName(objectName);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 10, 10, 10);
        auto* inner = new QVBoxLayout;
        inner->setSpacing(4);
        inner->addWidget(sectionTitle(name));
        rowLayout->addLayout(inner, 1);
        QLabel* arrow = chevron();
        rowLayout->addWidget(arrow, 0, Qt::AlignVCenter);
        *box = inner;
        textColumn->addWidget(row);
        return row;
    };
    _announcementRow = makeTextRow(QStringLiteral("群公告"), QStringLiteral("group-announcement"),
                                   &_announcementBox);
    _descriptionRow = makeTextRow(QStringLiteral("群简介"), QStringLiteral("group-description"),
                                  &_descriptionBox);
    // A handle inside a row opens its member; the same click must not open the editor too.
    for (QWidget* row : {_announcementRow, _descriptionRow}) {
        // Clears the flag at the start of a press, so that a handle opened earlier, for instance
        // from the keyboard, does not swallow the next ordinary click on the row.
        connect(static_cast<TapRow*>(row), &QAbstractButton::pressed, this,
                [this] { _handleTapped = false; });
    }
    connect(static_cast<TapRow*>(_announcementRow), &QAbstractButton::clicked, this, [this] {
        // Reads and clears the flag in one step: a click that already opened a member is dropped
        // once, and the one after it opens the editor.
        if (!std::exchange(_handleTapped, false)) {
            editAnnouncement();
        }
    });
    connect(static_cast<TapRow*>(_descriptionRow), &QAbstractButton::clicked, this, [this] {
        if (!std::exchange(_handleTapped, false)) {
            editProfile();
        }
    });
    body->addWidget(texts);

    // The owner's settings.
    QFrame* settings = card();
    auto* settingsColumn = new QVBoxLayout(settings);
    settingsColumn->setContentsMargins(8, 8, 8, 8);
    settingsColumn->setSpacing(2);
    auto* policyRow = new TapRow;
    policyRow->setObjectName(QStringLiteral("group-join-policy"));
    auto* policyLayout = new QHBoxLayout(policyRow);
    policyLayout->setContentsMargins(12, 12, 10, 12);
    policyLayout->addWidget(sectionTitle(QStringLiteral("加入方式")));
    policyLayout->addStretch();
    _joinPolicyValue = plainLabel();
    _joinPolicyValue->setObjectName(QStringLiteral("group-join-policy-value"));
    _joinPolicyValue->setProperty("role", "muted");
    policyLayout->addWidget(_joinPolicyValue);
    policyLayout->addWidget(chevron());
    _joinPolicy = policyRow;
    // The click is connected whatever the role; the row being tappable for the owner alone, and
    // the check in _chooseJoinPolicy, keep others out.
    connect(policyRow, &QAbstractButton::clicked, this, &GroupDetailScreen::chooseJoinPolicy);
    settingsColumn->addWidget(policyRow);

    auto* searchRow = new QWidget;
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(12, 10, 10, 10);
    auto* searchTexts = new QVBoxLayout;
    searchTexts->setSpacing(2);
    searchTexts->addWidget(sectionTitle(QStringLiteral("允许搜索发现")));
    _searchLine = plainLabel();
    _searchLine->setObjectName(QStringLiteral("group-search-visibility-line"));
    _searchLine->setProperty("role", "muted");
    searchTexts->addWidget(_searchLine);
    searchLayout->addLayout(searchTexts, 1);
    _searchSwitch = new SwitchButton;
    _searchSwitch->setObjectName(QStringLiteral("group-search-visibility"));
    _searchSwitch->setAccessibleName(QStringLiteral("允许搜索发现"));
    searchLayout->addWidget(_searchSwitch, 0, Qt::AlignVCenter);
    // The switch follows the group record only: a click asks the node and waits.
    connect(_searchSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        // The button has already flipped itself when clicked arrives, so this puts the old value
        // back until a render shows the new record. setChecked does not emit clicked, so the
        // handler is not entered again. A click from off to on comes in with `on` true, shows off
        // again and asks for visible.
        _searchSwitch->setChecked(!on);
        _setSearchVisible(on);
    });
    settingsColumn->addWidget(searchRow);
    body->addWidget(settings);

    // Members.
    auto* membersHead = new QHBoxLayout;
    membersHead->setContentsMargins(4, 4, 0, 0);
    _membersTitle = sectionTitle(QStringLiteral("成员"));
    _membersTitle->setObjectName(QStringLiteral("group-members-title"));
    _membersAdd = new QPushButton(QStringLiteral("添加"));
    _membersAdd->setObjectName(QStringLiteral("group-members-add"));
    _membersAdd->setIcon(tintedIcon(QStringLiteral(":/assets/icons/add.svg"), theme.accent, 16));
    _membersAdd->setAccessibleName(QStringLiteral("添加成员"));
    connect(_membersAdd, &QPushButton::clicked, this, &GroupDetailScreen::addMember);
    membersHead->addWidget(_membersTitle);
    membersHead->addStretch();
    membersHead->addWidget(_membersAdd);
    body->addLayout(membersHead);

    QFrame* members = card();
    auto* membersColumn = new QVBoxLayout(members);
    membersColumn->setContentsMargins(0, 4, 0, 4);
    membersColumn->setSpacing(0);
    auto* loading = new QProgressBar;
    loading->setObjectName(QStringLiteral("group-members-loading"));
    // An empty range makes the bar a busy indicator, as the load reports no progress.
    loading->setRange(0, 0);
    loading->setTextVisible(false);
    loading->setAccessibleName(QStringLiteral("正在加载群成员"));
    loading->setFixedHeight(6);
    _membersLoading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(_membersLoading);
    loadingLayout->setContentsMargins(24, 20, 24, 20);
    loadingLayout->addWidget(loading);
    membersColumn->addWidget(_membersLoading);

    _membersErrorRow = new QWidget;
    _membersErrorRow->setObjectName(QStringLiteral("group-members-error"));
    auto* errorLayout = new QHBoxLayout(_membersErrorRow);
    errorLayout->setContentsMargins(16, 12, 16, 12);
    auto* errorTexts = new QVBoxLayout;
    errorTexts->addWidget(sectionTitle(QStringLiteral("群成员加载失败")));
    _membersErrorText = plainLabel();
    _membersErrorText->setObjectName(QStringLiteral("group-members-error-text"));
    _membersErrorText->setProperty("role", "error");
    _membersErrorText->setWordWrap(true);
    errorTexts->addWidget(_membersErrorText);
    errorLayout->addLayout(errorTexts, 1);
    auto* retry = new QPushButton(QStringLiteral("重试"));
    retry->setObjectName(QStringLiteral("group-members-retry"));
    // Loads just the members again; the refresh button, by contrast, also fetches the group's own
    // record.
    connect(retry, &QPushButton::clicked, this, [this] { detach(reloadMembers()); });
    errorLayout->addWidget(retry, 0, Qt::AlignVCenter);
    membersColumn->addWidget(_membersErrorRow);

    _memberRows = new PersonListModel(this);
    _memberList = new PersonListView(_memberRows, true);
    _memberList->setObjectName(QStringLiteral("group-members"));
    _memberList->setAccessibleName(QStringLiteral("群成员"));
    // Finds the member by the account id stored in the row, not by row number, and checks the
    // right to manage at the time of the click. Rows that cannot be managed do nothing.
    connect(_memberList, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        const auto member =
            _memberWithId(_memberRows->data(index, PersonListModel::KeyRole).toString());
        if (member && _canManageMember(*member)) {
            showMemberActions(*member);
        }
    });
    membersColumn->addWidget(_memberList);
    body->addWidget(members);

    // Leaving.
    auto* leave = new QPushButton;
    leave->setObjectName(QStringLiteral("group-leave"));
    leave->setAccessibleName(QStringLiteral("退出群组"));
    leave->setAccessibleDescription(QStringLiteral("退出后将不再接收这个群的消息"));
    leave->setCursor(Qt::PointingHandCursor);
    leave->setStyleSheet(
        QStringLiteral("QPushButton#group-leave { text-align: left; padding: 12px 18px; }"));
    auto* leaveLayout = new QVBoxLayout(leave);
    leaveLayout->setContentsMargins(18, 10, 18, 10);
    leaveLayout->setSpacing(2);
    auto* leaveTitle = plainLabel(QStringLiteral("退出群组"));
    leaveTitle->setProperty("role", "error");
    leaveTitle->setStyleSheet(QStringLiteral("font-weight: 700;"));
    auto* leaveLine = plainLabel(QStringLiteral("退出后将不再接收这个群的消息"));
    leaveLine->setProperty("role", "muted");
    for (QLabel* label : {leaveTitle, leaveLine}) {
        // Lets the pointer through to the button below. Otherwise the two labels would take the
        // hover and the clicks over most of its surface.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        leaveLayout->addWidget(label);
    }
    // A QPushButton works out its size from its own text and icon, which are empty here, and not
    // from a layout placed inside it. Without this minimum the two lines could be cut off.
    leave->setMinimumHeight(leaveLayout->sizeHint().height());
    connect(leave, &QPushButton::clicked, this, &GroupDetailScreen::leaveGroup);
    _leave = leave;
    body->addWidget(leave);
    body->addStretch();
    return page;
}

// ---- Showing the state ----

void GroupDetailScreen::_render() {
    // Brings the widgets in line with _group, _members and the busy flags. It may run at any time
    // after _buildDetail and as often as needed; it sends nothing to the node, and the checks it
    // sets on the switch do not emit clicked.
    const bool manager = canManage();
    const bool owner = isOwner();
    _edit->setVisible(manager);
    _edit->setEnabled(!_saving);
    _refresh->setEnabled(!_loadingMembers);

    _name->setText(_group.name());
    QString handle = _group.username().trimmed();
    // Takes off one leading "@" so that "ann" and "@ann" both show as "@ann". An empty name, or a
    // lone "@", hides the line.
    if (handle.startsWith(QLatin1Char('@'))) {
        handle.remove(0, 1);
    }
    _handle->setText(QStringLiteral("@") + handle);
    _handle->setVisible(!handle.trimmed().isEmpty());
    _count->setText(QString::number(_members.size()) + QStringLiteral(" 成员 · ") +
                    groupRoleLabel(_group.role()));

    _addAction->setVisible(manager);
    _addAction->setEnabled(!_saving);
    _manageAction->setVisible(manager);
    // Also off while members load, since the management sheet is filled from the rows as they are
    // when it opens.
    _manageAction->setEnabled(!_saving && !_loadingMembers);
    const bool muted = _viewModel.isGroupMuted(_group.groupId());
    _muteAction->setLook(QStringLiteral(":/assets/icons/notifications.svg"),
                         muted ? QStringLiteral("开启通知") : QStringLiteral("消息免打扰"));
    // Search takes the place of the two member actions that a plain member does not see.
    _searchAction->setVisible(!manager);

    // Puts the text, or the placeholder when it is blank, at item 1 of the row's column. An
    // unchanged text keeps its widget, so the frequent renders do not rebuild it or drop a
    // selection the user has made.
    auto setMentionText = [this](QVBoxLayout* box, const QString& objectName, const QString& text,
                                 const QString& empty) {
        const QString shown = text.trimmed().isEmpty() ? empty : text.trimmed();
        if (box->count() > 1) {
            auto* current = qobject_cast<MentionText*>(box->itemAt(1)->widget());
            if (current && current->text() == shown) {
                return;
            }
            QWidget* old = box->itemAt(1)->widget();
            box->removeWidget(old);
            // Deleted later rather than now, because a render can come while an event of the old
            // text is still being handled.
            old->deleteLater();
        }
        auto* mention = new MentionText(shown);
        mention->setObjectName(objectName);
        if (text.trimmed().isEmpty()) {
            mention->label()->setProperty("role", "muted");
        }
        connect(mention, &MentionText::mentionActivated, this, [this](const QString& handle) {
            // Set before the member opens, so that the row's clicked handler, which may follow
            // from the same mouse release, sees it and leaves the editor closed.
            _handleTapped = true;
            openMention(handle);
        });
        box->addWidget(mention);
    };
    setMentionText(_announcementBox, QStringLiteral("group-announcement-text"),
                   _group.announcement(), QStringLiteral("暂无群公告"));
    setMentionText(_descriptionBox, QStringLiteral("group-description-text"), _group.description(),
                   QStringLiteral("暂无群简介"));
    // Done at each render because the role may have changed while the text stayed the same, in
    // which case setMentionText keeps the old widget with its old settings.
    for (QWidget* row : {_announcementRow, _descriptionRow}) {
        auto* tap = static_cast<TapRow*>(row);
        tap->setTappable(manager);
        tap->findChild<QLabel*>(QStringLiteral("group-chevron"))->setVisible(manager);
        // In a row that opens an editor the text is not selectable, so that a press on it
        // reaches the row; handles stay links.
        for (MentionText* text : row->findChildren<MentionText*>()) {
            const QList<MentionSpan> spans = mentionSpans(text->text());
            // True when the text is a single stretch without a handle. Such a text needs no links:
            // for a manager the label then ignores the mouse entirely, and for others it can be
            // selected for copying.
            const bool plain = spans.size() == 1 && !spans.front().mention;
            if (manager) {
                text->label()->setTextInteractionFlags(plain ? Qt::NoTextInteraction
                                                             : Qt::LinksAccessibleByMouse |
                                                                   Qt::LinksAccessibleByKeyboard);
            } else {
                text->label()->setTextInteractionFlags(plain ? Qt::TextSelectableByMouse
                                                             : Qt::TextBrowserInteraction);
            }
        }
    }
    _announcementRow->setAccessibleName(QStringLiteral("群公告：") +
                                        (_group.announcement().trimmed().isEmpty()
                                             ? QStringLiteral("暂无群公告")
                                             : _group.announcement().trimmed()));
    _descriptionRow->setAccessibleName(QStringLiteral("群简介：") +
                                       (_group.description().trimmed().isEmpty()
                                            ? QStringLiteral("暂无群简介")
                                            : _group.description().trimmed()));

    const QString policy = groupJoinPolicyLabel(_group.joinPolicy());
    _joinPolicyValue->setText(policy);
    auto* policyRow = static_cast<TapRow*>(_joinPolicy);
    // Changing how people join is for the owner, so an admin sees the value without the arrow.
    policyRow->setTappable(owner);
    policyRow->findChild<QLabel*>(QStringLiteral("group-chevron"))->setVisible(owner);
    policyRow->setAccessibleName(QStringLiteral("加入方式：") + policy);

    // Anything other than "visible", an unknown or empty value included, is shown as hidden.
    const bool visible = _group.searchVisibility() == QLatin1String("visible");
    _searchSwitch->setChecked(visible);
    _searchSwitch->setEnabled(owner && !_saving);
    _searchLine->setText(visible ? QStringLiteral("用户可以通过搜索找到群组")
                                 : QStringLiteral("群组不会出现在公开搜索中"));

    // The number is left out while loading, so that the first load does not announce a group of 0
    // members.
    _membersTitle->setText(_loadingMembers
                               ? QStringLiteral("成员")
                               : QStringLiteral("成员 ") + QString::number(_members.size()));
    _membersAdd->setVisible(manager);
    _membersAdd->setEnabled(!_saving);
    _leave->setEnabled(!_saving);
    _renderMembers();
}

void GroupDetailScreen::_renderMembers() {
    // Loading again over members already shown keeps them in place: the page keeps its height
    // and its scroll position (a member action reloads the list under the user's eyes).
    const bool firstLoad = _loadingMembers && (_members.isEmpty() || _membersError);
    _membersLoading->setVisible(firstLoad);
    _membersErrorRow->setVisible(!_loadingMembers && _membersError.has_value());
    _membersErrorText->setText(_membersError.value_or(QString()));
    // After a failed load the error row stands in for the list, although _members still holds the
    // last good result and the count in the header goes on using it.
    _memberList->setVisible(!firstLoad && !_membersError);
    QList<PersonRow> rows;
    rows.reserve(_members.size());
    for (const ChatGroupMember& member : _members) {
        // The fourth field labels the row "管理" where tapping it leads to the member actions, by
        // the same test the click handler makes.
        rows.append({member.accountId(), groupMemberName(member), groupMemberSubtitle(member),
                     _canManageMember(member) ? QStringLiteral("管理") : QString(), false});
    }
    _memberRows->setRows(std::move(rows));
}

// ---- Loading and changing ----

QCoro::Task<void> GroupDetailScreen::reloadMembers() {
    return _reloadMembers();
}

// Loads the members and the group record side by side: a QCoro task starts running when it is
// called, so the member load is already under way when refreshGroups begins. A call during a
// member load is dropped, which also keeps repeated pulls from piling up.
QCoro::Task<void> GroupDetailScreen::reload() {
    if (_loadingMembers) {
        co_return;
    }
    // Starts the next pull from zero; otherwise a single further notch would trigger another
    // reload.
    _pullWheel = 0;
    QPointer<GroupDetailScreen> self(this);
    auto members = _reloadMembers();
    // The group's own record (name, announcement, settings) as the node has it now.
    HomeViewModel& viewModel = _viewModel;
    auto refreshing = viewModel.refreshGroups();
    co_await std::move(refreshing);
    if (!self) {
        co_return;
    }
    // Takes the fresh record from the refreshed list. If the group is not listed any more, the
    // page goes on showing the record it had.
    for (const ChatGroup& listed : _viewModel.groups()) {
        if (listed.groupId() == _group.groupId()) {
            _group = listed;
        }
    }
    _render();
    // Waits for the other half too, so that the task ends when both are done. _reloadMembers turns
    // a failed load into an error row, so such a failure does not surface here.
    co_await std::move(members);
}

// Watches for a pull past the top and hands each event on through the base class, so normal
// scrolling and clicking are unaffected.
bool GroupDetailScreen::eventFilter(QObject* watched, QEvent* event) {
    if (_scroll && watched == _scroll->viewport()) {
        const bool atTop =
            _scroll->verticalScrollBar()->value() == _scroll->verticalScrollBar()->minimum();
        if (event->type() == QEvent::Wheel) {
            const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
            // Counts upward turns made when the page is already at its top. With 120 units a notch
            // the sum goes 120, 240, 360, and the third one reloads. Turns that merely scroll up
            // to the top add nothing, and nothing is counted during a load.
            if (delta > 0 && atTop && !_loadingMembers) {
                _pullWheel += delta;
                if (_pullWheel >= kPullWheel) {
                    detach(reload());
                }
            } else if (delta < 0) {
                // Turning back down gives up the pull, so two notches up, one down and one up
                // leave 120 and not 360.
                _pullWheel = 0;
            }
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // A drag counts only if it starts at the top; elsewhere _dragStartY stays unset and
            // the release is ignored.
            if (mouse->button() == Qt::LeftButton && atTop) {
                _dragStartY = mouse->globalPosition().toPoint().y();
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (_dragStartY && mouse->button() == Qt::LeftButton) {
                // Global positions are used so that the distance does not depend on how the
                // content moves. The start is cleared whether or not the pull was long enough, so
                // a later release cannot reuse it.
                const int pulled = mouse->globalPosition().toPoint().y() - *_dragStartY;
                _dragStartY.reset();
                if (pulled >= kPullDrag && atTop && !_loadingMembers) {
                    detach(reload());
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Loads the members and shows the outcome, whether a list or an error. It may be called while
// another load runs: each call takes a new number, and the one holding the latest number finishes
// the job.
QCoro::Task<void> GroupDetailScreen::_reloadMembers() {
    QPointer<GroupDetailScreen> self(this);
    // If load 1 is still waiting when load 2 starts, load 1 later finds the number at 2 and leaves
    // without touching anything. It must not clear _loadingMembers either, because load 2 is still
    // running.
    const int generation = ++_loadGeneration;
    _loadingMembers = true;
    _render();
    HomeViewModel& viewModel = _viewModel;
    std::optional<QList<ChatGroupMember>> loaded;
    QString failure;
    try {
        auto loading = viewModel.loadGroupMembers(_group.groupId());
        loaded = co_await std::move(loading);
    } catch (...) {
        // Keeps the text for later instead of showing it here, since the checks that the screen
        // still exists and that this load is the latest have yet to be made.
        failure = errorText(std::current_exception());
    }
    // The pointer is tested first: reading _loadGeneration goes through the screen and is valid
    // only while it exists.
    if (!self || generation != _loadGeneration) {
        co_return;
    }
    if (loaded) {
        _members = std::move(*loaded);
        _membersError.reset();
        _picture->setMembers(_members);
    } else {
        // _members is left alone, so a failed reload does not lose the earlier list.
        _membersError = failure;
    }
    _loadingMembers = false;
    // Read before _render, which replaces the rows and may change the page height and with it the
    // scroll position.
    const int scrolled = _scroll ? _scroll->verticalScrollBar()->value() : 0;
    _render();
    if (_scroll && _scroll->widget()) {
        // The page keeps its place: once now and once more when the new rows are laid out.
        QScrollBar* bar = _scroll->verticalScrollBar();
        bar->setValue(scrolled);
        // The scroll bar's range can still be the old one at this point and would clamp the value.
        // The bar is the timer's context object, so the call is dropped if the bar is destroyed
        // first.
        QTimer::singleShot(0, bar, [bar, scrolled] { bar->setValue(scrolled); });
    }
}

// Runs one change of the group with the page locked: sets _saving, awaits `change`, takes over the
// record it returns and shows a notice. An exception and an empty result both count as failure. It
// yields true only when the change succeeded and the screen still exists, so a caller may go on
// using the screen after true. The arguments are taken by value because they must last as long as
// the coroutine.
QCoro::Task<bool>
GroupDetailScreen::_changeGroup(std::function<QCoro::Task<std::optional<ChatGroup>>()> change,
                                QString successText, QString failureText) {
    // A second change is refused without a notice while one is running, and `change` is not even
    // called.
    if (_saving) {
        co_return false;
    }
    QPointer<GroupDetailScreen> self(this);
    _saving = true;
    _render();
    HomeViewModel& viewModel = _viewModel;
    std::optional<ChatGroup> updated;
    try {
        auto changing = change();
        updated = co_await std::move(changing);
    } catch (...) {
        updated.reset();
    }
    if (!self) {
        co_return false;
    }
    // Unlocked before the render below, so that the buttons come back whether the change succeeded
    // or not.
    _saving = false;
    if (updated) {
        _group = *updated;
    }
    _render();
    if (!updated) {
        // The view model's own error text is preferred; the caller's general wording is used when
        // there is none.
        const QString error = viewModel.groupError().value_or(QString());
        _notice(error.isEmpty() ? failureText : error);
        co_return false;
    }
    _notice(successText);
    co_return true;
}

// Sends one action on a member and, if it succeeded, loads the list again, because the record that
// _changeGroup takes over does not update _members. `muteMinutes` is given for muting alone.
QCoro::Task<void> GroupDetailScreen::_memberAction(QString action, QString accountId,
                                                   QString successText,
                                                   std::optional<qint64> muteMinutes) {
    HomeViewModel& viewModel = _viewModel;
    const QString groupId = _group.groupId();
    auto changing = _changeGroup(
        [&viewModel, groupId, action, accountId, muteMinutes] {
            return viewModel.manageGroupMember(groupId, action, accountId, muteMinutes);
        },
        successText, QStringLiteral("群成员操作失败"));
    if (co_await std::move(changing)) {
        auto reloading = _reloadMembers();
        co_await std::move(reloading);
    }
}

// Sends the fields filled in by the caller as one settings change. Its callers set just the fields
// they mean to change.
QCoro::Task<void> GroupDetailScreen::_updateSettings(GroupUpdate update) {
    HomeViewModel& viewModel = _viewModel;
    const QString groupId = _group.groupId();
    auto changing = _changeGroup(
        [&viewModel, groupId, update = std::move(update)]() mutable {
            return viewModel.updateGroupSettings(groupId, std::move(update));
        },
        QStringLiteral("群设置已更新"), QStringLiteral("群设置更新失败"));
    co_await std::move(changing);
}

void GroupDetailScreen::_setSearchVisible(bool visible) {
    // By now the switch is already back at the old value, so leaving here needs nothing undone.
    if (!isOwner() || _saving) {
        return;
    }
    GroupUpdate update;
    update.searchVisibility = visible ? QStringLiteral("visible") : QStringLiteral("hidden");
    detach(_updateSettings(std::move(update)));
}

void GroupDetailScreen::toggleMuted() {
    // Like the other public actions here, this starts the coroutine and returns at once; the
    // result shows up later on the page and in a notice.
    detach(_toggleMuted());
}

QCoro::Task<void> GroupDetailScreen::_toggleMuted() {
    QPointer<GroupDetailScreen> self(this);
    // Decided once, before the wait, so that the value saved and the notice shown agree. This
    // setting does not go through _changeGroup, so it neither sets _saving nor is held up by it.
    const bool muting = !_viewModel.isGroupMuted(_group.groupId());
    auto saving = _viewModel.setGroupMuted(_group.groupId(), muting);
    co_await std::move(saving);
    if (!self) {
        co_return;
    }
    _render();
    _notice(muting ? QStringLiteral("已开启该群的消息免打扰")
                   : QStringLiteral("已恢复该群的消息通知"));
}

// ---- Members ----

void GroupDetailScreen::showMemberActions(const ChatGroupMember& member) {
    detach(_showMemberActions(member));
}

// Offers the actions that fit the member, then carries out the one chosen, with a further question
// for muting and removal. The member is taken by value because the list it came from may be
// replaced while the sheet is open. Whether this member may be managed at all is for the callers
// to check first.
QCoro::Task<void> GroupDetailScreen::_showMemberActions(ChatGroupMember member) {
    QPointer<GroupDetailScreen> self(this);
    const bool owner = isOwner();
    QList<SheetChoice> choices;
    // Role changes are for the owner. An owner opening a muted admin gets 取消管理员, 解除禁言 and 移出群组; an
    // admin opening an unmuted member gets 设置禁言 and 移出群组.
    if (owner && member.role() == QLatin1String("member")) {
        choices.append({QStringLiteral("promote_admin"), QStringLiteral("设为管理员")});
    }
    if (owner && member.role() == QLatin1String("admin")) {
        choices.append({QStringLiteral("demote_admin"), QStringLiteral("取消管理员")});
    }
    if (member.isMuted()) {
        choices.append({QStringLiteral("unmute_member"), QStringLiteral("解除禁言")});
    } else {
        choices.append({QStringLiteral("mute_member"), QStringLiteral("设置禁言")});
    }
    choices.append({QStringLiteral("remove_member"), QStringLiteral("移出群组"), {}, true});

    // Shared between the sheet, which writes the code, and this coroutine, which reads it, so it
    // stays valid whichever of the two goes first.
    auto chosen = std::make_shared<QString>();
    QPointer<QDialog> sheet = choiceSheet(this, QStringLiteral("group-member-actions"),
                                          memberSheetHead(member), {}, {}, choices, chosen);
    // open() returns at once and the wait happens in the coroutine, so the event loop keeps
    // running. The sheet can be destroyed meanwhile, for example along with the page that is its
    // parent, which is why it is held in a QPointer.
    sheet->open();
    auto waiting = waitForDialog(sheet);
    const std::optional<int> result = co_await std::move(waiting);
    if (sheet) {
        sheet->deleteLater();
    }
    // An empty result also differs from Accepted, so a sheet that ended without an answer is
    // treated like a cancelled one.
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    // Taken from the copy of the member, so the questions below name the person who was tapped
    // even if the list has changed.
    const QString name = groupMemberName(member);
    const QString action = *chosen;
    if (action == QLatin1String("promote_admin")) {
        auto acting = _memberAction(action, member.accountId(), QStringLiteral("已设为管理员"));
        co_await std::move(acting);
    } else if (action == QLatin1String("demote_admin")) {
        auto acting = _memberAction(action, member.accountId(), QStringLiteral("已取消管理员"));
        co_await std::move(acting);
    } else if (action == QLatin1String("unmute_member")) {
        auto acting = _memberAction(action, member.accountId(), QStringLiteral("已解除禁言"));
        co_await std::move(acting);
    } else if (action == QLatin1String("mute_member")) {
        QList<SheetChoice> durations;
        for (const MuteDuration& duration : kMuteDurations) {
            durations.append(
                {QString::number(duration.minutes), QString::fromUtf8(duration.label)});
        }
        auto minutes = std::make_shared<QString>();
        QPointer<QDialog> chooser = choiceSheet(
            this, QStringLiteral("group-mute-durations"), nullptr, QStringLiteral("禁言 ") + name,
            QStringLiteral("禁言期间该成员不能发送群消息"), durations, minutes);
        chooser->open();
        auto choosing = waitForDialog(chooser);
        const std::optional<int> picked = co_await std::move(choosing);
        if (chooser) {
            chooser->deleteLater();
        }
        if (!self || picked != QDialog::Accepted) {
            co_return;
        }
        QString label;
        // Looks up the wording for the notice by the code chosen: "60" gives "1 小时", and so "已禁言1
        // 小时", while 60 goes out as the number of minutes.
        for (const MuteDuration& duration : kMuteDurations) {
            if (QString::number(duration.minutes) == *minutes) {
                label = QString::fromUtf8(duration.label);
            }
        }
        auto acting = _memberAction(action, member.accountId(), QStringLiteral("已禁言") + label,
                                    minutes->toLongLong());
        co_await std::move(acting);
    } else if (action == QLatin1String("remove_member")) {
        // Removal is asked about again, as a single tap in the sheet would otherwise be enough to
        // put someone out of the group.
        QPointer<FittedDialog> confirm =
            questionDialog(this, QStringLiteral("group-remove-confirm"), QStringLiteral("移出群组"),
                           QStringLiteral("确定将 ") + name + QStringLiteral(" 移出群组吗？"),
                           QStringLiteral("取消"), QStringLiteral("移出"), true);
        confirm->open();
        auto confirming = waitForDialog(confirm);
        const std::optional<int> answer = co_await std::move(confirming);
        if (!self || answer != QDialog::Accepted) {
            co_return;
        }
        auto acting = _memberAction(action, member.accountId(), QStringLiteral("成员已移出群组"));
        co_await std::move(acting);
    }
}

void GroupDetailScreen::openMemberManagement() {
    detach(_openMemberManagement());
}

QCoro::Task<void> GroupDetailScreen::_openMemberManagement() {
    QPointer<GroupDetailScreen> self(this);
    auto* rows = new PersonListModel;
    // The sheet gets its own model with a copy of the rows, so a reload of the page behind it does
    // not move rows under the user's pointer.
    rows->setRows(_memberRows->rows());
    auto chosen = std::make_shared<QString>();
    QPointer<QDialog> sheet = listSheet(
        this, QStringLiteral("group-member-management"), QStringLiteral("成员管理"),
        QString::number(_members.size()) + QStringLiteral(" 成员 · 选择成员进行管理"), rows, 0.72,
        [this](const QString& key) {
            const auto member = _memberWithId(key);
            return member && _canManageMember(*member);
        },
        chosen);
    sheet->open();
    auto waiting = waitForDialog(sheet);
    const std::optional<int> result = co_await std::move(waiting);
    if (sheet) {
        sheet->deleteLater();
    }
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    // Looked up afresh after the wait, so the action sheet starts from the member's present role
    // and mute state. If the member is gone by then, nothing opens.
    if (const auto member = _memberWithId(*chosen)) {
        auto showing = _showMemberActions(*member);
        co_await std::move(showing);
    }
}

void GroupDetailScreen::addMember() {
    detach(_addMember());
}

// Lists the contacts that are not members yet and sends add_member for the one picked. The group's
// members come from the last successful load.
QCoro::Task<void> GroupDetailScreen::_addMember() {
    QPointer<GroupDetailScreen> self(this);
    QList<PersonRow> candidates;
    // Friends not in the group yet; the reserved service account never joins one.
    for (const ContactSummary& contact : listedContacts(_viewModel.contacts(), QString())) {
        if (_memberWithId(contact.accountId())) {
            continue;
        }
        const QString name = contact.displayName().trimmed();
        // A contact whose display name is blank after trimming is shown by a shortened account id,
        // so no row is without a title. The full id stays the key that is sent.
        candidates.append({contact.accountId(),
                           name.isEmpty() ? compactWalletAddress(contact.accountId()) : name,
                           QStringLiteral("好友"), QString(), true});
    }
    if (candidates.isEmpty()) {
        _notice(QStringLiteral("通讯录里没有可添加的新好友"));
        co_return;
    }
    auto* rows = new PersonListModel;
    rows->setRows(std::move(candidates));
    auto chosen = std::make_shared<QString>();
    QPointer<QDialog> sheet =
        listSheet(this, QStringLiteral("group-add-member"), QStringLiteral("添加成员"),
                  QStringLiteral("从通讯录选择好友"), rows, 0.58, {}, chosen);
    sheet->open();
    auto waiting = waitForDialog(sheet);
    const std::optional<int> result = co_await std::move(waiting);
    if (sheet) {
        sheet->deleteLater();
    }
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    auto acting =
        _memberAction(QStringLiteral("add_member"), *chosen, QStringLiteral("成员已加入群组"));
    co_await std::move(acting);
}

void GroupDetailScreen::leaveGroup() {
    detach(_leaveGroup());
}

// Asks, leaves, and then takes the user away from the page. It does not use _changeGroup because
// success here means going away, not showing an updated record, but it keeps to the same _saving
// lock.
QCoro::Task<void> GroupDetailScreen::_leaveGroup() {
    if (_saving) {
        co_return;
    }
    QPointer<GroupDetailScreen> self(this);
    QPointer<FittedDialog> confirm = questionDialog(
        this, QStringLiteral("group-leave-confirm"), QStringLiteral("退出群组"),
        isOwner() ? QStringLiteral("退出后，群主将自动转让给一名管理员或成员。确定退出吗？")
                  : QStringLiteral("退出后将不再接收群消息。确定退出吗？"),
        QStringLiteral("取消"), QStringLiteral("退出"), true);
    confirm->open();
    auto confirming = waitForDialog(confirm);
    const std::optional<int> answer = co_await std::move(confirming);
    // _saving is looked at again because another change may have started while the question was
    // open.
    if (!self || answer != QDialog::Accepted || _saving) {
        co_return;
    }
    const QString own = _ownAccountId();
    if (own.isEmpty()) {
        co_return;
    }
    // Set back only on failure. After a success the page stays locked while the groups are
    // refreshed, so no more changes can be started on a group that has been left.
    _saving = true;
    _render();
    HomeViewModel& viewModel = _viewModel;
    std::optional<ChatGroup> left;
    try {
        auto leaving =
            viewModel.manageGroupMember(_group.groupId(), QStringLiteral("leave_group"), own);
        left = co_await std::move(leaving);
    } catch (...) {
        left.reset();
    }
    if (!self) {
        co_return;
    }
    if (!left) {
        _saving = false;
        _render();
        const QString error = viewModel.groupError().value_or(QString());
        _notice(error.isEmpty() ? QStringLiteral("退出群组失败") : error);
        co_return;
    }
    // The notice belongs to the window, which stays when this page goes (the page may have
    // left it already once the group is gone from the lists).
    QPointer<QWidget> window = this->window();
    auto refreshing = viewModel.refreshGroups();
    co_await std::move(refreshing);
    // Checked separately from the screen: the user should learn that leaving worked even when this
    // page has already gone.
    if (window) {
        showTransientNotice(window, QStringLiteral("已退出群组"));
    }
    if (!self) {
        co_return;
    }
    // The callback is optional; without one, where to go next is left to whoever shows this page.
    // It comes last, since it may lead to the screen being removed.
    if (_options.returnToFirst) {
        _options.returnToFirst();
    }
}

// ---- Editors ----

void GroupDetailScreen::editAnnouncement() {
    detach(_editAnnouncement());
}

// Opens the editor with the current text and sends the result. An accepted empty text is sent as
// well, which is how an announcement is cleared.
QCoro::Task<void> GroupDetailScreen::_editAnnouncement() {
    if (!canManage()) {
        co_return;
    }
    QPointer<GroupDetailScreen> self(this);
    auto text = std::make_shared<QString>();
    QPointer<QDialog> editor = announcementEditor(this, _group.announcement(), text);
    editor->open();
    auto waiting = waitForDialog(editor);
    const std::optional<int> result = co_await std::move(waiting);
    if (editor) {
        // Released with a delay rather than by deleteLater as the sheets are, because the editor's
        // input fields have to outlive its closing.
        releaseEditorLater(editor);
    }
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    GroupUpdate update;
    update.announcement = *text;
    auto updating = _updateSettings(std::move(update));
    co_await std::move(updating);
}

void GroupDetailScreen::editProfile() {
    detach(_editProfile());
}

QCoro::Task<void> GroupDetailScreen::_editProfile() {
    // A manager who is not the owner gets in too, with the account field closed to them. The
    // checks are repeated here because the description row can start this as well as the edit
    // button.
    if (!canManage() || _saving) {
        co_return;
    }
    QPointer<GroupDetailScreen> self(this);
    // Fixed for the whole edit: the same value decides whether the editor allows the account to be
    // changed and whether the save includes it.
    const bool owner = isOwner();
    auto edit = std::make_shared<ProfileEdit>();
    QPointer<QDialog> editor = profileEditor(this, _group, owner, edit);
    editor->open();
    auto waiting = waitForDialog(editor);
    const std::optional<int> result = co_await std::move(waiting);
    if (editor) {
        releaseEditorLater(editor);
    }
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    GroupUpdate update;
    update.name = edit->name;
    update.description = edit->description;
    // Only the owner may change the group's account; an admin's save leaves it out.
    if (owner) {
        update.username = edit->username;
    }
    auto updating = _updateSettings(std::move(update));
    co_await std::move(updating);
}

void GroupDetailScreen::chooseJoinPolicy() {
    detach(_chooseJoinPolicy());
}

QCoro::Task<void> GroupDetailScreen::_chooseJoinPolicy() {
    if (!isOwner()) {
        co_return;
    }
    QPointer<GroupDetailScreen> self(this);
    QString current = _group.joinPolicy();
    // An unknown or empty policy is treated as invite_only, the narrowest one, so the sheet has a
    // choice marked as current.
    if (current != QLatin1String("open") && current != QLatin1String("approval")) {
        current = QStringLiteral("invite_only");
    }
    // The fields after the texts are `destructive`, false for these, and `current`, which is true
    // for exactly one of the three after the step above.
    const QList<SheetChoice> choices{
        {QStringLiteral("invite_only"), QStringLiteral("仅限邀请"),
         QStringLiteral("只有管理员可以添加成员"), false, current == u"invite_only"},
        {QStringLiteral("approval"), QStringLiteral("需要审批"),
         QStringLiteral("新成员提交申请后由管理员批准"), false, current == u"approval"},
        {QStringLiteral("open"), QStringLiteral("公开加入"),
         QStringLiteral("找到群组的用户可以直接加入"), false, current == u"open"},
    };
    auto chosen = std::make_shared<QString>();
    QPointer<QDialog> sheet = choiceSheet(this, QStringLiteral("group-join-policy-sheet"), nullptr,
                                          QStringLiteral("谁可以加入群组"), {}, choices, chosen);
    sheet->open();
    auto waiting = waitForDialog(sheet);
    const std::optional<int> result = co_await std::move(waiting);
    if (sheet) {
        sheet->deleteLater();
    }
    // Choosing the policy already in force closes the sheet without a request or a notice.
    if (!self || result != QDialog::Accepted || *chosen == current) {
        co_return;
    }
    GroupUpdate update;
    update.joinPolicy = *chosen;
    auto updating = _updateSettings(std::move(update));
    co_await std::move(updating);
}

// ---- Mentions ----

void GroupDetailScreen::openMention(const QString& handle) {
    // Turns a handle from the text into a plain lower-case name and compares it with the loaded
    // members without regard to case: "@Ann" becomes "ann" and matches the username "ANN". The
    // first match is opened.
    QString name = handle;
    if (const qsizetype at = name.indexOf(QLatin1Char('@')); at >= 0) {
        name.remove(at, 1);
    }
    name = name.toLower();
    for (const ChatGroupMember& member : _members) {
        if (member.username().toLower() == name) {
            // The profile goes on top in the same stack, so the detail page keeps its widgets and
            // scroll position underneath. The callback returns to it and is harmless when called
            // twice, as the detail page is then already on top.
            auto* profile = new GroupMemberProfileScreen(member, [this] {
                QWidget* top = _pages->currentWidget();
                if (top != _detail) {
                    _pages->removeWidget(top);
                    // The callback is called from within the profile page, so that page must
                    // survive until the call has returned.
                    top->deleteLater();
                    _pages->setCurrentWidget(_detail);
                }
            });
            _pages->addWidget(profile);
            _pages->setCurrentWidget(profile);
            return;
        }
    }
    // Reached for a name nobody in the list has, and for any name while the members have not been
    // loaded yet.
    _notice(QStringLiteral("群成员 @") + name + QStringLiteral(" 暂无可查看资料"));
}

} // namespace tav
