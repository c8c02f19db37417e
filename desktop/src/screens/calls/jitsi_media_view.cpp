/*
 * Shows the conference page in a browser view, with a progress bar before it and an error text if
 * it cannot be set up. The first showEvent starts the join timer and queues _createPage, which
 * makes the host, attaches the controller and loads the page. Page messages, load failures and
 * timeouts pass through report, which rewrites device errors, stops the timer where due and calls
 * onEvent. Reports that come while the window is building a frame wait in _deferred. On
 * destruction the controller is detached first, and the host is then given the leave script.
 */
#include "screens/calls/jitsi_media_view.hpp"

#include "core/errors.hpp"
#include "screens/calls/jitsi_media_page_host.hpp"
#include "widgets/plain_text.hpp"

#include <QColor>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

namespace tav {

namespace {

// Defines window.TavelinCall.postMessage(text) on top of the web channel (whose library the
// browser side puts before it), queuing messages
// until the channel is connected.
constexpr const char* kChannelScript = R"js(
(function () {
  'use strict';
  var queue = [];
  var bridge = null;
  window.TavelinCall = {
    postMessage: function (message) {
      if (bridge) {
        bridge.postMessage(message);
      } else {
        queue.push(message);
      }
    }
  };
  function connect() {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.TavelinCall;
      queue.splice(0).forEach(function (message) { bridge.postMessage(message); });
    });
  }
  if (typeof qt !== 'undefined' && qt.webChannelTransport) {
    connect();
  } else {
    document.addEventListener('DOMContentLoaded', connect);
  }
})();
)js";

// Gives problems found on this side the form of a page event, so they reach the owner by the same
// path.
JitsiMediaEvent failure(const QString& message) {
    JitsiMediaEvent event;
    event.type = QStringLiteral("failed");
    event.message = message;
    return event;
}

} // namespace

