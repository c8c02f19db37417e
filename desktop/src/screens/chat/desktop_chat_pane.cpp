/*
 * Builds and drives the pane of one open conversation: header, search bar, message list, composer
 * and drop overlay. Data takes one path to the screen: refresh() snapshots the view model, the
 * snapshot becomes the records in _all, and _applySearch filters those into _shown, which the list
 * draws. User actions start detached coroutines; those that use the pane after a wait hold a
 * QPointer to it and test that first, since the pane may close meanwhile. _attachmentBusy spans
 * the sending of files, a picture or a screenshot and keeps a second one out. Draft text and
 * chosen mentions go to the view model at each edit, so the next pane of the conversation can
 * restore them.
 */
#include "screens/chat/desktop_chat_pane.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/group_composite_avatar.hpp"
#include "common/group_member_card.hpp"
#include "core/async.hpp"
#include "core/errors.hpp"
#include "core/theme.hpp"
#include "data/vorn_api.hpp"
#include "features/calls/external_call_invite.hpp"
#include "features/calls/group_call_invite.hpp"
#include "features/calls/live_call_controller.hpp"
#include "features/chat/emoji_picker.hpp"
#include "features/contacts/contact_last_seen.hpp"
#include "features/groups/group_mentions.hpp"
#include "features/home/conversation_presentation.hpp"
#include "features/home/home_view_model.hpp"
#include "navigation/navigator.hpp"
#include "screens/chat/attachment_previews.hpp"
#include "screens/chat/chat_image_viewer.hpp"
#include "screens/chat/chat_pane_records.hpp"
#include "screens/chat/desktop_composer.hpp"
#include "screens/chat/location_detail_screen.hpp"
#include "screens/chat/mention_menu.hpp"
#include "screens/chat/message_list_layout.hpp"
#include "screens/chat/message_list_view.hpp"
#include "screens/chat/screenshot_capture.hpp"
#include "widgets/dialog_wait.hpp"
#include "widgets/fitted_dialog.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/question_dialog.hpp"
#include "widgets/transient_notice.hpp"

#include <QAbstractButton>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tav {

namespace {

constexpr int kVisitorRefreshMs = 4000;
constexpr int kMinuteMs = 60 * 1000;
constexpr int kHeaderAvatarSize = 44;

// A task that is finished at once with a fixed result, for the branch of a conditional that has
// nothing to send but must have the same type as the real send.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// The round header picture of a contact, the assistant or a visitor: the type icon on a tint
// of its accent, covered by the contact's avatar picture when there is one.
class HeaderAvatar : public QAbstractButton {
public:
    // The cache reports every picture it loads, whoever asked for it. The comparison is with the
    // url shown now, so a picture that arrives after setLook moved on to another url causes no
    // repaint.
    HeaderAvatar(AvatarImageCache& avatars, QWidget* parent = nullptr)
        : QAbstractButton(parent), _avatars(avatars) {
        setFixedSize(kHeaderAvatarSize, kHeaderAvatarSize);
        connect(&_avatars, &AvatarImageCache::loaded, this, [this](const QString& url) {
            if (url == _url) {
                update();
            }
        });
    }
    void setLook(const QString& icon, const QColor& accent, const QString& url) {
        _icon = icon;
        _accent = accent;
        _url = url;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QColor tint = _accent;
        tint.setAlpha(30);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawEllipse(rect());
        // A null picture, whether from an empty url or from the cache, leaves the tint in place
        // and falls through to the icon at the end.
        const QPixmap picture = _url.isEmpty() ? QPixmap() : _avatars.image(_url);
        if (!picture.isNull()) {
            QPainterPath circle;
            circle.addEllipse(QRectF(rect()));
            painter.setClipPath(circle);
            painter.drawPixmap(rect(), picture.scaled(size() * devicePixelRatioF(),
                                                      Qt::KeepAspectRatioByExpanding,
                                                      Qt::SmoothTransformation));
            return;
        }
        // The inset of 11 on each side of the 44 wide circle leaves 22, the size the icon is
        // rendered at, so it is not scaled again.
        painter.drawPixmap(rect().adjusted(11, 11, -11, -11),
                           tintedPixmap(_icon, _accent, 22, devicePixelRatioF()));
    }

private:
    AvatarImageCache& _avatars;
    QString _icon;
    QColor _accent;
    QString _url;
};

// The conversation title; for a contact, a tap on it opens the profile.
class HeaderTitle : public QLabel {
public:
    std::function<void()> onClick;

protected:
    // The press has to be accepted here. QLabel ignores it for plain text, and an ignored press
    // goes on to the parent together with its release, so the click would never be completed in
    // this widget.
    void mousePressEvent(QMouseEvent* event) override {
        if (onClick && event->button() == Qt::LeftButton) {
            event->accept();
            return;
        }
        QLabel::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The click counts on release and only while the pointer is still over the title, so
        // dragging off it cancels, as with a button.
        if (onClick && event->button() == Qt::LeftButton && rect().contains(event->pos())) {
            onClick();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }
};

// The button is made without a parent and belongs to the widget whose layout takes it in. It shows
// an icon only, so its name serves both as the tooltip and as what a screen reader says.
QToolButton* headerButton(const QString& icon, const QString& name, const QString& objectName) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(tintedIcon(icon, VornTheme::current().titleForeground, 20));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// An empty filter lets every file be chosen. When both flags are set, the image filter wins.
QString fileFilterFor(bool imageOnly, bool videoOnly) {
    if (imageOnly) {
        return QStringLiteral("图片 (*.jpg *.jpeg *.png *.gif *.webp *.heic *.heif)");
    }
    if (videoOnly) {
        return QStringLiteral("视频 (*.mp4 *.m4v *.mov *.webm *.3gp *.mkv *.avi)");
    }
    return {};
}

// Whether every URL of a drag is a local file.
bool localFilesOnly(const QMimeData* mime) {
    // The test for an empty list is needed because all_of is true for one: a drag without urls
    // would otherwise pass as a drag of local files.
    const QList<QUrl> urls = mime->hasUrls() ? mime->urls() : QList<QUrl>();
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(),
                                          [](const QUrl& url) { return url.isLocalFile(); });
}

} // namespace

