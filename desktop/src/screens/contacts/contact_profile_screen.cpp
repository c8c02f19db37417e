/*
 * Shows one contact's profile and keeps its live parts current. reload() starts the coroutine
 * _load(), which asks the view model for the profile, builds a fresh content widget on success and
 * leaves it to _show() to pick the page. Two stacks are nested: _nav holds the profile page and
 * the pushed chat files page, while _pages inside the profile page holds the loading, failure and
 * scroll pages. Changes announced by the view model reach _updateLive(), which refreshes the mute
 * button and the file count; the rest of the content waits for the next load. The event filter
 * turns a pull at the top into another reload().
 */
#include "screens/contacts/contact_profile_screen.hpp"

#include "common/avatar_image_cache.hpp"
#include "common/desktop_message_avatar.hpp"
#include "core/async.hpp"
#include "core/theme.hpp"
#include "data/vorn_api.hpp"
#include "features/contacts/contact_texts.hpp"
#include "features/home/home_view_model.hpp"
#include "navigation/page_header.hpp"
#include "screens/contacts/contact_files_screen.hpp"
#include "screens/contacts/contact_page_bar.hpp"
#include "widgets/icons.hpp"
#include "widgets/plain_text.hpp"
#include "widgets/transient_notice.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tav {

namespace {

constexpr int kAvatarSize = 76;
// Pulled this far past the top of the page (wheel units: three notches; a drag: pixels), the
// profile loads again.
constexpr int kPullWheel = 360;
constexpr int kPullDrag = 80;

const QColor kOnline(0x1E, 0x9E, 0x4A);

// A row of a profile section: a leading icon or initial, a title over a grey line, and a
// chevron when it opens something.
struct RowLook {
    // The resource path of an icon, or, when `initial` is set, the text drawn inside the circle.
    QString leading;
    bool initial = false;
    QString title;
    QString line;
    bool opens = false;
};

// Paints a whole row for ProfileRow and ProfileLine. It opens a QPainter on the widget, so it may
// be called from that widget's paintEvent and nowhere else.
void paintRow(QWidget& widget, const RowLook& look, bool highlighted, bool focused) {
    const VornTheme& theme = VornTheme::current();
    const qreal ratio = widget.devicePixelRatioF();
    const int width = widget.width();
    const int height = widget.height();
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    if (highlighted || focused) {
        // Keyboard focus adds an accent ring to the fill that hovering gives. The one pixel inset
        // keeps the 1.5 pixel stroke from being cut off at the widget's edge.
        painter.setPen(focused ? QPen(theme.accent, 1.5) : Qt::NoPen);
        painter.setBrush(theme.subtleFill);
        painter.drawRoundedRect(QRectF(widget.rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    // Centred on the row's height: in a row 58 high the circle starts at 29 - 18 = 11 and is 36
    // tall.
    const QRect circle(8, height / 2 - 18, 36, 36);
    QColor tint = theme.accent;
    tint.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(circle);
    if (look.initial) {
        QFont letter = widget.font();
        letter.setPixelSize(15);
        letter.setBold(true);
        painter.setFont(letter);
        painter.setPen(theme.accent);
        painter.drawText(circle, Qt::AlignCenter, look.leading);
    } else {
        // Taking 9 from each side of the 36 pixel circle leaves 18, the size the pixmap is tinted
        // at, so the icon is not rescaled.
        painter.drawPixmap(circle.adjusted(9, 9, -9, -9),
                           tintedPixmap(look.leading, theme.accent, 18, ratio));
    }
    // QRect::right() is the last pixel inside the rectangle, here 8 + 36 - 1 = 43, so the text
    // starts at 55. In a row 400 wide it gets 400 - 34 - 55 = 311 pixels with a chevron and 335
    // without. The chevron begins at width - 28, which leaves 6 pixels between it and the text.
    const int textLeft = circle.right() + 12;
    const int textWidth = width - (look.opens ? 34 : 10) - textLeft;
    QFont title = widget.font();
    title.setPixelSize(14);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(theme.titleForeground);
    // The text is elided with the metrics of the same font the painter uses; measuring with the
    // widget's own font would cut it at the wrong place.
    painter.drawText(QRect(textLeft, height / 2 - 20, textWidth, 20),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(title).elidedText(look.title, Qt::ElideRight, textWidth));
    QFont sub = widget.font();
    sub.setPixelSize(12);
    painter.setFont(sub);
    painter.setPen(theme.mutedText);
    painter.drawText(QRect(textLeft, height / 2 + 1, textWidth, 18),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(sub).elidedText(look.line, Qt::ElideRight, textWidth));
    if (look.opens) {
        painter.drawPixmap(QRect(width - 28, height / 2 - 9, 18, 18),
                           tintedPixmap(QStringLiteral(":/assets/icons/chevron_right.svg"),
                                        theme.mutedText, 18, ratio));
    }
}

// A row that opens something: a button to keyboards and screen readers.
class ProfileRow : public QAbstractButton {
public:
    // Sets `opens` itself, so callers leave it out of the look they pass.
    explicit ProfileRow(RowLook look) : _look(std::move(look)) {
        _look.opens = true;
        setFixedHeight(58);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(_look.title + QStringLiteral("，") + _look.line);
    }
    // The accessible name contains the line, so it is built again along with it. The text is
    // painted by hand, which is why the repaint has to be asked for.
    void setLine(const QString& line) {
        _look.line = line;
        setAccessibleName(_look.title + QStringLiteral("，") + _look.line);
        update();
    }
    const QString& line() const { return _look.line; }

protected:
    void paintEvent(QPaintEvent*) override { paintRow(*this, _look, underMouse(), hasFocus()); }
    // paintRow() is told whether the mouse is over the row at the moment of painting, so entering
    // and leaving must each trigger a repaint for the highlight to appear and go.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    RowLook _look;
};

// A row that only tells: a label to screen readers.
class ProfileLine : public QLabel {
public:
    // The label is given no text because the row is painted from `_look`; the accessible name is
    // what carries its words to a screen reader.
    explicit ProfileLine(RowLook look) : _look(std::move(look)) {
        setFixedHeight(58);
        setAccessibleName(_look.title + QStringLiteral("，") + _look.line);
    }

protected:
    void paintEvent(QPaintEvent*) override { paintRow(*this, _look, false, false); }

private:
    RowLook _look;
};

// Returns a card without a parent, which the caller must put in a layout. `rows` is an output:
// whatever it pointed to before is replaced by the new card's layout. An empty heading adds no
// label.
QFrame* sectionCard(const QString& heading, QVBoxLayout*& rows) {
    auto* frame = new QFrame;
    frame->setProperty("role", "card");
    rows = new QVBoxLayout(frame);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(4);
    if (!heading.isEmpty()) {
        auto* label = plainLabel(heading);
        label->setStyleSheet(QStringLiteral("font-weight: 700; border: none;"));
        rows->addWidget(label);
    }
    return frame;
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(VornTheme::current().cardBorder.name()));
    return line;
}

// Used both when the content is built and in _updateLive(), which compares the two results as
// strings, so both must come from here.
QString filesLine(qsizetype count) {
    return QString::number(count) + QStringLiteral(" 个文件、图片或视频");
}

// Gives the letter for a group's circle: "  dev team" becomes "D", and a name that is empty or all
// spaces falls back to a fixed character.
QString groupInitial(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("群");
    }
    // Keep a surrogate pair whole.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

QLabel* centredLabel(const QString& text, const QString& style) {
    auto* label = plainLabel(text);
    // Names and bios are text written by other people, so markup in them is shown as typed instead
    // of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

} // namespace

ContactProfileScreen::ContactProfileScreen(HomeViewModel& viewModel, ContactSummary contact,
                                           ContactProfileOptions options, QWidget* parent)
    : QWidget(parent), _viewModel(viewModel), _contact(std::move(contact)),
      _options(std::move(options)) {
    setObjectName(QStringLiteral("contact-profile-screen"));
    setAttribute(Qt::WA_StyledBackground);
    const VornTheme& theme = VornTheme::current();
    // Owned by the screen and not by the content, so the same cache serves the avatar of every
    // rebuilt content widget.
    _avatars = new AvatarImageCache(_viewModel.api().baseUrl(), this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _nav = new QStackedWidget;
    outer->addWidget(_nav);

    _profilePage = new QWidget;
    _profilePage->setObjectName(QStringLiteral("page"));
    auto* column = new QVBoxLayout(_profilePage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new ContactPageBar(QStringLiteral("好友资料"), {});
    bar->setObjectName(QStringLiteral("contact-profile-bar"));
    auto* refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("contact-profile-refresh"));
    refresh->setIcon(
        tintedIcon(QStringLiteral(":/assets/icons/refresh.svg"), theme.titleForeground, 20));
    refresh->setIconSize(QSize(20, 20));
    refresh->setAutoRaise(true);
    refresh->setFixedSize(36, 36);
    refresh->setToolTip(QStringLiteral("刷新"));
    refresh->setAccessibleName(QStringLiteral("刷新"));
    refresh->setCursor(Qt::PointingHandCursor);
    connect(refresh, &QToolButton::clicked, this, &ContactProfileScreen::reload);
    bar->addAction(refresh);
    column->addWidget(bar);
    setPageHeader(this, bar->row());
    auto* reloadKey = new QShortcut(QKeySequence::Refresh, this);
    // The shortcut works while the focus is on this screen or on something inside it, so it does
    // not fire from other parts of the window.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, &ContactProfileScreen::reload);

    _busy = new QProgressBar;
    _busy->setObjectName(QStringLiteral("contact-profile-busy"));
    // An empty range makes the bar run without showing a percentage, as the load reports no
    // progress.
    _busy->setRange(0, 0);
    _busy->setTextVisible(false);
    _busy->setFixedHeight(3);
    _busy->setAccessibleName(QStringLiteral("正在加载好友资料"));
    _busy->hide();
    column->addWidget(_busy);

    _pages = new QStackedWidget;
    column->addWidget(_pages, 1);

    _loadingPage = new QWidget;
    _loadingPage->setObjectName(QStringLiteral("contact-profile-loading"));
    {
        auto* box = new QVBoxLayout(_loadingPage);
        box->addStretch();
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(160, 6);
        spinner->setAccessibleName(QStringLiteral("正在加载好友资料"));
        box->addWidget(spinner, 0, Qt::AlignHCenter);
        box->addStretch();
    }
    _pages->addWidget(_loadingPage);

    _failurePage = new QWidget;
    _failurePage->setObjectName(QStringLiteral("contact-profile-failure"));
    {
        auto* box = new QVBoxLayout(_failurePage);
        box->setSpacing(12);
        box->addStretch();
        auto* icon = plainLabel();
        icon->setPixmap(
            tintedPixmap(QStringLiteral(":/assets/icons/person_off.svg"), theme.mutedText, 48));
        icon->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(QStringLiteral("好友资料加载失败"));
        text->setObjectName(QStringLiteral("contact-profile-failure-text"));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
        icon->setAccessibleName(text->text());
        auto* retry = new QPushButton(QStringLiteral("重试"));
        retry->setObjectName(QStringLiteral("contact-profile-retry"));
        retry->setProperty("role", "primary");
        retry->setMinimumWidth(120);
        connect(retry, &QPushButton::clicked, this, &ContactProfileScreen::reload);
        box->addWidget(icon);
        box->addWidget(text);
        box->addWidget(retry, 0, Qt::AlignHCenter);
        box->addStretch();
    }
    _pages->addWidget(_failurePage);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("contact-profile-scroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport sees wheel steps, and presses outside the content. The content widget gets the
    // same filter when it is built.
    _scroll->viewport()->installEventFilter(this);
    _pages->addWidget(_scroll);

    _nav->addWidget(_profilePage);

    // Comes after the widgets exist. The first reload() is last because _load() calls _show(),
    // which uses _busy and all the pages.
    connect(&_viewModel, &ChangeNotifier::changed, this, &ContactProfileScreen::_updateLive);
    reload();
}

ContactProfileScreen::~ContactProfileScreen() = default;

void ContactProfileScreen::reload() {
    // Starts the gesture over, so wheel steps or a drag that led to this load cannot count towards
    // another one.
    _pullWheel = 0;
    _dragStartY.reset();
    detach(_load());
}

// Code after the co_await can run when the screen is already destroyed, so `self` must be tested
// before any member is touched. The load number is taken beforehand for the same reason: to tell
// whether the result is still wanted.
QCoro::Task<void> ContactProfileScreen::_load() {
    QPointer<ContactProfileScreen> self(this);
    // With two reloads in a row the first load holds 1 and the second 2. When the first one
    // returns, 1 no longer equals _generation, so it leaves without touching _loading, which now
    // belongs to the second.
    const int generation = ++_generation;
    _loading = true;
    _show();
    std::optional<UserProfile> loaded;
    try {
        auto loading = _viewModel.loadContactProfile(_contact.accountId());
        loaded = co_await std::move(loading);
    } catch (...) {
        // An exception is turned into an empty result, and an empty result is what sets _failed
        // below.
        loaded.reset();
    }
    // Closed meanwhile, or replaced by a newer load.
    if (!self || generation != _generation) {
        co_return;
    }
    _loading = false;
    _failed = !loaded;
    // After a failure _profile and _content keep what an earlier load gave them, though the
    // failure page covers them. On success the content must be built before _show() switches to
    // the scroll page.
    if (loaded) {
        _profile = std::move(loaded);
        _buildContent();
    }
    _show();
}

void ContactProfileScreen::_show() {
    // A reload over a shown profile keeps it and runs the thin bar; otherwise the load has the
    // page to itself.
    if (_loading) {
        // Both conditions matter: after a failed reload the old content still exists but is not
        // the current page, so a retry from there gets the full loading page and not the thin bar.
        const bool shown = _content && _pages->currentWidget() == _scroll;
        _busy->setVisible(shown);
        if (!shown) {
            _pages->setCurrentWidget(_loadingPage);
        }
        return;
    }
    _busy->hide();
    _pages->setCurrentWidget(_failed ? _failurePage : static_cast<QWidget*>(_scroll));
}

QString ContactProfileScreen::shownName() const {
    return contactProfileName(_profile, _contact);
}

// Filters the conversation anew on each call and caches nothing, so the result is current but
// costs a pass over the messages. _updateLive() does this on each change of the view model.
QList<ChatEntry> ContactProfileScreen::chatFiles() const {
    return contactFileEntries(_viewModel.visibleDirectMessages(_contact.accountId()));
}

// Needs _profile to hold a value, as it is dereferenced without a test. Everything is built anew
// for each loaded profile, so no widget inside the content may be remembered across loads unless
// it is assigned again here, as _mute and _content are.
void ContactProfileScreen::_buildContent() {
    const VornTheme& theme = VornTheme::current();
    const UserProfile& profile = *_profile;
    const QString name = shownName();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("contact-profile-content"));
    // Lets a pull start on the content itself, which covers the viewport.
    content->installEventFilter(this);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(18, 16, 18, 20);
    body->setSpacing(12);

    // The header card.
    QVBoxLayout* head = nullptr;
    QFrame* header = sectionCard(QString(), head);
    head->setContentsMargins(18, 20, 18, 16);
    head->setSpacing(6);
    // A blank address in the loaded profile, even one made of spaces, gives way to the one from
    // the contact summary.
    const QString url =
        profile.avatarUrl().trimmed().isEmpty() ? _contact.avatarUrl() : profile.avatarUrl();
    auto* avatar =
        new DesktopMessageAvatar(name, QByteArray(), url.trimmed(), _avatars, nullptr, kAvatarSize);
    avatar->setObjectName(QStringLiteral("contact-profile-avatar"));
    avatar->setAccessibleName(contactAvatarLabel(name));
    head->addWidget(avatar, 0, Qt::AlignHCenter);
    QLabel* nameLabel = centredLabel(name, QStringLiteral("font-size: 19px; font-weight: 700;"
                                                          " border: none;"));
    nameLabel->setObjectName(QStringLiteral("contact-profile-name"));
    head->addWidget(nameLabel);
    QString presence;
    QString presenceStyle = QStringLiteral("border: none; color: %1;").arg(theme.mutedText.name());
    // Being online wins over any stored time. Otherwise a last activity is used if it is present
    // and valid, and failing that the text says the time is unknown.
    if (profile.online()) {
        presence = QStringLiteral("在线");
        presenceStyle =
            QStringLiteral("border: none; font-weight: 700; color: %1;").arg(kOnline.name());
    } else if (profile.lastActiveAt() && profile.lastActiveAt()->isValid()) {
        // The text is worked out once, so a phrase relative to the present does not age while the
        // page stays open; the next load renews it.
        const QDateTime now = (_options.clock ? *_options.clock : Clock::system()).now();
        presence = contactLastActiveText(*profile.lastActiveAt(), now);
    } else {
        presence = QStringLiteral("最近活动时间未知");
    }
    QLabel* presenceLabel = centredLabel(presence, presenceStyle);
    presenceLabel->setObjectName(QStringLiteral("contact-profile-presence"));
    head->addWidget(presenceLabel);
    const QString bio = profile.bio().trimmed();
    QLabel* bioLabel =
        centredLabel(bio.isEmpty() ? QStringLiteral("暂无个人简介") : bio,
                     QStringLiteral("border: none; color: %1;").arg(theme.messageText.name()));
    bioLabel->setObjectName(QStringLiteral("contact-profile-bio"));
    head->addWidget(bioLabel);
    head->addSpacing(6);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* message =
        new QPushButton(tintedIcon(QStringLiteral(":/assets/icons/chat.svg"), Qt::white, 18),
                        QStringLiteral("发消息"));
    message->setObjectName(QStringLiteral("contact-profile-message"));
    message->setProperty("role", "primary");
    message->setMinimumHeight(38);
    connect(message, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so the button does nothing when no callback was
        // given.
        if (_options.onMessage) {
            _options.onMessage();
        }
    });
    // Created without text or icon; the _updateLive() call at the end of this method supplies both
    // from the mute state.
    _mute = new QPushButton;
    _mute->setObjectName(QStringLiteral("contact-profile-mute"));
    _mute->setMinimumHeight(38);
    connect(_mute, &QPushButton::clicked, this, &ContactProfileScreen::toggleMute);
    actions->addWidget(message, 1);
    actions->addWidget(_mute, 1);
    head->addLayout(actions);
    body->addWidget(header);

    // The username.
    QVBoxLayout* rows = nullptr;
    QFrame* usernameCard = sectionCard(QStringLiteral("用户名"), rows);
    auto* username = plainLabel(contactUsernameText(profile.username()));
    username->setObjectName(QStringLiteral("contact-profile-username"));
    username->setTextFormat(Qt::PlainText);
    username->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    username->setStyleSheet(QStringLiteral("border: none; color: %1;").arg(theme.mutedText.name()));
    username->setAccessibleName(QStringLiteral("用户名：") + username->text());
    rows->addWidget(username);
    body->addWidget(usernameCard);

    // Chat files and mutual groups.
    QFrame* shared = sectionCard(QString(), rows);
    auto* files = new ProfileRow({QStringLiteral(":/assets/icons/description.svg"), false,
                                  QStringLiteral("聊天文件"), filesLine(chatFiles().size())});
    files->setObjectName(QStringLiteral("contact-profile-files"));
    connect(files, &QAbstractButton::clicked, this, &ContactProfileScreen::openFiles);
    rows->addWidget(files);
    rows->addWidget(divider());
    const QList<MutualGroupSummary>& groups = profile.mutualGroups();
    auto* groupsRow = new ProfileLine(
        {QStringLiteral(":/assets/icons/groups.svg"), false, QStringLiteral("共同群组"),
         QString::number(groups.size()) + QStringLiteral(" 个共同群组")});
    groupsRow->setObjectName(QStringLiteral("contact-profile-groups"));
    rows->addWidget(groupsRow);
    for (const MutualGroupSummary& group : groups) {
        auto* row =
            new ProfileRow({groupInitial(group.name()), true, group.name(),
                            QString::number(group.memberCount()) + QStringLiteral(" 成员")});
        row->setObjectName(QStringLiteral("contact-profile-group-") + group.groupId());
        // The id is copied into the click handler because `group` refers to an entry of _profile,
        // which a later load replaces.
        const QString groupId = group.groupId();
        connect(row, &QAbstractButton::clicked, this,
                [this, groupId] { openMutualGroup(groupId); });
        rows->addWidget(row);
    }
    body->addWidget(shared);
    body->addStretch();

    // QScrollArea deletes the widget it held before, and with it the previous rows and mute
    // button. _mute already points to the new button by now, and _content must be set before
    // _updateLive() looks inside it.
    _scroll->setWidget(content);
    _content = content;
    _updateLive();
}

void ContactProfileScreen::_updateLive() {
    // Until a load has succeeded there is neither content nor a mute button, yet the view model
    // may already announce changes.
    if (!_content) {
        return;
    }
    const VornTheme& theme = VornTheme::current();
    const bool muted = _viewModel.isContactMuted(_contact.accountId());
    _mute->setText(muted ? QStringLiteral("已免打扰") : QStringLiteral("免打扰"));
    _mute->setIcon(tintedIcon(muted ? QStringLiteral(":/assets/icons/notifications_off.svg")
                                    : QStringLiteral(":/assets/icons/notifications.svg"),
                              muted ? theme.mutedText : theme.accent, 18));
    // The object name is what finds the row. ProfileRow declares no Q_OBJECT, so the type check
    // reaches only as far as QAbstractButton, and this name must stay reserved for a ProfileRow.
    if (auto* files = _content->findChild<ProfileRow*>(QStringLiteral("contact-profile-files"))) {
        const QString line = filesLine(chatFiles().size());
        // Many changes of the view model leave the count alone; the comparison spares those a
        // repaint and a new accessible name.
        if (files->line() != line) {
            files->setLine(line);
        }
    }
}

void ContactProfileScreen::toggleMute() {
    // The target state is worked out before the call, so the notice below names the state that was
    // asked for.
    const bool muted = !_viewModel.isContactMuted(_contact.accountId());
    detach(_viewModel.setContactMuted(_contact.accountId(), muted));
    _updateLive();
    showTransientNotice(this, muted ? QStringLiteral("已开启该好友的消息免打扰")
                                    : QStringLiteral("已关闭该好友的消息免打扰"));
}

void ContactProfileScreen::openFiles() {
    // Removes a page that is still open, so that _nav holds at most one. The new page gets the
    // entries as they are now; _updateLive() does not pass later ones on to it.
    closeFiles();
    auto* files = new ContactFilesScreen(shownName(), chatFiles(), _options.openAttachment,
                                         [this] { closeFiles(); });
    _files = files;
    _nav->addWidget(files);
    _nav->setCurrentWidget(files);
    // Puts the keyboard in the list at once.
    files->view()->setFocus();
}

ContactFilesScreen* ContactProfileScreen::filesScreen() const {
    return _files;
}

void ContactProfileScreen::closeFiles() {
    if (!_files) {
        return;
    }
    ContactFilesScreen* files = _files;
    // Cleared first, so filesScreen() returns null and a nested call to closeFiles() returns early
    // while the page is taken down. removeWidget() neither deletes the page nor changes its
    // parent, hence the steps after it.
    _files = nullptr;
    _nav->setCurrentWidget(_profilePage);
    _nav->removeWidget(files);
    files->hide();
    // Out of the way at once; deleted after the tap that led here is done with it.
    files->setParent(nullptr);
    files->deleteLater();
}

// An id the view model does not know does nothing.
void ContactProfileScreen::openMutualGroup(const QString& groupId) {
    for (const ChatGroup& group : _viewModel.groups()) {
        if (group.groupId() == groupId) {
            if (_options.openGroup) {
                // A copy of its own, so the callback can cause the group list to change without
                // losing its argument. The return that follows also ends the loop before it could
                // touch the list again.
                const ChatGroup chosen = group;
                _options.openGroup(chosen);
            }
            return;
        }
    }
}

// Only watches: no case returns true, so scrolling and clicks go on as usual through the base
// class.
bool ContactProfileScreen::eventFilter(QObject* watched, QEvent* event) {
    // Also true when the content is too short to scroll, since the value then stays at the
    // minimum.
    const bool atTop =
        _scroll->verticalScrollBar()->value() == _scroll->verticalScrollBar()->minimum();
    switch (event->type()) {
    case QEvent::Wheel: {
        // A wheel step the content does not use travels on to the viewport. Counting it at the
        // viewport alone keeps one step from being added twice.
        if (watched != _scroll->viewport()) {
            break;
        }
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (delta > 0 && atTop && !_loading) {
            // Notches of 120 add up to 120, 240 and 360, and the third one reloads; the finer
            // steps of a touchpad add up the same way. Steps made during a load are not counted,
            // and a single step the other way clears the sum.
            _pullWheel += delta;
            if (_pullWheel >= kPullWheel) {
                reload();
            }
        } else if (delta < 0) {
            _pullWheel = 0;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag counts only if it begins at the top, so dragging from the middle of the page
        // never reloads it.
        if (mouse->button() == Qt::LeftButton && atTop) {
            _dragStartY = mouse->globalPosition().toPoint().y();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (_dragStartY && mouse->button() == Qt::LeftButton) {
            // Global positions give the same distance whichever watched widget reports the event.
            // A press at 200 released at 290 pulls 90 and reloads; released at 270 it pulls 70 and
            // does nothing, and an upward drag is negative.
            const int pulled = mouse->globalPosition().toPoint().y() - *_dragStartY;
            // Ends the drag whatever its length, so a release that is passed on from the content
            // to the viewport is not judged a second time.
            _dragStartY.reset();
            if (pulled >= kPullDrag && atTop && !_loading) {
                reload();
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tav
