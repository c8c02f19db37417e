/*
 * Runs the signed-in workspace: a rail chooses one of four sections, a list column serves chats
 * and contacts, and a content area holds one pane with pages stacked over it. User actions set the
 * section and the selected conversation and then call _rebuild, which refreshes the rail and the
 * visible list and replaces the pane only when section or conversation changed. Changes in the
 * view model take the same path and are compared with a stored baseline to raise a notice of new
 * messages. Incoming calls open dialogs. Work that must not run inside a notification is put off
 * with zero-length timers.
 */
#include "workspace/desktop_home_screen.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/home_account.hpp"
#include "common/placeholder.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/vorn_api.hpp"
#include "data/wallet.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/contacts/add_contact_sheet.hpp"
#include "features/groups/group_creation_screen.hpp"
#include "features/home/conversation_presentation.hpp"
#include "features/home/home_view_model.hpp"
#include "platform/app_lifecycle.hpp"
#include "screens/calls/desktop_live_call_dialog.hpp"
#include "screens/calls/external_call_screen.hpp"
#include "screens/calls/group_call_dialog.hpp"
#include "screens/chat/desktop_chat_pane.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/contacts/contact_list.hpp"
#include "screens/contacts/contact_profile_screen.hpp"
#include "screens/contacts/contacts_overview.hpp"
#include "screens/discover/desktop_discover_pane.hpp"
#include "screens/groups/group_detail_screen.hpp"
#include "screens/home/backup_reminder.hpp"
#include "screens/home/chat_list.hpp"
#include "screens/home/damaged_history_banner.hpp"
#include "screens/home/desktop_rail.hpp"
#include "screens/home/friend_requests_dialog.hpp"
#include "screens/home/incoming_notice.hpp"
#include "screens/home/list_header.hpp"
#include "screens/profile/desktop_message_retention_page.hpp"
#include "screens/profile/desktop_profile_pane.hpp"
#include "security/app_lock.hpp"
#include "widgets/transient_notice.hpp"
#include "workspace/page_frame.hpp"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedLayout>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include <algorithm>

namespace tav {

namespace {

constexpr int kNoticeMs = 4000;
constexpr int kNoticeMargin = 16;
// Below the conversation header (70 px) and its encryption line.
constexpr int kNoticeTop = 70 + 44;
constexpr int kListWidth = 240;

const QString kAvatarFailed = QStringLiteral("头像保存失败，请换一张图片重试");

// Expects at least one count above 0. With 2 and 1 the text names both; with 0 messages it falls
// through to the friend activity text.
QString noticeSummary(int newChats, int newActivity) {
    if (newChats > 0 && newActivity > 0) {
        return QStringLiteral("收到 %1 条新消息、%2 条好友动态").arg(newChats).arg(newActivity);
    }
    if (newChats > 0) {
        return QStringLiteral("收到 %1 条新消息").arg(newChats);
    }
    return QStringLiteral("收到 %1 条好友动态").arg(newActivity);
}

} // namespace

// The order at the end matters: the baseline is taken before changes are compared with it, the
// avatar is loaded before the first rebuild so that the rail has it, and calls are checked last,
// over a finished screen.
DesktopHomeScreen::DesktopHomeScreen(HomeViewModel& viewModel, WalletController& wallet,
                                     AppLockController& appLock, DesktopHomeOptions options,
                                     QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _wallet(wallet), _appLock(appLock),
      _options(std::move(options)), _clock(_options.clock ? *_options.clock : Clock::system()) {
    setObjectName(QStringLiteral("desktop-home-screen"));
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _rail = new DesktopRail;
    _rail->onSelect = [this](int section) {
        selectSection(section);
    };
    row->addWidget(_rail);

    _listColumn = new QWidget;
    _listColumn->setObjectName(QStringLiteral("desktop-list-column"));
    _listColumn->setAttribute(Qt::WA_StyledBackground);
    _listColumn->setFixedWidth(kListWidth);
    _listColumn->setStyleSheet(
        QStringLiteral("#desktop-list-column { background: %1; border-right: 1px solid %2; }")
            .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* listColumn = new QVBoxLayout(_listColumn);
    // The 1 px on the right leaves the column's border uncovered by its children.
    listColumn->setContentsMargins(0, 0, 1, 0);
    listColumn->setSpacing(0);
    _listHeader = new ListHeader;
    _listHeader->setAddFriendAction([this] { openAddFriend(); });
    _listHeader->setCreateGroupAction([this] { openCreateGroup(); });
    _listHeader->setMessageSettingsAction([this] { openMessageSettings(); });
    // The query is kept and handed to whichever list is showing on each rebuild, so it also
    // applies after a switch between chats and contacts.
    _listHeader->onSearch = [this](const QString& text) {
        _searchQuery = text;
        _rebuild();
    };
    listColumn->addWidget(_listHeader);
    auto* bodies = new QWidget;
    auto* bodyStack = new QStackedLayout(bodies);
    _chatList = new ChatList(_viewModel, _clock);
    _chatList->onChoose = [this](const Conversation& conversation) {
        selectConversation(conversation);
    };
    _chatList->onOpenFriendRequests = [this] {
        openFriendRequests();
    };
    _contactList = new ContactList(_viewModel, _clock);
    _contactList->onOpen = [this](const ContactSummary& contact) {
        selectConversation(Conversation::contact(contact));
    };
    // Adding the lists to the stack makes bodies their parent; _rebuild finds the stack again
    // through that parent.
    bodyStack->addWidget(_chatList);
    bodyStack->addWidget(_contactList);
    listColumn->addWidget(bodies, 1);
    row->addWidget(_listColumn);

    _contentHolder = new QWidget;
    _contentHolder->setObjectName(QStringLiteral("desktop-content"));
    auto* holder = new QVBoxLayout(_contentHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(0);
    _damagedBanner = new DamagedHistoryBanner(_viewModel);
    _damagedBanner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    holder->addWidget(_damagedBanner);
    _backupReminder = new BackupReminder(_wallet, _options.supportDirectory);
    holder->addWidget(_backupReminder);
    row->addWidget(_contentHolder, 1);

    // A child of the screen outside every layout, so it floats over the content; _placeNotice sets
    // its size and position.
    _notice = new DesktopIncomingNotice(this);
    _notice->hide();
    _notice->onOpen = [this] {
        openIncomingNotice();
    };
    _notice->onClose = [this] {
        closeIncomingNotice();
    };
    _noticeTimer = new QTimer(this);
    _noticeTimer->setSingleShot(true);
    // A coarse timer may move its end by up to a twentieth of the interval either way; a
    // restarted notice must really get its full time again.
    _noticeTimer->setTimerType(Qt::PreciseTimer);
    _noticeTimer->setInterval(kNoticeMs);
    connect(_noticeTimer, &QTimer::timeout, this, [this] {
        // An empty body is the mark for no notice: noticeTitle and noticeBody then both return an
        // empty string.
        _noticeBody.clear();
        _notice->hide();
    });

    // Keyboard: the search field, and moving between conversations from anywhere.
    auto shortcut = [this](const QKeySequence& keys, auto action) {
        auto* made = new QShortcut(keys, this);
        // The keys work while the focus is in this screen or one of its children, not in a
        // separate dialog window.
        made->setContext(Qt::WidgetWithChildrenShortcut);
        connect(made, &QShortcut::activated, this, action);
    };
    shortcut(QKeySequence::Find, [this] {
        // Inside the open conversation the key searches its messages.
        auto* pane = dynamic_cast<DesktopChatPane*>(_content);
        // The focus widget may be null; isAncestorOf then says false and the key goes to the
        // list's search.
        if (pane && pane->isAncestorOf(QApplication::focusWidget())) {
            pane->openSearch();
            return;
        }
        // The list column is hidden outside sections 0 and 1, and a hidden field cannot take the
        // focus.
        if (_section != 0 && _section != 1) {
            selectSection(0);
        }
        _listHeader->searchField()->setFocus(Qt::ShortcutFocusReason);
        _listHeader->searchField()->selectAll();
    });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::ALT | Qt::Key_Down)}) {
        shortcut(keys, [this] { moveConversation(1); });
    }
    // With Shift held, Tab often arrives as Backtab, so both spellings are bound to the same step
    // back.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::ALT | Qt::Key_Up)}) {
        shortcut(keys, [this] { moveConversation(-1); });
    }

