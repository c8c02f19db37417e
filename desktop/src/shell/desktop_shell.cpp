/*
 * Ties the main window to the desktop: tray icon and menu, unread total in title and badge, and
 * the window's remembered place. An event filter on the window sees each close, saves the
 * placement and then either hides the window into the tray or lets the close go on. Settings are
 * read once in the constructor and written as one whole record on a change, so each write carries
 * both the tray choice and the last placement. Call restoreWindow before the window is first
 * shown.
 */
#include "shell/desktop_shell.hpp"

#include "core/errors.hpp"
#include "core/theme.hpp"
#include "platform/settings_records.hpp"
#include "platform/settings_store.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

namespace tav {

namespace {

const QString kAppIcon = QStringLiteral(":/assets/brand/tav_app_icon.png");
const QString kTitle = QStringLiteral("Tavelin");
constexpr int kTrayIconSize = 64;
constexpr int kBadgeLimit = 99;

// A QPointer turns null by itself when the shell is destroyed, so instance() does not return a
// dangling pointer.
QPointer<DesktopShell>& processShell() {
    static QPointer<DesktopShell> shell;
    return shell;
}

int overlap(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    // Rectangles that merely touch or lie apart have an invalid intersection and count as 0.
    return both.isValid() ? both.width() * both.height() : 0;
}

} // namespace

std::optional<QRect> placeRememberedWindow(const QRect& remembered, const QSize& minimum,
                                           const QList<QRect>& screens) {
    if (!remembered.isValid()) {
        return std::nullopt;
    }
    const QRect* best = nullptr;
    int bestOverlap = 0;
    for (const QRect& screen : screens) {
        // The strict comparison gives a tie to the earlier screen, which is the primary one when
        // the caller lists it first. An overlap of 0 never wins, so a place off all screens ends
        // as nothing.
        const int area = overlap(remembered, screen);
        if (area > bestOverlap) {
            best = &screen;
            bestOverlap = area;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    // The minimum wins over a screen smaller than it: the window cannot be smaller.
    const QSize size = remembered.size().boundedTo(best->size()).expandedTo(minimum);
    // A 1200 x 800 window remembered at x 1000 on a screen 1920 wide would end at 2199; its right
    // edge moves to 1919 and its left edge to 720.
    QRect placed(remembered.topLeft(), size);
    if (placed.right() > best->right()) {
        placed.moveRight(best->right());
    }
    if (placed.bottom() > best->bottom()) {
        placed.moveBottom(best->bottom());
    }
    // Left and top are corrected last, so a window larger than the screen keeps its top left
    // corner in view and overhangs on the right and at the bottom.
    if (placed.left() < best->left()) {
        placed.moveLeft(best->left());
    }
    if (placed.top() < best->top()) {
        placed.moveTop(best->top());
    }
    return placed;
}

QString windowTitleWithUnread(int unread) {
    return unread > 0 ? QStringLiteral("%1 (%2)").arg(kTitle).arg(unread) : kTitle;
}

DesktopShell::DesktopShell(QMainWindow* window, QString dataDirectory, QObject* parent)
    : QObject(parent), _window(window), _dataDirectory(std::move(dataDirectory)),
      _tray(new QSystemTrayIcon(this)), _menu(new QMenu), _open(nullptr), _quitAction(nullptr),
      _trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    // The latest shell built becomes the one instance() returns.
    processShell() = this;
    _loadSettings();
    _open = _menu->addAction(QStringLiteral("打开Tavelin"));
    _open->setObjectName(QStringLiteral("tray-open"));
    _menu->addSeparator();
    _quitAction = _menu->addAction(QStringLiteral("退出"));
    _quitAction->setObjectName(QStringLiteral("tray-quit"));
    connect(_open, &QAction::triggered, this, &DesktopShell::bringToFront);
    connect(_quitAction, &QAction::triggered, this, &DesktopShell::_quitProgram);
    _tray->setContextMenu(_menu);
    _tray->setIcon(trayIconFor(0));
    _tray->setToolTip(kTitle);
    connect(_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) {
                    bringToFront();
                }
            });
    _tray->show();
    _window->setWindowTitle(windowTitleWithUnread(0));
    _window->installEventFilter(this);
    // Quitting from anywhere (the tray menu, the session ending) keeps the window's place.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // Set here too, so a close event still to come is not turned into hiding in the tray.
        _quitting = true;
        saveWindow();
    });
}

DesktopShell::~DesktopShell() {
    // A newer shell may have registered since; its entry must stay.
    if (processShell() == this) {
        processShell() = nullptr;
    }
    _tray->hide();
    // The menu has no parent, and setContextMenu does not take ownership, so it is deleted by
    // hand.
    delete _menu;
}

DesktopShell* DesktopShell::instance() {
    return processShell().data();
}