// The order of the steps matters. The avatar cache comes first because the header and the list
// take a reference to it. List, search bar and header must exist before refresh(), which writes to
// all three. The composer's draft is restored before its change signal is connected.
DesktopChatPane::DesktopChatPane(const Conversation& conversation, HomeViewModel& viewModel,
                                 ChatPaneOptions options, QWidget* parent)
    : QWidget(parent), _conversation(conversation), _key(conversation.key()), _viewModel(viewModel),
      _options(std::move(options)) {
    setObjectName(QStringLiteral("chat-pane"));
    setAttribute(Qt::WA_StyledBackground);
    setAcceptDrops(true);
    _avatars = new AvatarImageCache(_viewModel.api().baseUrl(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildHeader());
    column->addWidget(_buildSearchBar());
    if (_conversation.type() == ConversationType::contact) {
        column->addWidget(_buildBanner());
    }

    // Two pages share the space between header and composer, the list and a centred text.
    // _applySearch switches between them whenever the set of shown messages changes.
    _messageArea = new QStackedWidget;
    _list = new MessageListView(*_avatars);
    _list->setObjectName(QStringLiteral("chat-message-list"));
    _list->setAccessibleName(QStringLiteral("聊天记录"));
    _empty = plainLabel(QStringLiteral("暂无消息"));
    _empty->setObjectName(QStringLiteral("chat-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setProperty("role", "muted");
    _messageArea->addWidget(_list);
    _messageArea->addWidget(_empty);
    column->addWidget(_messageArea, 1);

    MessageListContext context;
    switch (_conversation.type()) {
    case ConversationType::support:
        context.kind = MessageListContext::Kind::assistant;
        break;
    case ConversationType::contact:
        context.kind = MessageListContext::Kind::contact;
        break;
    case ConversationType::group:
        context.kind = MessageListContext::Kind::group;
        context.groupId = _conversation.group()->groupId();
        break;
    case ConversationType::external:
        context.kind = MessageListContext::Kind::visitor;
        context.visitorConversationId = _conversation.external()->conversationId();
        break;
    }
    context.conversationTitle = conversationPresentation(_conversation, _viewModel).title;
    context.ownName = _viewModel.currentDisplayName();
    context.ownAvatar = _options.ownAvatar;
    _list->setContext(context);
    // The members are not loaded yet, so this passes on the user's own username alone;
    // _loadMembers calls it again with the full set.
    if (_conversation.type() == ConversationType::group) {
        _updateMentionNames();
    }
    connect(_list, &MessageListView::memberActionRequested, this,
            &DesktopChatPane::_onMemberAction);
    connect(_list, &MessageListView::locationOpened, this, &DesktopChatPane::openLocation);
    connect(_list, &MessageListView::noticeRequested, this, &DesktopChatPane::_notice);
    connect(_list, &MessageListView::quoteRequested, this, &DesktopChatPane::quote);
    connect(_list, &MessageListView::textForwardRequested, this,
            [this](const QString& text) { detach(forwardChatContent(this, text, _viewModel)); });
    connect(_list, &MessageListView::deleteRequested, this,
            [this](const DesktopMessage& message) { detach(_deleteMessage(message)); });
    connect(_list, &MessageListView::linkOpened, this, [this](const QUrl& url) {
        // In the default browser; the address is the one the bubble shows.
        const UrlLauncher open =
            _options.openUrl ? UrlLauncher(_options.openUrl) : systemUrlLauncher();
        if (!open(url)) {
            _notice(QStringLiteral("无法打开链接"));
        }
    });
    connect(_list, &MessageListView::callInvitationOpened, this,
            &DesktopChatPane::_joinCallInvitation);
    connect(_list, &MessageListView::callBackRequested, this, &DesktopChatPane::_openCall);
    // The download callback holds the view model and not the pane, so fetching a preview does not
    // reach into pane members.
    HomeViewModel* model = &_viewModel;
    _previews = new AttachmentPreviews(
        [model](ChatAttachment attachment) {
            return downloadChatFileBytes(std::move(attachment), *model);
        },
        QSize(message_list::kImageWidth, message_list::kImageHeight),
        AttachmentPreviews::kDefaultBudgetBytes, this);
    _list->setAttachmentPreviews(_previews);
    connect(_list, &MessageListView::imageViewerRequested, this, &DesktopChatPane::openImages);
    connect(_list, &MessageListView::attachmentOpened, this, &DesktopChatPane::openAttachment);
    connect(_list, &MessageListView::attachmentSaveRequested, this,
            &DesktopChatPane::saveAttachment);
    connect(_list, &MessageListView::attachmentForwardRequested, this,
            &DesktopChatPane::forwardAttachment);
    if (_conversation.type() == ConversationType::external) {
        // The user reaching the top of a visitor conversation (wheel, scroll bar, page keys,
        // or the arrow keys on the list) asks the node for the messages before; they come in
        // above without moving what is on screen. Placing the view on opening asks nothing.
        QScrollBar* bar = _list->verticalScrollBar();
        // Nothing is asked for when the content fits without scrolling (maximum equals minimum),
        // nor while a search filters the list, since the top of the results is not the top of the
        // history.
        const auto atTop = [this, bar](int position) {
            const bool searching = _searchOpen && !_searchField->text().trimmed().isEmpty();
            if (position == bar->minimum() && bar->maximum() > bar->minimum() && !searching) {
                detach(_loadOlderVisitorMessages());
            }
        };
        // This signal comes from user actions, not from setValue() in code. At that moment the
        // slider position has already moved while value() still holds the old one, hence
        // sliderPosition().
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [bar, atTop](int) { atTop(bar->sliderPosition()); });
        connect(bar, &QScrollBar::valueChanged, this, [this, atTop](int value) {
            if (_list->hasFocus()) {
                atTop(value);
            }
        });
    }

    _composer = new DesktopComposer;
    _composer->setObjectName(QStringLiteral("chat-composer"));
    column->addWidget(_composer);
    connect(_composer, &DesktopComposer::sendRequested, this, [this] { detach(_send()); });
    connect(_composer, &DesktopComposer::emojiRequested, this, [this] { detach(_pickEmoji()); });
    connect(_composer, &DesktopComposer::imagesRequested, this,
            [this] { detach(_sendAttachment(true, false)); });
    connect(_composer, &DesktopComposer::videosRequested, this,
            [this] { detach(_sendAttachment(false, true)); });
    connect(_composer, &DesktopComposer::filesRequested, this,
            [this] { detach(_sendAttachment(false, false)); });
    connect(_composer, &DesktopComposer::screenshotRequested, this,
            [this] { detach(_takeScreenshot()); });
    connect(_composer, &DesktopComposer::imagePasted, this,
            [this](const QImage& image) { detach(sendPicture(image)); });
    connect(_composer, &DesktopComposer::filesPasted, this,
            [this](const QStringList& paths) { detach(sendFiles(paths)); });
    // The draft left here last time, with the mentions chosen for it; the cursor at its end.
    if (const std::optional<ConversationDraft> draft = _viewModel.draft(_key)) {
        // Restored before textChanged is connected below, so putting the text back neither
        // rewrites the draft nor counts as typing an @. _previousText is set by hand for the same
        // reason: the first real edit is compared with it.
        _composer->setText(draft->text);
        _chosenMentions = draft->mentions;
        _previousText = draft->text;
        QTextCursor end = _composer->field()->textCursor();
        end.movePosition(QTextCursor::End);
        _composer->field()->setTextCursor(end);
    }
    connect(_composer->field(), &QTextEdit::textChanged, this, &DesktopChatPane::_onMessageChanged);

    // A direct child that stays out of the column layout, so that it can lie over the messages.
    // resizeEvent gives it its place, and the drag handlers show and hide it.
    _dropOverlay = plainLabel(QStringLiteral("松开即可发送文件"), this);
    _dropOverlay->setObjectName(QStringLiteral("chat-drop-overlay"));
    _dropOverlay->setAlignment(Qt::AlignCenter);
    _dropOverlay->setStyleSheet(
        QStringLiteral("#chat-drop-overlay { background: rgba(%1, %2, %3, 225); color: %4;"
                       " border: 2px dashed %4; border-radius: 14px; font-size: 18px;"
                       " font-weight: 700; }")
            .arg(VornTheme::current().dropFill.red())
            .arg(VornTheme::current().dropFill.green())
            .arg(VornTheme::current().dropFill.blue())
            .arg(VornTheme::current().accent.name()));
    _dropOverlay->hide();

    // The first call draws at once what the view model already holds; the second asks for newer
    // messages and draws again when they are there.
    refresh();
    detach(_refresh());
    if (_conversation.type() == ConversationType::external) {
        _visitorTimer = new QTimer(this);
        _visitorTimer->setInterval(kVisitorRefreshMs);
        connect(_visitorTimer, &QTimer::timeout, this, [this] { detach(_refresh()); });
        _visitorTimer->start();
    }
    if (_conversation.type() == ConversationType::contact) {
        // The text depends on the current time as well as on the contact, so it is computed again
        // each minute. The timer is not started here: showEvent starts it and hideEvent stops it,
        // so a hidden pane does no such work.
        _lastSeenTimer = new QTimer(this);
        _lastSeenTimer->setObjectName(QStringLiteral("chat-last-seen-timer"));
        _lastSeenTimer->setInterval(kMinuteMs);
        connect(_lastSeenTimer, &QTimer::timeout, this,
                [this] { _subtitle->setText(contactLastSeenText(_contact(), _now())); });
    }
}

DesktopChatPane::~DesktopChatPane() {
    // A mention choice still waiting ends here, without touching the pane.
    _closing = true;
    // _closing has to be set before this. Deleting the menu can resume the coroutine waiting in
    // _chooseMention while this destructor is still running, and a QPointer to the pane is not
    // cleared until the QWidget part is destroyed, so the flag is what stops it.
    if (_mentionMenu) {
        delete _mentionMenu.data();
    }
}

// ---- Building ----

QWidget* DesktopChatPane::_buildHeader() {
    const VornTheme& theme = VornTheme::current();
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("chat-header"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(70);
    header->setStyleSheet(QStringLiteral("#chat-header { background: %1;"
                                         " border-bottom: 1px solid %2; }")
                              .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 14, 0);
    row->setSpacing(12);

    // A group shows a composite of its members' pictures, which starts with an empty list and is
    // filled by _loadMembers. The other types use HeaderAvatar. _headerAvatar points at whichever
    // was made; _groupAvatar is assigned for groups alone, and later code tests it.
    if (_conversation.type() == ConversationType::group) {
        _groupAvatar =
            new GroupCompositeAvatar(_viewModel, _conversation.group()->groupId(),
                                     kHeaderAvatarSize, *_avatars, QList<ChatGroupMember>());
        _headerAvatar = _groupAvatar;
    } else {
        auto* avatar = new HeaderAvatar(*_avatars);
        avatar->setObjectName(QStringLiteral("chat-header-avatar"));
        _headerAvatar = avatar;
        if (_conversation.type() == ConversationType::contact) {
            avatar->setCursor(Qt::PointingHandCursor);
            connect(avatar, &QAbstractButton::clicked, this, [this] { _openContactProfile(); });
        }
    }
    row->addWidget(_headerAvatar);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new HeaderTitle;
    if (_conversation.type() == ConversationType::contact) {
        title->onClick = [this] {
            _openContactProfile();
        };
        title->setCursor(Qt::PointingHandCursor);
    }
    title->setObjectName(QStringLiteral("chat-title"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700; color: %1;")
                             .arg(theme.titleForeground.name()));
    title->setMinimumWidth(40);
    // With the horizontal policy ignored, a long title does not widen the pane. The label takes
    // what the row leaves over, and _updateHeader shortens the text to that width.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _title = title;
    _subtitle = plainLabel();
    _subtitle->setObjectName(QStringLiteral("chat-subtitle"));
    _subtitle->setTextFormat(Qt::PlainText);
    _subtitle->setProperty("role", "muted");
    _subtitle->setStyleSheet(QStringLiteral("font-size: 12px;"));
    texts->addStretch();
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    texts->addStretch();
    row->addLayout(texts, 1);

    auto* search = headerButton(QStringLiteral(":/assets/icons/search.svg"),
                                QStringLiteral("搜索聊天记录"), QStringLiteral("chat-search"));
    connect(search, &QToolButton::clicked, this, &DesktopChatPane::toggleSearch);
    row->addWidget(search);

    // The assistant takes no calls.
    const bool calls = _conversation.type() != ConversationType::support;
    if (calls) {
        auto* voiceCall =
            headerButton(QStringLiteral(":/assets/icons/call.svg"), QStringLiteral("语音通话"),
                         QStringLiteral("chat-voice-call"));
        connect(voiceCall, &QToolButton::clicked, this, [this] { _openCall(false); });
        row->addWidget(voiceCall);
    }
    // Visitors get the voice button only, which matches startVisitorCall: it has no video choice.
    if (calls && _conversation.type() != ConversationType::external) {
        auto* videoCall =
            headerButton(QStringLiteral(":/assets/icons/videocam.svg"), QStringLiteral("视频通话"),
                         QStringLiteral("chat-video-call"));
        connect(videoCall, &QToolButton::clicked, this, [this] { _openCall(true); });
        row->addWidget(videoCall);
    }

    auto* more = headerButton(QStringLiteral(":/assets/icons/more_horiz.svg"),
                              QStringLiteral("更多"), QStringLiteral("chat-more"));
    auto* menu = new QMenu(more);
    menu->setObjectName(QStringLiteral("chat-more-menu"));
    if (_conversation.type() == ConversationType::group) {
        QAction* detail = menu->addAction(QStringLiteral("群组信息"));
        detail->setObjectName(QStringLiteral("chat-group-detail"));
        connect(detail, &QAction::triggered, this, &DesktopChatPane::openGroupDetail);
    }
    if (_conversation.type() == ConversationType::contact) {
        QAction* profile = menu->addAction(QStringLiteral("好友资料"));
        profile->setObjectName(QStringLiteral("chat-contact-profile"));
        connect(profile, &QAction::triggered, this, [this] { _openContactProfile(); });
    }
    QAction* clear = menu->addAction(QStringLiteral("清空聊天记录"));
    clear->setObjectName(QStringLiteral("chat-clear-history"));
    connect(clear, &QAction::triggered, this, [this] { detach(_clearHistory()); });
    connect(more, &QToolButton::clicked, this, [more, menu] {
        // Lines up the menu's right edge with the button's and opens it just below. For a menu 150
        // wide under the 36 wide button, x is 36 - 150 = -114, so the menu reaches to the left and
        // stays near the window.
        menu->popup(
            more->mapToGlobal(QPoint(more->width() - menu->sizeHint().width(), more->height())));
    });
    row->addWidget(more);
    return header;
}

QWidget* DesktopChatPane::_buildSearchBar() {
    // The bar is built hidden and stays in the layout. toggleSearch shows or hides it as a whole,
    // _applySearch controls the clear button and the count, and _showSearchCurrent the position.
    const VornTheme& theme = VornTheme::current();
    _searchBar = new QWidget;
    _searchBar->setObjectName(QStringLiteral("chat-search-bar"));
    _searchBar->setAttribute(Qt::WA_StyledBackground);
    _searchBar->setStyleSheet(QStringLiteral("#chat-search-bar { background: %1;"
                                             " border-bottom: 1px solid %2; }")
                                  .arg(theme.surface.name(), theme.cardBorder.name()));
    auto* row = new QHBoxLayout(_searchBar);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(10);
    _searchField = new QLineEdit;
    _searchField->setObjectName(QStringLiteral("chat-search-field"));
    _searchField->setPlaceholderText(QStringLiteral("搜索当前聊天记录"));
    _searchField->setAccessibleName(QStringLiteral("搜索当前聊天记录"));
    // The magnifier inside the field is a button of its own to a screen reader: it is named.
    QAction* magnifier = _searchField->addAction(
        tintedIcon(QStringLiteral(":/assets/icons/search.svg"), theme.mutedText, 16),
        QLineEdit::LeadingPosition);
    magnifier->setText(QStringLiteral("搜索"));
    _searchClear = headerButton(QStringLiteral(":/assets/icons/close.svg"),
                                QStringLiteral("清除关键词"), QStringLiteral("chat-search-clear"));
    _searchCount = plainLabel();
    _searchCount->setObjectName(QStringLiteral("chat-search-count"));
    _searchCount->setProperty("role", "muted");
    _searchPosition = plainLabel();
    _searchPosition->setObjectName(QStringLiteral("chat-search-position"));
    _searchPosition->setProperty("role", "muted");
    _searchPosition->setToolTip(QStringLiteral("↑ / Enter 上一条，↓ / Shift+Enter 下一条"));
    row->addWidget(_searchField, 1);
    row->addWidget(_searchClear);
    row->addWidget(_searchCount);
    row->addWidget(_searchPosition);
    // Lets eventFilter see the arrow and Enter keys before the line edit does, so that they step
    // through the matches while the focus stays in the field.
    _searchField->installEventFilter(this);
    connect(_searchField, &QLineEdit::textChanged, this, [this] { _applySearch(); });
    connect(_searchClear, &QToolButton::clicked, this, [this] {
        // Clearing emits textChanged, which runs _applySearch, so all messages come back while the
        // bar stays open for another search.
        _searchField->clear();
        _searchField->setFocus();
    });
    // The widget context limits the shortcut to the moments when the field has the focus; Escape
    // elsewhere in the pane is left alone.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), _searchField);
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (_searchOpen) {
            toggleSearch();
        }
    });
    _searchBar->hide();
    _searchClear->hide();
    _searchCount->hide();
    _searchPosition->hide();
    return _searchBar;
}

QWidget* DesktopChatPane::_buildBanner() {
    const VornTheme& theme = VornTheme::current();
    auto* banner = new QWidget;
    banner->setObjectName(QStringLiteral("chat-encryption-banner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    banner->setStyleSheet(
        QStringLiteral("#chat-encryption-banner { background: %1; }").arg(theme.bannerFill.name()));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(20, 7, 20, 7);
    row->setSpacing(8);
    row->addStretch();
    auto* lock = plainLabel();
    lock->setPixmap(tintedPixmap(QStringLiteral(":/assets/icons/lock.svg"), theme.accent, 14,
                                 devicePixelRatioF()));
    auto* text = new QLabel(QStringLiteral("本次聊天已加密处理，任何第三方无法获取。"));
    text->setObjectName(QStringLiteral("chat-encryption-text"));
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme.accent.name()));
    row->addWidget(lock);
    row->addWidget(text);
    row->addStretch();
    return banner;
}

// ---- Following the view model ----

void DesktopChatPane::refresh() {
    // Draws from what the view model holds now and sends no request. It can be called after any
    // change, since _rebuildMessages stops early when the conversation's lists are the same.
    // _updateBusy comes along so that the composer follows the sending flags.
    _updateHeader();
    _rebuildMessages();
    _updateBusy();
}

// Restores what is kept for the conversation, asks for newer messages, then draws. The view model
// is held in a local reference so that the steps after a wait do not go through the pane, and self
// is tested before anything of the pane is used again.
QCoro::Task<void> DesktopChatPane::_refresh() {
    QPointer<DesktopChatPane> self(this);
    HomeViewModel& viewModel = _viewModel;
    switch (_conversation.type()) {
    case ConversationType::support:
        viewModel.restoreSupportChat();
        break;
    case ConversationType::contact:
        viewModel.restoreDirectChat(_conversation.contact()->accountId());
        co_await viewModel.refreshDirectMessages();
        break;
    case ConversationType::group: {
        viewModel.restoreGroupChat(_conversation.group()->groupId());
        // Groups share this call with one-to-one conversations; only the restore step before it
        // and the member list after it are their own.
        co_await viewModel.refreshDirectMessages();
        if (self) {
            try {
                co_await _loadMembers();
            } catch (...) {
                // The pane works without member names; the next refresh tries again.
            }
        }
        break;
    }
    case ConversationType::external: {
        const QString conversationId = _conversation.external()->conversationId();
        viewModel.restoreExternalChat(conversationId);
        // Visitor messages live on the node only: each refresh loads them again.
        co_await viewModel.loadExternalMessages(conversationId);
        break;
    }
    }
    if (self) {
        refresh();
    }
}

// Scrolling at the top can call this many times in a row. The two tests let one load run at a time
// and end the requests once the view model reports nothing older. A failed load shows a notice and
// still redraws.
QCoro::Task<void> DesktopChatPane::_loadOlderVisitorMessages() {
    const QString conversationId = _conversation.external()->conversationId();
    HomeViewModel& viewModel = _viewModel;
    if (!viewModel.hasOlderExternalMessages(conversationId) ||
        viewModel.isLoadingOlderExternalMessages(conversationId)) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    const bool loaded = co_await viewModel.loadOlderExternalMessages(conversationId);
    if (!self) {
        co_return;
    }
    if (!loaded) {
        _notice(QStringLiteral("更早的消息加载失败：") +
                viewModel.externalError().value_or(QStringLiteral("请检查连接后重试")));
    }
    refresh();
}

// A failure passes to the caller: _refresh ignores it, _chooseMention shows a notice. The map is
// emptied only after the load succeeded, so a failure keeps the members known before. Keys are
// lower case, and the lookups lower the id they search for.
QCoro::Task<void> DesktopChatPane::_loadMembers() {
    QPointer<DesktopChatPane> self(this);
    const QString groupId = _conversation.group()->groupId();
    const QList<ChatGroupMember> members = co_await _viewModel.loadGroupMembers(groupId);
    if (!self) {
        co_return;
    }
    _members.clear();
    for (const ChatGroupMember& member : members) {
        _members.insert(member.accountId().toLower(), member);
    }
    if (_groupAvatar) {
        _groupAvatar->setMembers(members);
    }
    _updateMentionNames();
    // Refilling the map gave it storage of its own, so the snapshot comparison in _rebuildMessages
    // sees a change and the senders' names are built again.
    refresh();
}

// Sorts the mention labels into those of other members and those that mean the user, and hands
// both to the list. The user is found by comparing account ids in lower case.
void DesktopChatPane::_updateMentionNames() {
    const QString own = _viewModel.accountId().value_or(QString()).toLower();
    QStringList labels;
    QStringList ownNames;
    for (const ChatGroupMember& member : std::as_const(_members)) {
        if (member.accountId().toLower() == own) {
            ownNames.append(groupMemberMentionLabel(member));
        } else {
            labels.append(groupMemberMentionLabel(member));
        }
    }
    // The username mentions the user too, as for the unread mark.
    QString username = _viewModel.mentionUsername();
    // Labels carry no @, since it is put in front of them when a mention is inserted, so a leading
    // one is removed: "@lin" becomes "lin".
    if (username.startsWith(u'@')) {
        username.remove(0, 1);
    }
    ownNames.append(username);
    _list->setMentionNames(labels, ownNames);
}

// Looked up at each call, because the copy taken when the pane opened may hold an old name or
// role, and _send and _chooseMention decide by the role who may address everyone. When the group
// is no longer listed, that copy is the answer.
ChatGroup DesktopChatPane::_group() const {
    const QString id = _conversation.group()->groupId();
    for (const ChatGroup& group : _viewModel.groups()) {
        if (group.groupId() == id) {
            return group;
        }
    }
    return *_conversation.group();
}

// The contact as listed now, with its current name, picture and last-seen time, or the copy from
// opening when it is not in the list any more.
ContactSummary DesktopChatPane::_contact() const {
    const QString id = _conversation.contact()->accountId();
    for (const ContactSummary& contact : _viewModel.contacts()) {
        if (contact.accountId() == id) {
            return contact;
        }
    }
    return *_conversation.contact();
}

void DesktopChatPane::_updateHeader() {
    // The title follows the records as the view model lists them now (a renamed contact or
    // group), not as they were when the pane opened.
    const Conversation current =
        _conversation.type() == ConversationType::contact ? Conversation::contact(_contact())
        : _conversation.type() == ConversationType::group ? Conversation::group(_group())
                                                          : _conversation;
    const ConversationPresentation look = conversationPresentation(current, _viewModel);
    QString subtitle;
    switch (_conversation.type()) {
    case ConversationType::contact:
        subtitle = contactLastSeenText(_contact(), _now());
        break;
    case ConversationType::external:
        subtitle = QStringLiteral("网页匿名聊天");
        break;
    default:
        subtitle = QStringLiteral("端到端加密");
        break;
    }
    // The text is cut to the label's present width, at least its minimum of 40, which is why
    // resizeEvent runs this method again. The full title stays available as the accessible name
    // and, from 25 characters on, as the tooltip.
    const int width = std::max(40, _title->width());
    _title->setText(_title->fontMetrics().elidedText(look.title, Qt::ElideRight, width));
    _title->setAccessibleName(look.title);
    _title->setToolTip(look.title.size() > 24 ? plainToolTip(look.title) : QString());
    _subtitle->setText(subtitle);
    // The cast gives null for a group, whose header picture is the composite and takes just a
    // tooltip here.
    if (auto* avatar = dynamic_cast<HeaderAvatar*>(_headerAvatar)) {
        const QString url =
            _conversation.type() == ConversationType::contact ? _contact().avatarUrl() : QString();
        avatar->setLook(look.icon, look.accent, url);
        avatar->setToolTip(_conversation.type() == ConversationType::contact
                               ? QStringLiteral("查看好友资料")
                               : plainToolTip(look.title));
        avatar->setAccessibleName(look.title + QStringLiteral("的头像"));
    } else if (_groupAvatar) {
        _groupAvatar->setToolTip(plainToolTip(look.title));
    }
}

// A clock given in the options goes before the system time, so every last-seen text of the pane
// follows it.
QDateTime DesktopChatPane::_now() const {
    return _options.clock ? _options.clock->now() : QDateTime::currentDateTimeUtc();
}

void DesktopChatPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_lastSeenTimer) {
        // The timer stood still while the pane was hidden, so the text may be out of date; it is
        // brought up to date before the next minute is waited for.
        _subtitle->setText(contactLastSeenText(_contact(), _now()));
        _lastSeenTimer->start();
    }
}

void DesktopChatPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (_lastSeenTimer) {
        _lastSeenTimer->stop();
    }
}

void DesktopChatPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The top inset of 86 is the 70 high header plus the margin of 16 that the other three sides
    // have, so the overlay leaves the header free. The header is then updated because the title's
    // width may have changed.
    _dropOverlay->setGeometry(rect().adjusted(16, 86, -16, -16));
    _updateHeader();
}

// Two tests avoid needless work. The first compares storage without building a record; the second
// compares the built records, for lists that were replaced by equal ones. Either way the list
// widget is left untouched. Both ask for something to be shown already, so an empty pane goes on
// to _applySearch, which sets its empty text.
void DesktopChatPane::_rebuildMessages() {
    DesktopMessageSource source = desktopMessageSource(_conversation, _viewModel, _members);
    // Most changes of the view model (a poll, a busy flag) leave this conversation as it was.
    if (_source && source.sameAs(*_source) && !_shown.isEmpty()) {
        return;
    }
    QList<DesktopMessage> all = desktopMessages(source);
    // Kept even when the records turn out equal below, so that the next call can stop at the cheap
    // test against this newer snapshot.
    _source = std::move(source);
    if (all == _all && !_shown.isEmpty()) {
        return;
    }
    _all = std::move(all);
    _applySearch();
}