    connect(&_viewModel, &ChangeNotifier::changed, this, &DesktopHomeScreen::_onViewModelChanged);
    // What the view model could not store or read, said where the user looks.
    connect(&_viewModel, &HomeViewModel::noticeRaised, this,
            [this](const QString& text) { showTransientNotice(this, text, 6000); });
    connect(&_wallet, &ChangeNotifier::changed, this, [this] { _rebuild(); });
    // Coming back to the foreground drops what the retention period no longer keeps.
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
            [this](AppLifecycleState state) {
                if (state == AppLifecycleState::Resumed) {
                    detach(_viewModel.runLocalRetentionCleanup());
                }
            });
    _takeBaseline();
    _loadAvatar();
    _rebuild();
    connect(&_viewModel.callController(), &ChangeNotifier::changed, this,
            &DesktopHomeScreen::_handleCalls);
    // The signals report later changes only; a call already ringing when the screen is built is
    // picked up by these two direct calls.
    _handleCalls();
    _handleExternalCalls();
}

DesktopHomeScreen::~DesktopHomeScreen() {
    _noticeTimer->stop();
    // A call dialog closing with this screen releases its call, and the controller then
    // tells its listeners: this screen is no longer one of them.
    disconnect(&_viewModel.callController(), nullptr, this, nullptr);
    // Retired pages have no parent any more, so the screen's destruction would not take them
    // along, and their callbacks hold this screen. Those already deleted are null here, and
    // deleting null does nothing.
    for (const QPointer<PageFrame>& frame : std::as_const(_retiredPages)) {
        delete frame.data();
    }
}

// Stores the account and the four counters that _handleViewModelChange measures the next change
// against.
void DesktopHomeScreen::_takeBaseline() {
    _lastAccountId = _viewModel.accountId();
    _lastChatCount = _viewModel.unreadChatCount();
    _lastActivityCount = _viewModel.unreadFriendActivityCount();
    _lastRequestCount = _viewModel.unreadFriendRequestCount();
    _lastNotificationCount = _viewModel.notificationCount();
}

// ---- Navigation ----

void DesktopHomeScreen::selectSection(int section) {
    // 0 is chats, 1 contacts, 2 discover and 3 the profile, as the switch in _rebuildContent has
    // them; other numbers are ignored.
    if (section < 0 || section > 3) {
        return;
    }
    _section = section;
    // Leaving the chats gives up the open conversation, so coming back shows the empty pane, while
    // choosing section 0 again keeps it.
    if (section != 0) {
        _selected.reset();
    }
    if (section == 1) {
        _viewModel.markNewContactsSeen();
    }
    _rebuild();
}

