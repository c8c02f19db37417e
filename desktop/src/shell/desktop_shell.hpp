#pragma once

// The program's place on the desktop around its one window: the window title and the tray
// icon carry the unread total, the tray menu opens the window or quits, closing the window
// can keep the program in the tray (when the user asked for it and the desktop has a tray),
// and the window comes back at the size and place it had, maximised or not.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;

namespace tav {

// What is remembered of the window between runs.
struct WindowPlacement {
    QRect geometry; // the normal (not maximised) geometry
    bool maximized = false;
};

// Where a remembered window goes on the screens there are now (their available areas, the
// primary first): at least `minimum` in size and no larger than its screen allows, moved
// inside the screen it was mostly on. Nothing when it was on none of them (then the window
// takes its default place).
std::optional<QRect> placeRememberedWindow(const QRect& remembered, const QSize& minimum,
                                           const QList<QRect>& screens);

// "Tavelin", or "Tavelin (3)" while there are unread messages.
QString windowTitleWithUnread(int unread);

class DesktopShell : public QObject {
    Q_OBJECT
public:
    // Settings live in "settings/desktop.json" under `dataDirectory`.
    DesktopShell(QMainWindow* window, QString dataDirectory, QObject* parent = nullptr);
    ~DesktopShell() override;

    // The shell of this process, or null.
    static DesktopShell* instance();

    // Applies the remembered placement (if any fits the screens) before the window is shown.
    void restoreWindow();
    // Writes the window's placement now.
    void saveWindow();
    std::optional<WindowPlacement> rememberedWindow() const;

    void setUnreadTotal(int unread);
    int unreadTotal() const { return _unread; }

    // "关闭窗口时保留在托盘"; off until the user turns it on.
    bool keepInTray() const { return _keepInTray; }
    void setKeepInTray(bool keep);

    // Shows the window in front, restored from minimised or from the tray.
    void bringToFront();

    QSystemTrayIcon* trayIcon() const { return _tray; }
    QMenu* trayMenu() const { return _menu; }
    QAction* openAction() const { return _open; }
    QAction* quitAction() const { return _quitAction; }
    // The tray's picture: the application icon with the unread total on a red badge.
    static QIcon trayIconFor(int unread);
    // Whether the desktop has a tray now; tests put in their own answer.
    void setTrayAvailable(std::function<bool()> available) {
        _trayAvailable = std::move(available);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _writeSettings(const std::optional<WindowPlacement>& placement);
    void _loadSettings();
    void _quitProgram();

    QMainWindow* _window;
    QString _dataDirectory;
    int _unread = 0;
    bool _keepInTray = false;
    bool _quitting = false;
    std::optional<WindowPlacement> _remembered;
    QSystemTrayIcon* _tray;
    QMenu* _menu;
    QAction* _open;
    QAction* _quitAction;
    std::function<bool()> _trayAvailable;
};

} // namespace tav