// Runs at each change of the search text and after each rebuild, and brings what depends on _shown
// into step: count, marker, current match, first scroll position and the empty page. The list gets
// its messages before the marker, the highlight and the scrolling, which refer to them by id or
// index.
void DesktopChatPane::_applySearch() {
    const QString query = _searchOpen ? _searchField->text().trimmed().toLower() : QString();
    const bool group = _conversation.type() == ConversationType::group;
    if (query.isEmpty()) {
        _shown = _all;
    } else {
        _shown.clear();
        for (const DesktopMessage& message : _all) {
            if (desktopMessageMatches(message, query, group)) {
                _shown.append(message);
            }
        }
    }
    // Uses the text as typed, not trimmed: blanks alone filter nothing, yet the button to clear
    // them still appears.
    const bool searching = _searchOpen && !_searchField->text().isEmpty();
    _searchClear->setVisible(searching);
    _searchCount->setVisible(searching);
    _searchCount->setText(QStringLiteral("找到 ") + QString::number(_shown.size()) +
                          QStringLiteral(" 条"));
    _list->setMessages(_shown);
    // Search results are no place for "以下为新消息"; it comes back with every message.
    _list->setNewMessagesMarker(query.isEmpty() ? _newMarkerId : QString());
    // The search stays on its match while that still matches; it starts at the newest.
    if (query.isEmpty() || _shown.isEmpty()) {
        _searchCurrentId.clear();
    } else if (std::none_of(_shown.cbegin(), _shown.cend(),
                            [this](const DesktopMessage& m) { return m.id == _searchCurrentId; })) {
        _searchCurrentId = _shown.last().id;
    }
    _showSearchCurrent();
    // Happens once, the first time there is a message to show, which can be after opening if the
    // history was still loading. Later rebuilds do not move the view from here.
    if (!_placedAtEnd && !_shown.isEmpty()) {
        _placedAtEnd = true;
        // With unread messages it opens at the first of them, under the divider.
        int firstUnread = -1;
        int unread = _options.unreadAtOpen;
        // Walks back from the newest message and counts only those of others that are not notices.
        // With two unread and the messages other, other, own, other, it counts index 3, skips 2
        // and stops after index 1, so the pane opens at index 1. If there are fewer than expected,
        // it ends at the oldest one counted.
        for (qsizetype i = _shown.size() - 1; i >= 0 && unread > 0; --i) {
            if (!_shown.at(i).fromMe && !_shown.at(i).isSystem) {
                firstUnread = int(i);
                --unread;
            }
        }
        if (firstUnread >= 0 && query.isEmpty()) {
            _newMarkerId = _shown.at(firstUnread).id;
            _list->setNewMessagesMarker(_newMarkerId);
            _list->scrollToMessage(firstUnread);
            // Repeated from the event loop, because the pane may not have its final size yet. With
            // the list as context object the call is dropped if the list is destroyed first.
            QTimer::singleShot(0, _list,
                               [list = _list, firstUnread] { list->scrollToMessage(firstUnread); });
        } else {
            // A conversation opens at its newest message, also once the pane has its final
            // size.
            _list->scrollToEnd(false);
            QTimer::singleShot(0, _list, [list = _list] { list->scrollToEnd(false); });
        }
    }
    if (_shown.isEmpty()) {
        _empty->setText(query.isEmpty() ? QStringLiteral("暂无消息")
                                        : QStringLiteral("暂无匹配消息"));
        _messageArea->setCurrentWidget(_empty);
    } else {
        _messageArea->setCurrentWidget(_list);
    }
}