void DesktopHomeScreen::selectConversation(const Conversation& conversation) {
    // Opening a conversation the user had deleted lists it again.
    if (const ContactSummary* contact = conversation.contact()) {
        _viewModel.restoreDirectChat(contact->accountId());
    } else if (const ChatGroup* group = conversation.group()) {
        _viewModel.restoreGroupChat(group->groupId());
    } else if (const ExternalConversation* external = conversation.external()) {
        _viewModel.restoreExternalChat(external->conversationId());
    } else {
        _viewModel.restoreSupportChat();
    }
    // The conversation may have been chosen from the contacts, a notice or a page; it is shown in
    // the chats section.
    _section = 0;
    // Read before they are marked read: the pane opens at the first unread message.
    _unreadAtOpen = conversationUnreadCount(conversation, _viewModel);
    // A copy of its own, set before the calls below: the rebuild takes the content key and the
    // list's highlighted row from it.
    _selected = conversation;
    _markConversationRead(conversation);
    // A conversation marked unread is read once opened. (The reference may be into the list's
    // rows, which marking read rebuilds.)
    _viewModel.setMarkedUnread(_selected->key(), false);
    _rebuild();
}

bool DesktopHomeScreen::moveConversation(int step) {
    // Going to the chats first refreshes the chat list, so the step counts from the rows now
    // showing.
    if (_section != 0) {
        selectSection(0);
    }
    return _chatList->moveSelection(step);
}

// Covers direct and group chats; support and visitor conversations pass through without a call.
void DesktopHomeScreen::_markConversationRead(const Conversation& conversation) {
    if (const ContactSummary* contact = conversation.contact()) {
        _viewModel.markDirectRead(contact->accountId());
    } else if (const ChatGroup* group = conversation.group()) {
        _viewModel.markGroupRead(group->groupId());
    }
}

// ---- View-model changes ----

void DesktopHomeScreen::_onViewModelChanged() {
    // The rebuild comes last so that it draws the result of the steps before it. Clearing unread
    // marks and showing a notice are merely queued here and run after this handler.
    _damagedBanner->render();
    _backupReminder->render();
    _clearSelectedUnread();
    _handleViewModelChange();
    _handleExternalCalls();
    _rebuild();
}

// Messages arriving in the conversation already open are marked read. That is put off by a
// zero-length timer because it changes the view model, whose notification is being handled right
// now.
void DesktopHomeScreen::_clearSelectedUnread() {
    if (_section != 0 || !_selected) {
        return;
    }
    const ChatGroup* group = _selected->group();
    // A group can hold an unread mention while its unread count is 0, so the two are asked
    // separately.
    const bool unread = (_selected->contact() || group) &&
                        (conversationUnreadCount(*_selected, _viewModel) > 0 ||
                         (group && _viewModel.hasUnreadGroupMention(group->groupId())));
    if (!unread) {
        return;
    }
    // After this frame, and only if the same conversation is still open.
    const QString key = _selected->key();
    QTimer::singleShot(0, this, [this, key] {
        if (_section == 0 && _selected && _selected->key() == key) {
            _markConversationRead(*_selected);
        }
    });
}

// Finds news by subtracting the baseline from the present counts. From 3 unread chats to 5 gives 2
// and a notice; from 5 to 4 gives -1 and none, yet the baseline drops to 4, so the next message
// counts again.
void DesktopHomeScreen::_handleViewModelChange() {
    const std::optional<QString> accountId = _viewModel.accountId();
    const int chats = _viewModel.unreadChatCount();
    const int activity = _viewModel.unreadFriendActivityCount();
    const int requests = _viewModel.unreadFriendRequestCount();
    const int notifications = _viewModel.notificationCount();
    // What is there at sign-in is no news.
    if (!_viewModel.isRegistered() || accountId != _lastAccountId) {
        _takeBaseline();
        return;
    }
    const int newChats = chats - _lastChatCount;
    const int newActivity = activity - _lastActivityCount;
    const int newRequests = requests - _lastRequestCount;
    // A changed counter means title and body belong to this change; otherwise they would repeat an
    // earlier notification, and the notice makes its own summary instead.
    const bool noticeRaised = notifications != _lastNotificationCount;
    // Taken again before the early return, so one increase is reported once and a decrease is not
    // held against later messages.
    _takeBaseline();
    if (newChats < 1 && newActivity < 1) {
        return;
    }
    QString title;
    QString body;
    if (noticeRaised) {
        title = _viewModel.lastNotificationTitle().value_or(QString());
        body = _viewModel.lastNotificationBody().value_or(QString());
    }
    QTimer::singleShot(0, this, [this, accountId, newChats, newActivity, newRequests, title, body] {
        // The account can change between this notification and the timer; news of the former
        // account is dropped.
        if (_viewModel.accountId() != accountId) {
            return;
        }
        showIncomingNotice(newChats, newActivity, newRequests > 0, title, body);
    });
}

// ---- The notice ----