JitsiMediaView::JitsiMediaView(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)) {
    setObjectName(QStringLiteral("jitsi-media-view"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    auto* waiting = new QWidget;
    auto* waitingColumn = new QVBoxLayout(waiting);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("jitsi-media-progress"));
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedSize(140, 6);
    _progress->setAccessibleName(QStringLiteral("正在打开通话媒体"));
    waitingColumn->addStretch();
    waitingColumn->addWidget(_progress, 0, Qt::AlignCenter);
    waitingColumn->addStretch();
    _stack->addWidget(waiting);

    _error = plainLabel();
    _error->setObjectName(QStringLiteral("jitsi-media-error"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    _error->setStyleSheet(QStringLiteral("color: #FFD8A8; font-size: 14px; padding: 16px;"));
    _stack->addWidget(_error);

    _joinTimer = new QTimer(this);
    _joinTimer->setSingleShot(true);
    // The report goes only to the owner, so the page is also asked to leave through the
    // controller.
    connect(_joinTimer, &QTimer::timeout, this, [this] {
        report(failure(QStringLiteral("连接 Jitsi 超时")));
        if (_config.controller) {
            _config.controller->leave();
        }
    });
}

JitsiMediaView::~JitsiMediaView() {
    _joinTimer->stop();
    _deferred.clear();
    if (_watchedWindow) {
        _watchedWindow->removeEventFilter(this);
    }
    // Commands stop reaching the page; it is told to leave once, below, where it can finish
    // saying so.
    if (_config.controller) {
        _config.controller->detach(this);
    }
    if (_host) {
        // The host requires its view to be deleted before release, and afterwards goes away by
        // itself, so nothing here deletes _host.
        delete _host->widget;
        _webView = nullptr;
        _host->release(JitsiMediaController::script(QStringLiteral("leave")));
    }
}

// Subframes may go anywhere. The main frame must match the page address in full, so a target that
// differs only in its query or fragment is refused.
bool JitsiMediaView::navigationAllowed(const QUrl& pageUrl, const QUrl& target, bool mainFrame) {
    if (!mainFrame) {
        return true;
    }
    return target.toString(QUrl::FullyEncoded) == pageUrl.toString(QUrl::FullyEncoded);
}

bool JitsiMediaView::joinTimerActive() const {
    return _joinTimer->isActive();
}

// Runs again whenever the view is shown, possibly in another window, so the event filter moves to
// the current top-level window. The join timer starts on the first show only: hiding and showing
// again gives no extra time, and the time spent loading the browser counts.
void JitsiMediaView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* top = window();
    if (top != _watchedWindow) {
        if (_watchedWindow) {
            _watchedWindow->removeEventFilter(this);
        }
        _watchedWindow = top;
        top->installEventFilter(this);
    }
    if (!_started) {
        _started = true;
        _joinTimer->start(_config.joinTimeout);
    }
    if (!_webView && _setupError.isEmpty() && !_creationQueued) {
        // The progress indicator is painted first; the browser comes on the next turn.
        _creationQueued = true;
        QTimer::singleShot(0, this, [this] {
            _creationQueued = false;
            _createPage();
        });
    }
}

// Only observes and passes events on. The first matching event sets _inFrame and queues one zero
// timer; further ones before it fires queue nothing more.
bool JitsiMediaView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow &&
        (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint ||
         event->type() == QEvent::LayoutRequest) &&
        !_inFrame) {
        // Reports that arrive while the window builds its frame wait until it is done.
        _inFrame = true;
        QTimer::singleShot(0, this, [this] {
            _inFrame = false;
            _deliverDeferred();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void JitsiMediaView::_createPage() {
    if (_webView || !_setupError.isEmpty()) {
        return;
    }
    // The view can be hidden between the queueing and this call. _webView is still null and
    // _creationQueued already cleared, so the next showEvent queues a new attempt.
    if (!isVisible()) {
        return; // created when shown again
    }
    try {
        const QUrl url = _config.url;
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            throw StateError(QStringLiteral("通话媒体地址无效"));
        }
        // The browser engine and the OpenGL driver are loaded here, for the first page.
        JitsiMediaPageHost* host = createJitsiMediaPageHost(JitsiMediaPageHost::PageSettings{
            .url = url,
            .authorization = _config.authorization,
            .channelScript = QString::fromLatin1(kChannelScript),
            .background = QColor(0x10, 0x14, 0x18),
        });
        // Stored at once so that the destructor can release the host even if a later step throws.
        _host = host;
        connect(host, &JitsiMediaPageHost::loadFailed, this, [this](const QString& reason) {
            report(failure(QStringLiteral("通话媒体页面加载失败：") + reason));
        });
        connect(host, &JitsiMediaPageHost::messagePosted, this,
                &JitsiMediaView::receivePageMessage);

        _webView = host->view;
        _stack->addWidget(host->widget);
        _stack->setCurrentWidget(host->widget);

        if (_config.controller) {
            QPointer<JitsiMediaPageHost> target(host);
            _config.controller->attach(this, [target](const QString& script) {
                if (target) {
                    target->runJavaScript(script);
                }
            });
        }
        // Loading comes last, when the signals are connected and the controller is attached, so no
        // early message or failure is lost.
        host->load();
    } catch (const AppError& error) {
        _fail(error.message());
    } catch (const std::exception& error) {
        _fail(QString::fromUtf8(error.what()));
    }
}

// A non-empty _setupError also stops showEvent and _createPage from trying again, so a failed
// setup is final for this view. The "failed" report ends the join timer, so no timeout follows.
void JitsiMediaView::_fail(const QString& message) {
    _setupError = QStringLiteral("无法打开通话媒体：") + message;
    _error->setText(_setupError);
    _stack->setCurrentWidget(_error);
    report(failure(_setupError));
}

// Text that cannot be parsed becomes a "failed" event, which stops the join timer and reaches the
// owner like any other failure.
void JitsiMediaView::receivePageMessage(const QString& text) {
    JitsiMediaEvent event;
    try {
        event = JitsiMediaEvent::fromJson(text);
    } catch (const FormatError&) {
        event = failure(QStringLiteral("通话媒体状态格式不正确"));
    }
    report(event);
}

void JitsiMediaView::report(const JitsiMediaEvent& reported) {
    JitsiMediaEvent event = reported;
    // The screens show what the page says of its devices as it is: never a browser's exception
    // name.
    if (event.message && (event.type == QLatin1String("media-error") ||
                          event.type == QLatin1String(kMicrophoneUnavailableEvent) ||
                          event.type == QLatin1String("camera-unavailable"))) {
        event.message = callMediaErrorText(*event.message);
    }
    // Done before the deferral below, so a "joined" that has to wait in _deferred cannot be
    // overtaken by the timeout.
    if (event.type == QLatin1String("joined") || event.type == QLatin1String("failed") ||
        event.type == QLatin1String("media-error")) {
        _joinTimer->stop();
    }
    if (_inFrame) {
        _deferred.append(event);
        return;
    }
    if (_config.onEvent) {
        _config.onEvent(event);
    }
}

void JitsiMediaView::_deliverDeferred() {
    // A handler may delete this view, so self is checked before each event. The list is moved out
    // first: reports queued by a handler go into the emptied _deferred and not into the list being
    // walked.
    QPointer<JitsiMediaView> self(this);
    const QList<JitsiMediaEvent> events = std::exchange(_deferred, {});
    for (const JitsiMediaEvent& event : events) {
        if (!self) {
            return; // a handler closed the view
        }
        if (_config.onEvent) {
            _config.onEvent(event);
        }
    }
}

} // namespace tav