// Shows which match the search is on, in the list, in the bar and to a screen reader. With 10
// matches, index 9 reads "1/10" and index 7 reads "3/10". Record ids are never empty, so an empty
// _searchCurrentId finds no index, which hides the position and clears the description.
void DesktopChatPane::_showSearchCurrent() {
    const QString query = _searchOpen ? _searchField->text().trimmed() : QString();
    _list->setSearchHighlight(_searchCurrentId.isEmpty() ? QString() : query, _searchCurrentId);
    int at = -1;
    for (qsizetype i = 0; i < _shown.size(); ++i) {
        if (_shown.at(i).id == _searchCurrentId) {
            at = int(i);
        }
    }
    QString description;
    if (at >= 0) {
        // Counted from the newest, the way the search walks back through the history.
        const QString position = QStringLiteral("%1/%2").arg(_shown.size() - at).arg(_shown.size());
        _searchPosition->setText(position);
        _searchPosition->setAccessibleName(QStringLiteral("第 ") + position +
                                           QStringLiteral(" 条"));
        description =
            QStringLiteral("第 ") + position + QStringLiteral(" 条：") + _list->accessibleText(at);
    }
    _searchPosition->setVisible(at >= 0);
    if (description != _searchField->accessibleDescription()) {
        // The field keeps the focus while the search moves: its description (a change of it
        // goes to the screen reader) tells which message the search is on.
        _searchField->setAccessibleDescription(description);
    }
}

// Moves to the neighbouring match and wraps at both ends. With 5 matches, older from index 0 gives
// (0 + 5 - 1) % 5 = 4, the newest, and newer from 4 gives 0. Adding the count first keeps the
// value from going negative, as % would keep the sign.
void DesktopChatPane::stepSearch(bool older) {
    if (_searchCurrentId.isEmpty() || _shown.isEmpty()) {
        return;
    }
    qsizetype at = _shown.size() - 1;
    for (qsizetype i = 0; i < _shown.size(); ++i) {
        if (_shown.at(i).id == _searchCurrentId) {
            at = i;
        }
    }
    const qsizetype count = _shown.size();
    at = older ? (at + count - 1) % count : (at + 1) % count;
    _searchCurrentId = _shown.at(at).id;
    _showSearchCurrent();
}

// Up and plain Enter go to the older match, Down and Shift+Enter to the newer one. Returning true
// keeps the key from the line edit; other combinations break out of the switch and reach it as
// usual.
bool DesktopChatPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _searchField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys on the number pad carry a modifier of their own. It is masked out so that the Enter
        // and arrow keys there count as pressed without a modifier.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (mods == Qt::NoModifier) {
                stepSearch(key->key() == Qt::Key_Up);
                return true;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
                stepSearch(mods == Qt::NoModifier);
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopChatPane::openSearch() {
    if (!_searchOpen) {
        toggleSearch();
        return;
    }
    // The bar is open already, so it is kept open and its text selected: typing then replaces the
    // old search. Calling toggleSearch here would close it.
    _searchField->setFocus(Qt::ShortcutFocusReason);
    _searchField->selectAll();
}

void DesktopChatPane::toggleSearch() {
    _searchOpen = !_searchOpen;
    _searchBar->setVisible(_searchOpen);
    if (_searchOpen) {
        _searchField->setFocus();
    } else {
        // Closing the bar drops its text (and shows every message again).
        _searchField->blockSignals(true);
        // Signals are blocked so that the filter does not also run through textChanged. The direct
        // call below works for an already empty field too, and since _searchOpen is false by then,
        // it brings back every message.
        _searchField->clear();
        _searchField->blockSignals(false);
        _applySearch();
        if (_composer) {
            _composer->field()->setFocus();
        }
    }
}

// The four flags of the view model are asked without naming a conversation, so a message on its
// way elsewhere also counts as busy here. The file series is asked for by this conversation's key.
bool DesktopChatPane::_busy() const {
    return _attachmentBusy || _viewModel.isSendingSupport() || _viewModel.isSendingDirect() ||
           _viewModel.isSendingGroup() || _viewModel.isSendingExternal() ||
           _viewModel.isSendingFileSeries(_conversation.key());
}

void DesktopChatPane::_updateBusy() {
    if (_composer) {
        _composer->setBusy(_busy());
    }
}

// Deferred to the next turn of the event loop, after the refresh() that callers run first. The
// list is the context object, so a pane closed in between cancels the scroll.
void DesktopChatPane::_scrollToEndSoon() {
    QTimer::singleShot(0, _list, [list = _list] { list->scrollToEnd(true); });
}

void DesktopChatPane::_notice(const QString& text) {
    showTransientNotice(this, text);
}

// ---- Sending ----

QCoro::Task<void> DesktopChatPane::_send() {
    if (!_composer) {
        co_return;
    }
    const QString draft = _composer->text();
    const QString text = draft.trimmed();
    const bool group = _conversation.type() == ConversationType::group;
    // A group's text stays in the composer while it is being sent, so a second press of send in
    // that time would send it twice. The other types have emptied the composer by then and stop at
    // the empty text.
    if (text.isEmpty() || (group && _viewModel.isSendingGroup())) {
        co_return;
    }
    // A group keeps its text until the send has succeeded, so being refused @所有人 or a failed send
    // loses nothing. The other types empty the composer at once, which lets the user write on, and
    // put the text back on failure.
    if (group) {
        const QString role = _group().role();
        if (groupMentionTokenPresent(text, QStringLiteral("所有人")) &&
            role != QLatin1String("owner") && role != QLatin1String("admin")) {
            _notice(QStringLiteral("只有群主和管理员可以 @所有人"));
            co_return;
        }
    } else {
        _composer->setText(QString());
    }
    QStringList mentionIds;
    // A chosen name counts only while its mention still stands in the text. The ids are collected
    // before the first wait, because editing the composer during the send changes the map.
    for (auto it = _chosenMentions.cbegin(); it != _chosenMentions.cend(); ++it) {
        if (groupMentionTokenPresent(text, it.value())) {
            mentionIds.append(it.key());
        }
    }

    QPointer<DesktopChatPane> self(this);
    HomeViewModel& viewModel = _viewModel;
    bool sent = false;
    switch (_conversation.type()) {
    case ConversationType::support:
        sent = co_await viewModel.sendSupportMessage(text);
        break;
    case ConversationType::contact:
        sent = co_await viewModel.sendDirectMessage(_conversation.contact()->accountId(), text);
        break;
    case ConversationType::group:
        sent = co_await viewModel.sendGroupMessage(_group(), text, mentionIds);
        break;
    case ConversationType::external:
        sent = co_await viewModel.sendExternalMessage(_conversation.external()->conversationId(),
                                                      text);
        break;
    }
    if (!self) {
        co_return;
    }
    if (!sent) {
        // A visitor reply fails for reasons of its own (a locked account, no visitor key yet)
        // that the user can act on.
        const std::optional<QString> visitorError =
            _conversation.type() == ConversationType::external ? viewModel.externalError()
                                                               : std::nullopt;
        _notice(visitorError.value_or(QStringLiteral("发送失败，请检查连接后重试")));
        // What the user typed comes back (a group draft never left), unless a new one was
        // started meanwhile; the chosen mentions were kept with it.
        if (!group && _composer->text().isEmpty()) {
            _composer->setText(draft);
        }
        _updateBusy();
        co_return;
    }
    // Cleared only if the composer still holds what was sent; something typed during the send
    // stays as the next draft. The comparison trims because the sent text was trimmed.
    if (group && _composer->text().trimmed() == text) {
        _composer->setText(QString());
        _chosenMentions.clear();
    }
    refresh();
    _scrollToEndSoon();
}

// Path and name are taken by value, as the coroutine may go on after the caller's strings are
// gone. Members of the pane are read only before the wait, so this needs no guard; callers that
// use the pane afterwards test it themselves.
QCoro::Task<bool> DesktopChatPane::_sendFile(QString path, QString name) {
    switch (_conversation.type()) {
    case ConversationType::support:
        co_return co_await _viewModel.sendSupportAttachment(name, path);
    case ConversationType::contact:
        co_return co_await _viewModel.sendDirectAttachment(_conversation.contact()->accountId(),
                                                           name, path);
    case ConversationType::group:
        co_return co_await _viewModel.sendGroupAttachment(_group(), name, path);
    case ConversationType::external:
        co_return co_await _viewModel.sendExternalAttachment(
            _conversation.external()->conversationId(), name, path);
    }
    co_return false;
}

QCoro::Task<void> DesktopChatPane::_sendAttachment(bool imageOnly, bool videoOnly) {
    if (_attachmentBusy) {
        co_return;
    }
    const QString caption = imageOnly   ? QStringLiteral("选择图片")
                            : videoOnly ? QStringLiteral("选择视频")
                                        : QStringLiteral("选择文件");
    const QString filter = fileFilterFor(imageOnly, videoOnly);
    // A picker from the options replaces the system dialog. An empty list means the user
    // cancelled, and nothing is sent or said.
    const QStringList paths = _options.pickFiles
                                  ? _options.pickFiles(this, caption, filter)
                                  : QFileDialog::getOpenFileNames(this, caption, QString(), filter);
    if (paths.isEmpty()) {
        co_return;
    }
    co_await sendFiles(paths);
}