void DesktopHomeScreen::showIncomingNotice(int newChats, int newActivity, bool newRequests,
                                           const QString& title, const QString& body) {
    const QString summary = noticeSummary(newChats, newActivity);
    // A given title wins over the general one, and blanks alone count as none. The body falls back
    // to the counted summary in the same way, so it is never empty while a notice shows.
    _noticeTitle = !title.trimmed().isEmpty() ? title.trimmed()
                   : newChats > 0             ? QStringLiteral("新消息")
                                              : QStringLiteral("好友动态");
    _noticeBody = !body.trimmed().isEmpty() ? body.trimmed() : summary;
    _noticeAboutMessages = newChats > 0;
    _noticeHasNewRequests = newRequests;
    // Starting a running timer begins its interval anew, so a second notice replaces the first and
    // stays for its own full time.
    _noticeTimer->start();
    // The content goes in before the placing, which takes the height from the size hint.
    _notice->setContent(_noticeTitle, _noticeBody);
    _placeNotice();
    _notice->show();
    _notice->raise();
    _notice->announce();
}

QString DesktopHomeScreen::noticeTitle() const {
    // The title member keeps its old value after closing; the cleared body decides whether there
    // is a notice.
    return _noticeBody.isEmpty() ? QString() : _noticeTitle;
}

QString DesktopHomeScreen::noticeBody() const {
    return _noticeBody;
}

void DesktopHomeScreen::closeIncomingNotice() {
    _noticeTimer->stop();
    _noticeBody.clear();
    _notice->hide();
}

void DesktopHomeScreen::openIncomingNotice() {
    _noticeTimer->stop();
    // Both flags are read before anything else runs, since the steps below can lead to a notice
    // that overwrites them.
    const bool aboutMessages = _noticeAboutMessages;
    const bool newRequests = _noticeHasNewRequests;
    _noticeBody.clear();
    _notice->hide();
    if (aboutMessages) {
        // The open conversation stays open.
        _section = 0;
        _rebuild();
        return;
    }
    selectSection(1);
    _viewModel.markNewContactsSeen();
    // The requests may have been answered while the notice was up. The dialog waits for the next
    // turn of the event loop, when this click has been dealt with.
    if (newRequests && !_viewModel.friendRequests().isEmpty()) {
        QTimer::singleShot(0, this, [this] { openFriendRequests(); });
    }
}

// The width is fixed and the height follows the text. The right edge stays 16 px from the screen's
// edge, whatever the width, which is why each resize comes here.
void DesktopHomeScreen::_placeNotice() {
    const QSize size = _notice->sizeHint().expandedTo(_notice->minimumSizeHint());
    _notice->resize(DesktopIncomingNotice::kWidth, size.height());
    // At the top right, below the conversation's header: over messages, never over the
    // header's buttons or the composer's.
    _notice->move(width() - _notice->width() - kNoticeMargin, kNoticeTop);
}

void DesktopHomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placeNotice();
}

void DesktopHomeScreen::openFriendRequests() {
    // One dialog at a time: a second request brings the open one to the front.
    if (_friendRequests) {
        _friendRequests->raise();
        _friendRequests->activateWindow();
        return;
    }
    _friendRequests = showDesktopFriendRequests(this, _viewModel);
}

void DesktopHomeScreen::openAddFriend(const QString& initialValue) {
    // The callbacks hold the view model and not the screen, so they do not depend on the screen
    // while the dialog runs. The view model must outlive the dialog.
    HomeViewModel* viewModel = &_viewModel;
    AddContactSheetOptions options;
    options.initialValue = initialValue;
    options.nodeBaseUrl = _viewModel.api().baseUrl().toString();
    options.resolveUsername = [viewModel](QString handle) {
        return viewModel->resolveUsername(std::move(handle));
    };
    options.addFriend = [viewModel](QString accountId, QString remark) {
        return viewModel->addFriend(std::move(accountId), std::move(remark));
    };
    options.errorText = [viewModel] {
        return viewModel->errorMessage().value_or(QString());
    };
    options.loadProfile = [viewModel](QString accountId) {
        return viewModel->loadContactProfile(std::move(accountId));
    };
    // One cache of pictures for every add-friend dialog of this screen.
    auto* cache = findChild<AvatarImageCache*>(QStringLiteral("add-contact-avatars"),
                                               Qt::FindDirectChildrenOnly);
    if (!cache) {
        cache = new AvatarImageCache(_viewModel.api().baseUrl(), this);
        cache->setObjectName(QStringLiteral("add-contact-avatars"));
    }
    QPointer<AvatarImageCache> avatars(cache);
    // A picture may be asked for when the screen, and the cache with it, is gone; the request is
    // then dropped and done is not called.
    options.loadAvatar = [avatars](QString url, QObject* context,
                                   std::function<void(QPixmap)> done) {
        if (avatars) {
            avatars->whenLoaded(url, context, std::move(done));
        }
    };
    // The lambda captures nothing on purpose: it is destroyed when this method returns, while the
    // coroutine is still waiting. Parameters are kept in the coroutine's own frame and stay valid.
    auto run = [](QPointer<DesktopHomeScreen> self,
                  AddContactSheetOptions options) -> QCoro::Task<void> {
        auto dialog = openAddContactDialog(self, std::move(options));
        const std::optional<AddContactResult> result = co_await std::move(dialog);
        // The screen may have been destroyed during the wait, and a dialog closed without adding
        // anyone gives no result.
        if (!self || !result) {
            co_return;
        }
        showTransientNotice(self, result->pending ? QStringLiteral("已发送好友申请")
                                                  : QStringLiteral("好友已添加"));
    };
    detach(run(this, std::move(options)));
}