QIcon DesktopShell::trayIconFor(int unread) {
    QPixmap picture(kTrayIconSize, kTrayIconSize);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(picture.rect(), QPixmap(kAppIcon));
    if (unread > 0) {
        const QString text = unread > kBadgeLimit ? QStringLiteral("99+") : QString::number(unread);
        // The badge fills the top right corner: it starts at 38 % of the width and takes the other
        // 62 %. On 64 px that is 39.68 by 29.44, and half the height as radius makes the ends
        // round.
        const QRectF badge(kTrayIconSize * 0.38, 0, kTrayIconSize * 0.62, kTrayIconSize * 0.46);
        painter.setPen(Qt::NoPen);
        painter.setBrush(VornTheme::current().badge);
        painter.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        QFont font = painter.font();
        font.setBold(true);
        // Up to 99 the number fits at 24 px; from 100 on the text is "99+", three characters, and
        // shrinks to 18.
        font.setPixelSize(text.size() > 2 ? 18 : 24);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, text);
    }
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(picture);
}

void DesktopShell::setUnreadTotal(int unread) {
    // A negative total counts as 0. An unchanged total returns below without painting the icon
    // again.
    unread = std::max(unread, 0);
    if (unread == _unread) {
        return;
    }
    _unread = unread;
    _window->setWindowTitle(windowTitleWithUnread(unread));
    _tray->setIcon(trayIconFor(unread));
    _tray->setToolTip(unread > 0 ? QStringLiteral("Tavelin：%1 条未读消息").arg(unread) : kTitle);
}

void DesktopShell::setKeepInTray(bool keep) {
    if (keep == _keepInTray) {
        return;
    }
    _keepInTray = keep;
    // The store replaces the whole record, so the placement goes along; without it this change
    // would forget the window's place.
    _writeSettings(_remembered);
}

void DesktopShell::bringToFront() {
    if (_window->isMinimized()) {
        // Only the minimised bit is cleared, so a window that was maximised comes back maximised.
        _window->setWindowState((_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    _window->show();
    _window->raise();
    _window->activateWindow();
}

void DesktopShell::_quitProgram() {
    // Set before quit(), which may first send the window a close event: the filter must let that
    // one through, as hiding the window instead would hold up the quit.
    _quitting = true;
    QApplication::quit();
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Close) {
        // Saved before hiding, while the window still has its place on the screen.
        saveWindow();
        // Without a tray the window could not be brought back: then closing always ends.
        if (_keepInTray && !_quitting && _trayAvailable && _trayAvailable()) {
            // Ignoring the event and returning true keeps the close from the window, which lives
            // on hidden until bringToFront shows it.
            event->ignore();
            _window->hide();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DesktopShell::restoreWindow() {
    QList<QRect> screens;
    // The primary screen goes first: it wins ties in the placing, and its centre is the default
    // place.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.append(primary->availableGeometry());
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            screens.append(screen->availableGeometry());
        }
    }
    if (screens.isEmpty()) {
        return;
    }
    // Before its first move the window takes its default size in the middle of the primary
    // screen, and like a remembered place it is kept within that screen.
    QRect wanted = _remembered ? _remembered->geometry : QRect(QPoint(), _window->size());
    if (!_remembered) {
        wanted.moveCenter(screens.first().center());
    }
    const std::optional<QRect> placed =
        placeRememberedWindow(wanted, _window->minimumSize(), screens);
    if (!placed) {
        return;
    }
    // The normal geometry comes first and the maximised state second, so that leaving the
    // maximised state has a sensible size to return to.
    _window->setGeometry(*placed);
    if (_remembered && _remembered->maximized) {
        _window->setWindowState(_window->windowState() | Qt::WindowMaximized);
    }
}

void DesktopShell::saveWindow() {
    // A window never shown has no place of its own to keep.
    if (!_window->testAttribute(Qt::WA_WState_Created)) {
        return;
    }
    WindowPlacement placement;
    placement.maximized = _window->isMaximized();
    // For a maximised window geometry() is the screen-filling one; the normal geometry is what
    // must survive the restart.
    placement.geometry = placement.maximized ? _window->normalGeometry() : _window->geometry();
    if (!placement.geometry.isValid()) {
        return;
    }
    _remembered = placement;
    _writeSettings(_remembered);
}

std::optional<WindowPlacement> DesktopShell::rememberedWindow() const {
    return _remembered;
}

void DesktopShell::_loadSettings() {
    // Settings that cannot be read are the defaults; the next write replaces them.
    DesktopSettings settings;
    try {
        settings = SettingsStore(_dataDirectory).read<DesktopSettings>();
    } catch (const AppError&) {
        // Returns before anything is assigned, so the members keep their initial values: no tray,
        // no remembered place.
        return;
    }
    _keepInTray = settings.keepInTray;
    if (settings.window) {
        _remembered =
            WindowPlacement{.geometry = *settings.window, .maximized = settings.maximized};
    }
}

void DesktopShell::_writeSettings(const std::optional<WindowPlacement>& placement) {
    DesktopSettings settings;
    settings.keepInTray = _keepInTray;
    if (placement) {
        settings.window = placement->geometry;
        settings.maximized = placement->maximized;
    }
    try {
        SettingsStore(_dataDirectory).replace(settings);
    } catch (const AppError&) {
        // The window works on without remembering; the next change tries again.
    }
}

} // namespace tav