// Refused too while the view model still sends a series for this conversation, which an earlier,
// already closed pane may have started. Such a series is not visible in this pane's own
// _attachmentBusy.
QCoro::Task<void> DesktopChatPane::sendFiles(QStringList paths) {
    if (_attachmentBusy || paths.isEmpty() || _viewModel.isSendingFileSeries(_conversation.key())) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    _attachmentBusy = true;
    _updateBusy();
    // Once confirmed the series belongs to the view model: it finishes, and says what failed,
    // also when this pane closes first.
    auto series = _viewModel.sendFileSeries(_conversation, paths);
    const HomeViewModel::FileSeriesResult result = co_await std::move(series);
    if (!self) {
        co_return;
    }
    // Reset before refresh(), which reads the flag through _updateBusy and frees the composer. The
    // view scrolls only when at least one file went out.
    _attachmentBusy = false;
    refresh();
    if (result.sent > 0) {
        _scrollToEndSoon();
    }
}

// Asks for confirmation, writes the picture to a temporary PNG, because attachments are sent from
// a path, and sends that. A null picture is dropped without a word.
QCoro::Task<void> DesktopChatPane::sendPicture(QImage image) {
    if (_attachmentBusy || image.isNull()) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    // Set before the confirmation appears, so that a second paste or a drop is refused while the
    // question is still open.
    _attachmentBusy = true;
    _updateBusy();
    const bool confirmed = _options.confirmImage
                               ? _options.confirmImage(this, image)
                               : confirmImageSend(this, QStringLiteral("发送图片？"), image);
    if (!self) {
        co_return;
    }
    bool sent = false;
    // Tells a send that failed from a picture that could not be written and from a cancelled
    // question. It turns true only once the file is on disk; after a cancel it stays false and no
    // notice appears.
    bool tried = false;
    if (confirmed) {
        // The directory deletes itself and its content when this block ends, so it has to live
        // across the wait for the send. The file inside has a fixed name; the recipient's name
        // with the time, such as 图片-2024-05-01T09-30-00.png, is passed separately.
        QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/vorn-picture-XXXXXX"));
        const QString name =
            QStringLiteral("图片-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss")) +
            QStringLiteral(".png");
        const QString path = directory.filePath(QStringLiteral("picture.png"));
        if (directory.isValid() && image.save(path, "PNG")) {
            tried = true;
            sent = co_await _sendFile(path, name);
        }
        if (!self) {
            co_return;
        }
        if (!tried) {
            _notice(QStringLiteral("图片发送失败，请稍后重试"));
        }
    }
    _attachmentBusy = false;
    refresh();
    if (tried) {
        _notice(sent ? QStringLiteral("图片已发送") : QStringLiteral("图片发送失败，请稍后重试"));
        if (sent) {
            _scrollToEndSoon();
        }
    }
}

QCoro::Task<void> DesktopChatPane::_takeScreenshot() {
    if (_attachmentBusy) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    _attachmentBusy = true;
    _updateBusy();
    ScreenshotCapture* capture = _options.screenshots;
    if (!capture) {
        // The system capture is made at the first screenshot and then kept by the pane for later
        // ones. A capture given in the options is only borrowed.
        if (!_ownScreenshots) {
            _ownScreenshots = systemScreenshotCapture();
        }
        capture = _ownScreenshots.get();
    }
    ScreenshotFlow flow;
    flow.pane = this;
    flow.capture = capture;
    // The flow can go on after the pane has closed, so its callbacks hold a QPointer. A send then
    // answers false without touching the pane, and a notice is dropped.
    flow.sendFile = [self](QString path, QString name) -> QCoro::Task<bool> {
        return self ? self->_sendFile(std::move(path), std::move(name)) : answer(false);
    };
    flow.notice = [self](const QString& text) {
        if (self) {
            self->_notice(text);
        }
    };
    flow.confirm = _options.confirmImage;
    co_await runScreenshotFlow(std::move(flow));
    if (!self) {
        co_return;
    }
    _attachmentBusy = false;
    refresh();
}

QCoro::Task<void> DesktopChatPane::_pickEmoji() {
    if (!_composer) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    const std::optional<QString> emoji = co_await pickDesktopEmoji(this);
    if (!self || !emoji || emoji->isEmpty()) {
        co_return;
    }
    QTextEdit* field = _composer->field();
    // The cursor is read after the picker has closed, so the emoji goes where the cursor stands
    // now and replaces a selection. textCursor() returns a copy, which has to be set back for the
    // field to follow.
    QTextCursor cursor = field->textCursor();
    cursor.insertText(*emoji);
    field->setTextCursor(cursor);
    field->setFocus();
}

// ---- Mentions ----

void DesktopChatPane::_onMessageChanged() {
    if (!_composer) {
        return;
    }
    // Comes before the draft is stored, because it removes the mentions whose text is gone; the
    // draft then holds just those that remain.
    if (_conversation.type() == ConversationType::group) {
        _onGroupMessageChanged();
    }
    // Kept as the conversation's draft at every change: switching away, locking or quitting
    // leaves it where it was. A sent text empties the composer, and with it the draft.
    _viewModel.setDraft(_key, ConversationDraft{_composer->text(), _chosenMentions});
}

// Compares the text before and after the edit to notice a newly typed @, so _previousText has to
// follow every change, including those made by code. Mentions whose name the edit broke or removed
// are forgotten here.
void DesktopChatPane::_onGroupMessageChanged() {
    const QTextCursor cursor = _composer->field()->textCursor();
    const QString text = _composer->field()->toPlainText();
    const ComposingValue value{text, cursor.selectionStart(), cursor.selectionEnd()};
    const bool typed = typedGroupMention(_previousText, value);
    _previousText = text;
    for (auto it = _chosenMentions.begin(); it != _chosenMentions.end();) {
        it = groupMentionTokenPresent(text, it.value()) ? std::next(it) : _chosenMentions.erase(it);
    }
    if (typed && !_mentionMenuOpen) {
        // The cursor stands right after the typed @, so the sign itself is one place before: after
        // "hi @" the cursor is at 4 and the position is 3. The menu opens from the event loop,
        // once the text edit has finished reporting its change.
        const int position = int(value.selectionStart) - 1;
        QTimer::singleShot(0, this, [this, position] { detach(_chooseMention(position)); });
    }
}

// Loads the members if needed, shows the menu, waits for the choice and puts the chosen name in
// place of the @. _mentionMenuOpen stays set across both waits so that another @ opens no second
// menu. Every way out that leaves the pane alive has to reset it, or the menu would not open
// again.
QCoro::Task<void> DesktopChatPane::_chooseMention(int position) {
    if (_mentionMenuOpen || !_composer) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    _mentionMenuOpen = true;
    if (_members.isEmpty()) {
        try {
            co_await _loadMembers();
        } catch (...) {
            if (self) {
                _notice(QStringLiteral("群成员加载失败，请稍后重试"));
                _mentionMenuOpen = false;
            }
            co_return;
        }
        if (!self) {
            co_return;
        }
    }
    const QString own = _viewModel.accountId().value_or(QString()).toLower();
    QList<MentionMenuEntry> entries;
    const QString role = _group().role();
    // The entry for everyone is offered to the same roles that _send allows to use it. It has no
    // account id and is marked as everyone, so choosing it adds nothing to _chosenMentions.
    if (role == QLatin1String("owner") || role == QLatin1String("admin")) {
        entries.append({QString(), QStringLiteral("所有人"), QString(), true});
    }
    QList<MentionMenuEntry> candidates;
    for (const ChatGroupMember& member : std::as_const(_members)) {
        // Members that are not active and the user are left out of the choice.
        if (member.status() != QLatin1String("active") || member.accountId().toLower() == own) {
            continue;
        }
        candidates.append(
            {member.accountId(), groupMemberMentionLabel(member), member.avatarUrl(), false});
    }
    // The map is ordered by account id, so the candidates are sorted by label; the stable sort
    // leaves equal labels in id order. They are appended only afterwards, which keeps the entry
    // for everyone on top.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const MentionMenuEntry& a, const MentionMenuEntry& b) { return a.label < b.label; });
    entries.append(candidates);

    QWidget* window = this->window();
    QTextEdit* field = _composer->field();
    // The geometry is worked out in window coordinates, where the field's top tells how much room
    // is above it, and then moved to screen coordinates for the menu.
    const QPoint fieldTopLeft = field->mapTo(window, QPoint(0, 0));
    const QRect geometry =
        mentionMenuGeometry(int(entries.size()), fieldTopLeft.y(), fieldTopLeft.x(), 300);
    auto* menu = new MentionMenu(entries, *_avatars, this);
    // Remembered so that the destructor can delete a menu whose choice is still awaited.
    _mentionMenu = menu;
    menu->setGeometry(QRect(window->mapToGlobal(geometry.topLeft()), geometry.size()));
    menu->show();
    menu->setFocus();
    auto waiting = waitForMentionChoice(menu);
    const int chosen = co_await std::move(waiting);
    if (!self || _closing) {
        co_return;
    }
    menu->deleteLater();
    _mentionMenuOpen = false;
    // A number outside the list means that nothing was chosen; the @ stays as the user typed it.
    if (chosen < 0 || chosen >= entries.size()) {
        field->setFocus();
        co_return;
    }
    const MentionMenuEntry& entry = entries.at(chosen);
    // Text and cursor are read again, since the wait for the choice lies between. If the
    // replacement leaves the value as it was, no mention is recorded and the field is not written.
    const QTextCursor cursor = field->textCursor();
    const ComposingValue value{field->toPlainText(), cursor.selectionStart(),
                               cursor.selectionEnd()};
    const ComposingValue replaced = replaceGroupMention(value, position, entry.label);
    if (!entry.everyone && replaced != value) {
        _chosenMentions.insert(entry.accountId, entry.label);
    }
    if (replaced != value) {
        // Set before setPlainText, whose change signal compares against it; otherwise the inserted
        // name could be taken for typing. The mention is recorded earlier still, so the draft
        // saved by that signal includes it. setPlainText also resets the cursor, which is why it
        // is placed again afterwards.
        _previousText = replaced.text;
        field->setPlainText(replaced.text);
        QTextCursor after = field->textCursor();
        after.setPosition(int(replaced.selectionEnd));
        field->setTextCursor(after);
    }
    field->setFocus();
}