void DesktopHomeScreen::openCreateGroup() {
    // As for adding a friend, everything the coroutine needs after a wait comes in as a parameter.
    // The contacts are copied when the dialog opens.
    auto run = [](QPointer<DesktopHomeScreen> self, HomeViewModel* viewModel,
                  QList<ContactSummary> contacts) -> QCoro::Task<void> {
        auto dialog = openGroupCreationDialog(self, std::move(contacts));
        const std::optional<GroupCreationDraft> draft = co_await std::move(dialog);
        if (!self || !draft) {
            co_return;
        }
        auto creating = viewModel->createGroup(draft->name, draft->memberIds);
        const std::optional<ChatGroup> group = co_await std::move(creating);
        // Creating the group is a second wait, so the screen is checked again before it is used.
        if (!self) {
            co_return;
        }
        if (group) {
            self->selectConversation(Conversation::group(*group));
            co_return;
        }
        // The view model's reason is preferred; the general text appears when it has none.
        const QString reason = viewModel->groupError().value_or(QString());
        showTransientNotice(self, reason.isEmpty() ? QStringLiteral("群组创建失败") : reason);
    };
    detach(run(this, &_viewModel, _viewModel.contacts()));
}

// ---- Pages ----

void DesktopHomeScreen::openPage(const QString& name, const QString& title, QWidget* page) {
    showPage(name, title, page);
}

void DesktopHomeScreen::showPage(const QString& name, const QString& title, QWidget* page) {
    // A host that opens pages itself takes over completely: _pages stays empty, and back and
    // backToFirst then go to its closePage.
    if (_options.openPage) {
        _options.openPage(name, title, page);
        return;
    }
    // The page covers what the content area showed; that stays as it was, hidden, until the
    // way back leads to it again.
    QWidget* covered = _pages.isEmpty() ? _content : _pages.last().data();
    auto* frame = new PageFrame(name, title, page, [this] { back(); });
    _pages.append(frame);
    _contentHolder->layout()->addWidget(frame);
    // Null when there is no content yet or the covered page has already been destroyed.
    if (covered) {
        covered->hide();
    }
    frame->show();
    // Moves the focus off the covered widget, so keys go to the new page.
    page->setFocus(Qt::OtherFocusReason);
    _notice->raise();
}

void DesktopHomeScreen::_retirePage(PageFrame* frame) {
    // Out of the window (and of what screen readers list) at once; deleted once the event
    // that led here (a click inside the page) is done with it.
    frame->hide();
    // Without a parent nobody owns the frame until deleteLater runs, so it is listed for the
    // destructor. Entries already deleted are cleared out first, which keeps the list from
    // growing.
    frame->setParent(nullptr);
    frame->deleteLater();
    _retiredPages.removeAll(nullptr);
    _retiredPages.append(frame);
}

void DesktopHomeScreen::back() {
    // Entries turn null when a page was destroyed elsewhere; dropping them keeps takeLast from
    // handing a null frame to _retirePage.
    _pages.removeAll(nullptr);
    if (_pages.isEmpty()) {
        if (_options.closePage) {
            _options.closePage();
        }
        return;
    }
    _retirePage(_pages.takeLast());
    _pages.removeAll(nullptr);
    // One step back shows the page below, or the content pane once the last page is gone.
    QWidget* shown = _pages.isEmpty() ? _content : _pages.last().data();
    if (shown) {
        shown->show();
        shown->setFocus(Qt::OtherFocusReason);
    }
}

void DesktopHomeScreen::backToFirst() {
    _pages.removeAll(nullptr);
    if (_pages.isEmpty()) {
        if (_options.closePage) {
            _options.closePage();
        }
        return;
    }
    // All pages go at once, top first, and the content pane that the lowest one had hidden is
    // shown again.
    _closePages();
    if (_content) {
        _content->show();
    }
}

void DesktopHomeScreen::_closePages() {
    while (!_pages.isEmpty()) {
        if (PageFrame* frame = _pages.takeLast()) {
            _retirePage(frame);
        }
    }
}

QString DesktopHomeScreen::currentPage() const {
    // Looks from the top down and passes over pages already destroyed, so the answer is the
    // uppermost one still alive, or an empty name.
    for (auto it = _pages.crbegin(); it != _pages.crend(); ++it) {
        if (*it) {
            return (*it)->name();
        }
    }
    return {};
}

QWidget* DesktopHomeScreen::currentPageWidget() const {
    for (auto it = _pages.crbegin(); it != _pages.crend(); ++it) {
        if (*it) {
            return (*it)->page();
        }
    }
    return nullptr;
}

void DesktopHomeScreen::showConversation(const Conversation& conversation) {
    // The pages must be closed first. When this conversation is already open its key is unchanged,
    // so _rebuildContent merely refreshes the pane and would leave the pages lying over it.
    backToFirst();
    selectConversation(conversation);
}

void DesktopHomeScreen::showContactProfile(const ContactSummary& contact) {
    ContactProfileOptions options;
    // The contact is captured by value: the page outlives this call, and the caller's reference
    // need not.
    options.onMessage = [this, contact] {
        showConversation(Conversation::contact(contact));
    };
    options.openGroup = _options.chatPane.openGroupDetail;
    // A handler supplied in the options wins; without one the group opens as a further page on
    // this screen's own stack.
    if (!options.openGroup) {
        options.openGroup = [this](const ChatGroup& group) {
            showGroupDetail(group);
        };
    }
    // The chat files open through the attachment actions of the conversation under the page:
    // downloaded, decrypted, then opened.
    options.openAttachment = _options.chatPane.openContactFile;
    if (!options.openAttachment) {
        options.openAttachment = [this](const ChatAttachment& attachment) {
            if (auto* pane = dynamic_cast<DesktopChatPane*>(_content)) {
                pane->openAttachment(attachment);
            }
        };
    }
    showPage(QStringLiteral("contact-profile"), QStringLiteral("好友资料"),
             new ContactProfileScreen(_viewModel, contact, std::move(options)));
}

