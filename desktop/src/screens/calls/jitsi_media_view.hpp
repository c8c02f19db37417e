#pragma once

// The embedded web view of a conference media page. It creates its browser page only while it
// is on screen, loads the page with the session's Authorization header on the first request,
// keeps the page from navigating away, lets it use the camera and the microphone (nothing
// else), and hands the page's state reports to its owner. Going away tells the page to leave.

#include "features/calls/jitsi_media.hpp"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <functional>

class QLabel;
class QProgressBar;
class QStackedLayout;
class QTimer;
class QWebEngineView;

namespace tav {

class JitsiMediaPageHost;

class JitsiMediaView : public QWidget {
    Q_OBJECT
public:
    struct Config {
        // The page address; main-frame navigations elsewhere are refused.
        QUrl url;
        // The value of the Authorization header of the first page request.
        QString authorization;
        // Receives the page's script runner while the page is shown; may be null.
        JitsiMediaController* controller = nullptr;
        // Receives every state report of the page (and the view's own failures).
        std::function<void(const JitsiMediaEvent&)> onEvent;
        // How long the page has to join before the view gives up.
        std::chrono::milliseconds joinTimeout = std::chrono::seconds(45);
    };

    explicit JitsiMediaView(Config config, QWidget* parent = nullptr);
    // Cancels the join timer, tells the page to leave and detaches it from the controller.
    ~JitsiMediaView() override;

    // Hands a state report to the owner as the page channel does: during a paint of this
    // window it waits until the paint is over; reports of type "joined", "failed" and
    // "media-error" end the join timer.
    void report(const JitsiMediaEvent& event);

    // ---- For the screens that hold the view, and tests ----
    // The browser view, once created (null before the view is first shown).
    QWebEngineView* webView() const { return _webView; }
    // The set-up failure shown instead of the page, empty when none.
    const QString& setupError() const { return _setupError; }
    bool joinTimerActive() const;
    // A page message as the "TavelinCall" channel delivers it.
    void receivePageMessage(const QString& text);

    // Main-frame navigations go only to the exact page address; sub-frames go anywhere.
    static bool navigationAllowed(const QUrl& pageUrl, const QUrl& target, bool mainFrame);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _createPage();
    void _fail(const QString& message);
    void _deliverDeferred();

    Config _config;
    QStackedLayout* _stack = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _error = nullptr;
    QWebEngineView* _webView = nullptr;
    QPointer<JitsiMediaPageHost> _host;
    QTimer* _joinTimer = nullptr;
    QString _setupError;
    bool _started = false;
    bool _creationQueued = false;
    bool _inFrame = false;
    QPointer<QWidget> _watchedWindow;
    QList<JitsiMediaEvent> _deferred;
};

} // namespace tav