void DesktopChatPane::_mentionMember(const ChatGroupMember& member) {
    if (!_composer) {
        return;
    }
    QTextEdit* field = _composer->field();
    QTextCursor cursor = field->textCursor();
    // A field without focus whose cursor is still at the start has most likely not been clicked
    // into, so the mention goes behind the existing text and not in front of it.
    if (!field->hasFocus() && cursor.position() == 0 && !field->document()->isEmpty()) {
        cursor.movePosition(QTextCursor::End);
    }
    const QString text = field->toPlainText();
    const int caret = cursor.selectionStart();
    const QString label = groupMemberMentionLabel(member);
    QString insert;
    // A space separates the mention from a word before it: both "hi" and "hi " become "hi @Lin ".
    // At the start of the text none is added.
    if (caret > 0 && !text.at(caret - 1).isSpace()) {
        insert = QStringLiteral(" ");
    }
    insert += QStringLiteral("@") + label + QStringLiteral(" ");
    // Recorded before the insertion, because insertText triggers the change handler, which saves
    // the draft with the mentions known at that moment.
    _chosenMentions.insert(member.accountId(), label);
    cursor.insertText(insert);
    field->setTextCursor(cursor);
    field->setFocus();
}

// ---- Members and contacts ----

void DesktopChatPane::_onMemberAction(const QString& action, const QString& accountId) {
    const auto found = _members.constFind(accountId.toLower());
    if (found == _members.cend()) {
        return;
    }
    // A copy, so that a reload of _members cannot take the entry away while an action works with
    // it.
    const ChatGroupMember member = *found;
    if (action == QLatin1String("mention")) {
        _mentionMember(member);
    } else if (action == QLatin1String("message")) {
        _openMemberDirectChat(member);
    } else if (action == QLatin1String("profile")) {
        _openMemberProfile(member);
    }
}

// A member who is already a contact is opened directly, with ids compared regardless of case. For
// others a question offers to add the member first, since the private conversation is opened
// through a contact.
void DesktopChatPane::_openMemberDirectChat(const ChatGroupMember& member) {
    for (const ContactSummary& contact : _viewModel.contacts()) {
        if (contact.accountId().compare(member.accountId(), Qt::CaseInsensitive) == 0) {
            if (_options.openContact) {
                _options.openContact(contact);
            }
            return;
        }
    }
    auto* dialog =
        questionDialog(this, QStringLiteral("chat-not-friend"), QStringLiteral("还不是好友"),
                       QStringLiteral("请先添加 ") + groupMemberMentionLabel(member) +
                           QStringLiteral(" 为好友，再发送私信。"),
                       QStringLiteral("取消"), QStringLiteral("添加好友"));
    // The handler runs when the dialog is accepted, after this method has returned, so it keeps a
    // copy of the id and not the reference to the member.
    const QString accountId = member.accountId();
    connect(dialog, &QDialog::accepted, this, [this, accountId] {
        if (_options.openAddFriend) {
            _options.openAddFriend(accountId);
        }
    });
    dialog->open();
}

void DesktopChatPane::_openMemberProfile(const ChatGroupMember& member) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("group-member-dialog"));
    dialog->setWindowTitle(QStringLiteral("群成员资料"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFixedSize(460, 510);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    // The dialog deletes itself on closing, so the callbacks reach it through a guard that turns
    // null.
    QPointer<QDialog> guard(dialog);
    column->addWidget(new DesktopGroupMemberProfile(
        member, *_avatars,
        [this, guard, member] {
            // Closed first, so that the conversation or the question does not open under the
            // profile. The deletion is only scheduled by close(), which lets this callback, held
            // by a child of the dialog, finish.
            if (guard) {
                guard->close();
            }
            _openMemberDirectChat(member);
        },
        [guard] {
            if (guard) {
                guard->close();
            }
        }));
    dialog->open();
}

void DesktopChatPane::_openContactProfile() {
    if (_conversation.type() != ConversationType::contact || !_options.navigator) {
        return;
    }
    _options.navigator->showContactProfile(_contact());
}

void DesktopChatPane::openLocation(const ChatLocation& location) {
    const MapTileSource tiles =
        _options.mapTiles ? *_options.mapTiles : MapTileSource::fromBuildSettings();
    // The page is made without a parent because its place is decided next: the navigator takes it
    // into the main window, or it becomes a window here.
    auto* page = new LocationDetailScreen(
        location, tiles, _options.openUrl ? UrlLauncher(_options.openUrl) : systemUrlLauncher());
    if (_options.navigator) {
        _options.navigator->showPage(QStringLiteral("location"), QStringLiteral("位置信息"), page);
        return;
    }
    // Without a navigator the page is a separate window that belongs to the pane: it goes when the
    // pane goes, and deletes itself when closed earlier.
    page->setParent(this, Qt::Window);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(QStringLiteral("位置信息"));
    page->resize(860, 620);
    page->show();
}

void DesktopChatPane::openGroupDetail() {
    if (_conversation.type() != ConversationType::group || !_options.navigator) {
        return;
    }
    _options.navigator->showGroupDetail(_group());
}

void DesktopChatPane::openImages(const QList<ChatAttachment>& images, int index) {
    // An index outside the list gives an empty attachment, which matches no picture, so the viewer
    // starts at the first one.
    const ChatAttachment tapped =
        index >= 0 && index < images.size() ? images[index] : ChatAttachment({});
    // Stays empty without a navigator, which tells the viewer to open in a window of its own. The
    // callback holds the navigator and not the pane.
    std::function<void(const QString&, const QString&, QWidget*)> openPage;
    if (Navigator* navigator = _options.navigator) {
        openPage = [navigator](const QString& name, const QString& title, QWidget* page) {
            navigator->showPage(name, title, page);
        };
    }
    openChatImageViewer(this, images, tapped, _viewModel, _options.files, openPage);
}

void DesktopChatPane::openAttachment(const ChatAttachment& attachment) {
    // Pictures that do not open the viewer (a visitor's key) open in the picture dialog.
    if (attachment.isImage()) {
        auto* dialog = new ChatImageDialog(attachment, _viewModel, _options.files, this);
        dialog->open();
        return;
    }
    // Progress texts arrive while the file is being fetched, possibly after the pane has closed,
    // so the callback holds the list through a guard.
    QPointer<MessageListView> list(_list);
    detach(openChatFile(this, attachment, _viewModel, _options.files,
                        [list, attachment](const QString& text, bool failed) {
                            if (list) {
                                list->setFileState(attachment, text, failed);
                            }
                        }));
}

void DesktopChatPane::saveAttachment(const ChatAttachment& attachment) {
    detach(attachment.isImage() ? saveChatImage(this, attachment, _viewModel, _options.files)
                                : saveChatFile(this, attachment, _viewModel, _options.files));
}

void DesktopChatPane::forwardAttachment(const ChatAttachment& attachment) {
    detach(forwardChatAttachment(this, attachment, _viewModel));
}

void DesktopChatPane::quote(const QString& line) {
    // Above what is typed already; the cursor after it all.
    QTextEdit* field = _composer->field();
    // Inserts through a second cursor on the same document, so the field's own one is moved only
    // once, at the end. Quoting the line "a" above a typed "b" gives "a", a line break and "b",
    // with the cursor after "b".
    QTextCursor cursor(field->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(line + QLatin1Char('\n'));
    QTextCursor end = field->textCursor();
    end.movePosition(QTextCursor::End);
    field->setTextCursor(end);
    field->setFocus(Qt::OtherFocusReason);
}

// The message is taken by value, because the list may replace its records while the question is
// open.
QCoro::Task<void> DesktopChatPane::_deleteMessage(DesktopMessage message) {
    QPointer<DesktopChatPane> self(this);
    QPointer<FittedDialog> dialog = questionDialog(
        this, QStringLiteral("chat-delete-message-dialog"), QStringLiteral("删除这条消息？"),
        QStringLiteral("只会删除这台电脑上的这条消息，对方仍能看到。"), QStringLiteral("取消"),
        QStringLiteral("只从这台电脑删除"), true);
    dialog->open();
    const std::optional<int> result = co_await waitForDialog(dialog);
    // An empty result, meaning the dialog ended without an answer, differs from Accepted as well
    // and so counts as no.
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    // A fallback id (an entry stored without one) names its place, not the entry.
    const HomeViewModel::StoredMessage stored{
        .messageId = message.id.startsWith(QLatin1Char('#')) ? QString() : message.id,
        .text = message.text,
        .fromMe = message.fromMe,
        .sentAt = message.sentAt,
        .senderAccountId = message.senderAccountId,
    };
    bool deleted = false;
    if (const ContactSummary* contact = _conversation.contact()) {
        auto removing = _viewModel.deleteDirectMessageLocally(contact->accountId(), stored);
        deleted = co_await std::move(removing);
    } else if (const ChatGroup* group = _conversation.group()) {
        auto removing = _viewModel.deleteGroupMessageLocally(group->groupId(), stored);
        deleted = co_await std::move(removing);
    }
    if (self && !deleted) {
        _notice(QStringLiteral("删除失败，请稍后重试"));
    }
}

// Asks first, then clears the local history of this conversation through the call for its type.
// The view model is held by reference, so the clearing finishes even when the pane closes during
// the wait; only the redraw is skipped.
QCoro::Task<void> DesktopChatPane::_clearHistory() {
    QPointer<DesktopChatPane> self(this);
    QPointer<FittedDialog> dialog =
        questionDialog(this, QStringLiteral("chat-clear-dialog"), QStringLiteral("清空聊天记录？"),
                       QStringLiteral("只会清空这台电脑上的当前聊天记录。"), QStringLiteral("取消"),
                       QStringLiteral("清空"), true);
    dialog->open();
    const std::optional<int> result = co_await waitForDialog(dialog);
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    HomeViewModel& viewModel = _viewModel;
    switch (_conversation.type()) {
    case ConversationType::support:
        co_await viewModel.clearSupportHistory();
        break;
    case ConversationType::contact:
        co_await viewModel.clearDirectHistory(_conversation.contact()->accountId());
        break;
    case ConversationType::group:
        co_await viewModel.clearGroupHistory(_conversation.group()->groupId());
        break;
    case ConversationType::external:
        // The one clearing that is not awaited; it is done when the call returns.
        viewModel.clearExternalHistory(_conversation.external()->conversationId());
        break;
    }
    if (self) {
        refresh();
    }
}

// ---- Dropping files and pictures ----

void DesktopChatPane::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Files are accepted only if all of them are local; otherwise a picture in the drag can still
    // be taken. While something is being sent, the drag is refused and the overlay stays hidden.
    if (_composer && !_busy() && (localFilesOnly(mime) || mime->hasImage())) {
        event->acceptProposedAction();
        _dropOverlay->raise();
        _dropOverlay->show();
        return;
    }
    event->ignore();
}

void DesktopChatPane::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    _dropOverlay->hide();
}