void DesktopHomeScreen::showGroupDetail(const ChatGroup& group) {
    GroupDetailOptions detail;
    // Leaving the group goes back to where the pages began (the group's conversation closes
    // with the group).
    detail.returnToFirst = [this] {
        backToFirst();
    };
    showPage(QStringLiteral("group-detail"), QStringLiteral("群组信息"),
             new GroupDetailScreen(_viewModel, group, detail));
}

QPointer<QDialog> DesktopHomeScreen::showCall(QWidget* context, LiveCallController::Session session,
                                              const QString& avatarUrl) {
    return showLiveCallDialog(context, _viewModel, std::move(session), avatarUrl,
                              _options.chatPane.callDialog)
        .data();
}

QPointer<QDialog> DesktopHomeScreen::showGroupCall(QWidget* context,
                                                   const CallRoomReservation& reservation,
                                                   const QString& name, const QString& groupId) {
    return showDesktopGroupCall(context, _viewModel, reservation, name, groupId);
}

QPointer<QDialog> DesktopHomeScreen::showVisitorCall(QWidget* context,
                                                     const ExternalCallState& call) {
    return showDesktopExternalCall(context, _viewModel, call, _options.chatPane.callDialog);
}

void DesktopHomeScreen::openMessageSettings() {
    openPage(QStringLiteral("message-retention"), QStringLiteral("本地消息设置"),
             new DesktopMessageRetentionPage(_viewModel));
}

// ---- Building ----

void DesktopHomeScreen::_rebuild() {
    const auto& identity = _wallet.identity();
    // The rail is filled on each rebuild, whatever the section, so name, avatar and unread numbers
    // follow both the view model and the wallet.
    _rail->setContent(_section, _avatarPicture, desktopProfileName(_viewModel, identity),
                      desktopAccountHandle(_viewModel, identity), _viewModel.unreadChatCount(),
                      _viewModel.unreadFriendActivityCount());
    // A conversation deleted or left while open closes.
    if (_selected) {
        // A direct or group chat must be both not hidden and still among the contacts or groups.
        // Visitor and support conversations have no such list here, so being hidden is what closes
        // them.
        bool listed = true;
        if (const ContactSummary* contact = _selected->contact()) {
            listed = !_viewModel.hiddenDirectChats().contains(contact->accountId()) &&
                     std::any_of(_viewModel.contacts().cbegin(), _viewModel.contacts().cend(),
                                 [&](const ContactSummary& c) {
                                     return c.accountId() == contact->accountId();
                                 });
        } else if (const ChatGroup* group = _selected->group()) {
            listed =
                !_viewModel.hiddenGroupChats().contains(group->groupId()) &&
                std::any_of(_viewModel.groups().cbegin(), _viewModel.groups().cend(),
                            [&](const ChatGroup& g) { return g.groupId() == group->groupId(); });
        } else if (const ExternalConversation* external = _selected->external()) {
            listed = !_viewModel.hiddenExternalChats().contains(external->conversationId());
        } else {
            listed = !_viewModel.supportChatHidden();
        }
        if (!listed) {
            // Done before the lists and the content are refreshed: the key then becomes "0:" and
            // the empty pane replaces the conversation.
            _selected.reset();
        }
    }
    const bool lists = _section == 0 || _section == 1;
    _listColumn->setVisible(lists);
    _listHeader->setSection(_section);
    auto* bodies = static_cast<QStackedLayout*>(_chatList->parentWidget()->layout());
    if (_section == 0) {
        bodies->setCurrentWidget(_chatList);
        // Just the visible list is refreshed. The other catches up when its section is chosen,
        // because that goes through here too.
        _chatList->refresh(_selected ? _selected->key() : QString(), _searchQuery);
    } else if (_section == 1) {
        bodies->setCurrentWidget(_contactList);
        _contactList->refresh(_searchQuery);
    }
    _rebuildContent();
}

void DesktopHomeScreen::_rebuildContent() {
    // The key names what the content shows: "3:" for the profile, or "0:" followed by the
    // conversation's key.
    const QString key =
        QString::number(_section) + QLatin1Char(':') + (_selected ? _selected->key() : QString());
    // The same key keeps the widget and refreshes it in place, so its state, such as a text being
    // typed, is not lost to every change in the view model. Panes of other types are left as they
    // are.
    if (_content && key == _contentKey) {
        if (auto* pane = dynamic_cast<DesktopChatPane*>(_content)) {
            pane->refresh();
        } else if (auto* overview = dynamic_cast<DesktopContactsOverview*>(_content)) {
            overview->refresh();
        } else if (auto* profile = dynamic_cast<DesktopProfilePane*>(_content)) {
            profile->refresh(_avatarBytes);
        }
        return;
    }
    // Read before the old content goes: hiding a focused field moves the focus on.
    QWidget* focused = QApplication::focusWidget();
    // True when a text field in this window but outside the old content has the focus, such as the
    // list's search field. Opening a conversation must not pull the cursor out of it.
    const bool typingElsewhere =
        focused && focused->window() == window() &&
        !(_content && _content->isAncestorOf(focused)) &&
        (qobject_cast<QLineEdit*>(focused) || qobject_cast<QTextEdit*>(focused) ||
         qobject_cast<QPlainTextEdit*>(focused));
    // Another conversation or section: the pages over the old one close with it.
    _closePages();
    if (_content) {
        // Out of the window (and of what screen readers list) at once; deleted once the
        // event that led here is done with it.
        _content->hide();
        _content->setParent(nullptr);
        _content->deleteLater();
    }
    // Stored together with the new widget, so the next rebuild compares with what is really
    // showing.
    _contentKey = key;
    switch (_section) {
    case 3:
        _content = new DesktopProfilePane(
            _viewModel, _wallet, _appLock, _avatarBytes, [this] { _editAvatar(); },
            [this](const QString& name, const QString& title, QWidget* page) {
                openPage(name, title, page);
            });
        // Showing the phrase in the profile is passed on to the backup reminder above the content.
        static_cast<DesktopProfilePane*>(_content)->onPhraseShown = [this] {
            _backupReminder->phraseShown();
        };
        break;
    case 2:
        _content = new DesktopDiscoverPane(_viewModel, _wallet);
        break;
    case 1:
        _content = new DesktopContactsOverview(
            _viewModel, [this] { openAddFriend(); }, [this] { openCreateGroup(); },
            [this] { openFriendRequests(); });
        break;
    default:
        if (_selected) {
            // A copy, so what is set for this one pane does not stay in the shared options.
            ChatPaneOptions paneOptions = _options.chatPane;
            paneOptions.ownAvatar = _avatarBytes;
            // Taken once and set back to 0: a pane built later without going through
            // selectConversation starts with no unread position.
            paneOptions.unreadAtOpen = std::exchange(_unreadAtOpen, 0);
            // Lends the screen's own clock by pointer unless the options name one; the member
            // lives as long as the screen that holds the pane.
            if (!paneOptions.clock) {
                paneOptions.clock = &_clock;
            }
            paneOptions.openContact = [this](const ContactSummary& contact) {
                selectConversation(Conversation::contact(contact));
            };
            paneOptions.openAddFriend = [this](const QString& accountId) {
                openAddFriend(accountId);
            };
            paneOptions.navigator = this;
            _content = new DesktopChatPane(*_selected, _viewModel, std::move(paneOptions));
        } else {
            _content = new EmptyConversation;
        }
        break;
    }
    _contentHolder->layout()->addWidget(_content);
    _notice->raise();
    if (auto* pane = dynamic_cast<DesktopChatPane*>(_content)) {
        // The user can type at once, unless typing goes on in a field elsewhere (the list's
        // search, a page beside the pane).
        if (!typingElsewhere) {
            pane->composer()->field()->setFocus(Qt::OtherFocusReason);
        }
    }
}

// ---- The own avatar ----

void DesktopHomeScreen::_loadAvatar() {
    // Every failure here returns quietly with no avatar set. An empty path ends the loading at
    // once.
    const QString path = localAvatarPath(_options.supportDirectory, _wallet.identity());
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // One byte more than the limit is requested: getting it proves the file too large without
    // reading the rest.
    const QByteArray bytes = file.read(kAvatarByteLimit + 1);
    QPixmap picture;
    if (bytes.size() > kAvatarByteLimit || !picture.loadFromData(bytes)) {
        return;
    }
    // Bytes and picture are set together after the decoding succeeded, so rail and panes show the
    // same image.
    _avatarBytes = bytes;
    _avatarPicture = picture;
}

void DesktopHomeScreen::_editAvatar() {
    // A picker in the options takes the place of the system dialog. An empty path means nothing
    // was chosen and changes nothing.
    const QString path =
        _options.pickImageFile
            ? _options.pickImageFile(this)
            : QFileDialog::getOpenFileName(this, QStringLiteral("选择头像"), QString(),
                                           QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp "
                                                          "*.bmp)"));
    if (!path.isEmpty()) {
        saveAvatarFrom(path);
    }
}

// Checks the source completely before touching the stored avatar and updates the members last, so
// a refused image leaves the present one in place. The file's bytes are stored as they are, not
// encoded again.
bool DesktopHomeScreen::saveAvatarFrom(const QString& path) {
    const QString target = localAvatarPath(_options.supportDirectory, _wallet.identity());
    QFile source(path);
    if (target.isEmpty() || !source.open(QIODevice::ReadOnly)) {
        showTransientNotice(this, kAvatarFailed, 4000);
        return false;
    }
    // Refuses by the reported size first, before anything is read.
    if (source.size() > kAvatarByteLimit) {
        showTransientNotice(this, QStringLiteral("图片不能超过 8 MB"));
        return false;
    }
    // The reported size need not match what can be read, as when the file grows meanwhile, so the
    // bytes actually read are measured too.
    const QByteArray bytes = source.read(kAvatarByteLimit + 1);
    if (bytes.size() > kAvatarByteLimit) {
        showTransientNotice(this, QStringLiteral("图片不能超过 8 MB"));
        return false;
    }
    QPixmap picture;
    // Decoding comes before the target is opened, because opening it truncates the stored avatar.
    if (!picture.loadFromData(bytes)) {
        showTransientNotice(this, kAvatarFailed, 4000);
        return false;
    }
    QFile file(target);
    // Writes are buffered, so a full disk may show only at the flush; the result counts as saved
    // once that succeeds too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        showTransientNotice(this, kAvatarFailed, 4000);
        return false;
    }
    file.close();
    _avatarBytes = bytes;
    _avatarPicture = picture;
    // Hands the new picture to the rail and the new bytes to an open profile pane.
    _rebuild();
    return true;
}

} // namespace tav