void DesktopChatPane::dropEvent(QDropEvent* event) {
    _dropOverlay->hide();
    const QMimeData* mime = event->mimeData();
    // Tested again, as a send may have begun between the drag entering and the drop.
    if (!_composer || _busy()) {
        event->ignore();
        return;
    }
    // Files go before picture data: a drag that carries both is sent as files, under their own
    // names.
    if (localFilesOnly(mime)) {
        QStringList paths;
        for (const QUrl& url : mime->urls()) {
            paths.append(url.toLocalFile());
        }
        event->acceptProposedAction();
        detach(sendFiles(paths));
        return;
    }
    if (mime->hasImage()) {
        // Taken out now, because the mime data belongs to the drag and may be gone when the
        // deferred call runs.
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        event->acceptProposedAction();
        // After the drop returns: the confirmation must not run inside the drag's own loop.
        QTimer::singleShot(0, this, [this, image] { detach(sendPicture(image)); });
        return;
    }
    event->ignore();
}

} // namespace tav

namespace tav {

// Sends both header buttons and the call-back lines to the call of the conversation's type. The
// visitor branch drops the video flag, since those calls are voice only, and the assistant falls
// to the default and does nothing.
void DesktopChatPane::_openCall(bool video) {
    switch (_conversation.type()) {
    case ConversationType::contact:
        _openContactCall(video);
        break;
    case ConversationType::group:
        detach(startGroupCall(video));
        break;
    case ConversationType::external:
        detach(startVisitorCall());
        break;
    default:
        break;
    }
}

void DesktopChatPane::_openContactCall(bool video) {
    const ContactSummary contact = _contact();
    const QString title =
        conversationPresentation(Conversation::contact(contact), _viewModel).title;
    // Tested before the session is started, so no call begins that there would be nothing to show.
    if (!_options.navigator) {
        return;
    }
    LiveCallController::Session session;
    try {
        // startOutgoing reports a failure by throwing. It is caught here because this runs from a
        // Qt signal handler, which an exception must not leave.
        session = _viewModel.callController().startOutgoing(contact.accountId(), title, video);
    } catch (...) {
        _notice(QStringLiteral("无法发起") +
                (video ? QStringLiteral("视频") : QStringLiteral("语音")) +
                QStringLiteral("通话：") + liveCallErrorText(std::current_exception()));
        return;
    }
    _liveCallDialog =
        _options.navigator->showCall(this, std::move(session), contact.avatarUrl()).data();
}

} // namespace tav

// ---- Group calls ----

namespace tav {

// Reserves a room, announces it as a group message and only then opens the call, so the others can
// join the room that the dialog shows. An unsent invitation is turned into an exception, which
// gives both failures the same way out.
QCoro::Task<void> DesktopChatPane::startGroupCall(bool video) {
    if (_conversation.type() != ConversationType::group) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    HomeViewModel& viewModel = _viewModel;
    const ChatGroup group = _group();
    std::optional<CallRoomReservation> reservation;
    std::exception_ptr failure;
    try {
        reservation = co_await viewModel.createCallRoom(group.groupId(), video);
        const QString text = GroupCallInvite::fromReservation(*reservation).encode();
        if (!co_await viewModel.sendGroupMessage(group, text)) {
            throw StateError(
                viewModel.groupSendError().value_or(QStringLiteral("群通话邀请发送失败")));
        }
    } catch (...) {
        // Kept and reported after the block, so that the test for a closed pane comes first
        // whatever the outcome was.
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        _notice(QStringLiteral("无法发起群通话：") + errorText(failure));
        co_return;
    }
    refresh();
    _scrollToEndSoon();
    // A separate block, because the invitation is out by now: a failure here concerns the media
    // alone, and the notice says so instead of claiming that the call could not be started.
    try {
        if (_options.navigator) {
            _groupCallDialog =
                _options.navigator->showGroupCall(this, *reservation, group.name(), group.groupId())
                    .data();
        }
    } catch (...) {
        _notice(QStringLiteral("群通话邀请已发出，但媒体打开失败：") +
                errorText(std::current_exception()));
    }
}

void DesktopChatPane::_joinCallInvitation(const QString& text) {
    if (_conversation.type() == ConversationType::external) {
        // An invitation that does not parse or has expired is passed over in silence. A valid one
        // gives just the room, and joinVisitorCall asks for the state of the call.
        if (const auto invite = ExternalCallInvite::tryParse(text); invite && !invite->expired()) {
            detach(joinVisitorCall(invite->room));
        }
        return;
    }
    if (_conversation.type() != ConversationType::group) {
        return;
    }
    const auto invite = GroupCallInvite::tryParse(text);
    if (!invite || invite->expired()) {
        return;
    }
    const ChatGroup group = _group();
    // A group invitation carries what is needed to enter, so the reservation is rebuilt from the
    // message itself and no request is made first.
    try {
        if (_options.navigator) {
            _groupCallDialog =
                _options.navigator
                    ->showGroupCall(this, invite->toReservation(),
                                    conversationPresentation(_conversation, _viewModel).title,
                                    group.groupId())
                    .data();
        }
    } catch (...) {
        _notice(QStringLiteral("无法打开群通话：") + errorText(std::current_exception()));
    }
}

} // namespace tav

// ---- Visitor calls ----

namespace tav {

QCoro::Task<void> DesktopChatPane::startVisitorCall() {
    const ExternalConversation* visitor = _conversation.external();
    if (!visitor) {
        co_return;
    }
    const QString conversationId = visitor->conversationId();
    QPointer<DesktopChatPane> self(this);
    HomeViewModel& viewModel = _viewModel;
    std::optional<ExternalCallState> call;
    std::exception_ptr failure;
    try {
        // Starting the call yields a room, and a second request fetches the state that the dialog
        // is opened with. Both stand in one block, so without a failure both have succeeded and
        // the state can be used below.
        const CallRoomReservation room = co_await viewModel.startExternalCall(conversationId);
        call = co_await viewModel.getExternalCall(conversationId, room.room());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        _notice(QStringLiteral("无法发起语音通话：") + errorText(failure));
        co_return;
    }
    refresh();
    _scrollToEndSoon();
    if (_options.navigator) {
        _externalCallDialog = _options.navigator->showVisitorCall(this, *call).data();
    }
}

// The room is taken by value, because the invitation it was read from is gone when the coroutine
// continues. Nothing is added to the conversation by joining, so there is no redraw or scroll as
// in startVisitorCall.
QCoro::Task<void> DesktopChatPane::joinVisitorCall(QString room) {
    const ExternalConversation* visitor = _conversation.external();
    if (!visitor) {
        co_return;
    }
    QPointer<DesktopChatPane> self(this);
    HomeViewModel& viewModel = _viewModel;
    std::optional<ExternalCallState> call;
    try {
        call = co_await viewModel.getExternalCall(visitor->conversationId(), room);
    } catch (...) {
        // An invitation whose call the node no longer knows opens nothing.
        co_return;
    }
    if (!self) {
        co_return;
    }
    if (_options.navigator) {
        _externalCallDialog = _options.navigator->showVisitorCall(this, *call).data();
    }
}

} // namespace tav