namespace tav {

// Runs on each change of the call controller, so one call comes by many times. The session id of
// the last call shown keeps it to one dialog.
void DesktopHomeScreen::_handleCalls() {
    const LiveCallController::Session session = _viewModel.callController().session();
    if (!session || session->status != LiveCallStatus::incoming ||
        session->mediaSessionId == _shownCallSession) {
        return;
    }
    // Noted before the timer is set: another change arriving before it fires would otherwise queue
    // a second dialog for the same call.
    _shownCallSession = session->mediaSessionId;
    QPointer<DesktopHomeScreen> self(this);
    // After the current frame.
    QTimer::singleShot(0, this, [self, session] {
        // The call can end between the change and this turn, and then no dialog opens.
        if (!self || session->isFinished()) {
            return;
        }
        const QString shown = session->mediaSessionId;
        self->_callDialog = showLiveCallDialog(self, self->_viewModel, session,
                                               self->_callPeerAvatarUrl(session->peerAccountId),
                                               self->_options.chatPane.callDialog);
        QObject::connect(self->_callDialog.data(), &QDialog::finished, self.data(), [self, shown] {
            // A newer call may have put its own id here by now; it must not be cleared by the
            // older dialog closing.
            if (self && self->_shownCallSession == shown) {
                self->_shownCallSession.clear();
            }
        });
    });
}

// Considers calls that a visitor started and that are still ringing; the room already shown is
// passed over, as this runs on every change of the view model.
void DesktopHomeScreen::_handleExternalCalls() {
    const std::optional<ExternalCallState>& active = _viewModel.activeExternalCall();
    if (!active || active->initiatedBy() != QLatin1String("visitor") ||
        active->state() != QLatin1String("ringing") ||
        active->call().room() == _shownExternalRoom) {
        return;
    }
    const QString room = active->call().room();
    // Set before the quiet check on purpose: a call held back counts as shown, so it does not pop
    // up when the quiet time ends while it is still ringing.
    _shownExternalRoom = room;
    const QString conversationId = active->conversationId();
    if (const auto quiet = _quietVisitors.constFind(conversationId);
        quiet != _quietVisitors.constEnd()) {
        // The stored value is the moment the quiet ends; from that moment on the entry is removed
        // and the visitor rings normally again.
        if (_clock.now() < *quiet) {
            // A visitor calling again right after a call was declined or missed rings only in
            // the conversation (its invitation there answers it): no window again and again.
            return;
        }
        _quietVisitors.erase(quiet);
    }
    QPointer<DesktopHomeScreen> self(this);
    // Copied because the reference points into the view model, whose active call may change before
    // the timer fires.
    const ExternalCallState call = *active;
    // After the current frame.
    QTimer::singleShot(0, this, [self, call, room, conversationId] {
        if (!self) {
            return;
        }
        self->_externalCallDialog = showDesktopExternalCall(self, self->_viewModel, call,
                                                            self->_options.chatPane.callDialog);
        if (!self->_externalCallDialog) {
            return;
        }
        // Looked up now and guarded, since the screen inside the dialog may be gone when the
        // dialog reports its end; in that case no quiet time is set.
        QPointer<ExternalCallScreen> shown =
            self->_externalCallDialog->findChild<ExternalCallScreen*>();
        QObject::connect(self->_externalCallDialog.data(), &QDialog::finished, self.data(),
                         [self, room, conversationId, shown] {
                             // A call that was never answered (declined, missed, or given up
                             // by the visitor while it rang) quiets the visitor for a while.
                             if (self && shown && !shown->everAnswered()) {
                                 self->_quietVisitors.insert(
                                     conversationId,
                                     self->_clock.now().addMSecs(kVisitorCallQuietMs));
                             }
                             // Captures nothing, as the coroutine outlasts the lambda: screen and
                             // room are parameters and live in its frame.
                             auto forget = [](QPointer<DesktopHomeScreen> screen,
                                              QString room) -> QCoro::Task<void> {
                                 // The state the node reports now, so that the call that just
                                 // closed does not ring again once its room is forgotten.
                                 auto refresh = screen->_viewModel.refreshActiveExternalCall();
                                 co_await std::move(refresh);
                                 // During the wait another call may have taken the place; only the
                                 // room this dialog belonged to is forgotten.
                                 if (screen && screen->_shownExternalRoom == room) {
                                     screen->_shownExternalRoom.clear();
                                 }
                             };
                             if (self) {
                                 detach(forget(self, room));
                             }
                         });
    });
}

QString DesktopHomeScreen::_callPeerAvatarUrl(const QString& accountId) const {
    for (const ContactSummary& contact : _viewModel.contacts()) {
        // Account ids are compared without regard to case, so a different spelling of the same id
        // still finds the picture. A caller not among the contacts gets an empty address.
        if (contact.accountId().compare(accountId, Qt::CaseInsensitive) == 0) {
            return contact.avatarUrl();
        }
    }
    return {};
}

} // namespace tav
