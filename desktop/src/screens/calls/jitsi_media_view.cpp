#include "screens/calls/jitsi_media_view.hpp"

#include "core/errors.hpp"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <stdexcept>

namespace tav {

namespace {

// The time a leaving page gets to tell its conference before it is torn down.
constexpr int kLeaveGraceMs = 1500;

// Defines window.TavelinCall.postMessage(text) on top of the web channel, queuing messages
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

JitsiMediaEvent failure(const QString& message) {
    JitsiMediaEvent event;
    event.type = QStringLiteral("failed");
    event.message = message;
    return event;
}

// Page hosts still leaving when the application ends go before the browser engine does.
QSet<JitsiMediaPageHost*>& liveHosts() {
    static QSet<JitsiMediaPageHost*> hosts;
    return hosts;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isMediaCapture(QWebEnginePage::Feature feature) {
    return feature == QWebEnginePage::MediaAudioCapture ||
           feature == QWebEnginePage::MediaVideoCapture ||
           feature == QWebEnginePage::MediaAudioVideoCapture;
}

} // namespace

// The object the page reaches as "TavelinCall" on the web channel: one method, nothing else.
class JitsiMediaChannelObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void postMessage(const QString& message) { emit messagePosted(message); }

signals:
    void messagePosted(const QString& message);
};

// A conference page that may only show its own address.
class JitsiMediaPage : public QWebEnginePage {
public:
    JitsiMediaPage(QWebEngineProfile* profile, QUrl url, QObject* parent)
        : QWebEnginePage(profile, parent), _url(std::move(url)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return JitsiMediaView::navigationAllowed(_url, url, isMainFrame);
    }

private:
    QUrl _url;
};

// The browser parts of one shown page: a private profile, the page and its channel. It
// outlives the view by the short time the page needs to leave its conference, then deletes
// the page before the profile.
class JitsiMediaPageHost : public QObject {
public:
    explicit JitsiMediaPageHost(const QUrl& url) {
        liveHosts().insert(this);
        profile = new QWebEngineProfile(this); // private: nothing is kept on disk
        page = new JitsiMediaPage(profile, url, nullptr);
        channelObject = new JitsiMediaChannelObject(this);
        channel = new QWebChannel(this);
        channel->registerObject(QStringLiteral("TavelinCall"), channelObject);
        // Registered once the engine is up, so that it runs before the engine's own cleanup.
        static const bool cleanupRegistered = [] {
            qAddPostRoutine([] {
                for (JitsiMediaPageHost* host : liveHosts().values()) {
                    delete host;
                }
            });
            return true;
        }();
        Q_UNUSED(cleanupRegistered);
    }

    ~JitsiMediaPageHost() override {
        liveHosts().remove(this);
        delete page;
        page = nullptr;
    }

    // Runs the leaving script, then goes away once the page has run it (or after a bound).
    void release(const QString& leaveScript) {
        if (!page) {
            deleteLater();
            return;
        }
        QPointer<JitsiMediaPageHost> self(this);
        page->runJavaScript(leaveScript, [self](const QVariant&) {
            // Give the page's farewell request a moment on the wire.
            if (self) {
                QTimer::singleShot(200, self, [self] { delete self.data(); });
            }
        });
        QTimer::singleShot(kLeaveGraceMs, this, [this] { delete this; });
    }

    QWebEngineProfile* profile = nullptr;
    JitsiMediaPage* page = nullptr;
    JitsiMediaChannelObject* channelObject = nullptr;
    QWebChannel* channel = nullptr;
};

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

    _error = new QLabel;
    _error->setObjectName(QStringLiteral("jitsi-media-error"));
    _error->setAlignment(Qt::AlignCenter);
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    _error->setStyleSheet(QStringLiteral("color: #FFD8A8; font-size: 14px; padding: 16px;"));
    _stack->addWidget(_error);

    _joinTimer = new QTimer(this);
    _joinTimer->setSingleShot(true);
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
    delete _webView;
    _webView = nullptr;
    if (_host) {
        QObject::disconnect(_host->channelObject, nullptr, this, nullptr);
        QObject::disconnect(_host->page, nullptr, this, nullptr);
        _host->release(JitsiMediaController::script(QStringLiteral("leave")));
    }
}

bool JitsiMediaView::navigationAllowed(const QUrl& pageUrl, const QUrl& target, bool mainFrame) {
    if (!mainFrame) {
        return true;
    }
    return target.toString(QUrl::FullyEncoded) == pageUrl.toString(QUrl::FullyEncoded);
}

bool JitsiMediaView::joinTimerActive() const {
    return _joinTimer->isActive();
}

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
    if (!isVisible()) {
        return; // created when shown again
    }
    try {
        const QUrl url = _config.url;
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            throw StateError(QStringLiteral("通话媒体地址无效"));
        }
        QFile channelLibrary(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!channelLibrary.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("缺少页面通道脚本"));
        }
        const QString channelSource =
            QString::fromUtf8(channelLibrary.readAll()) + QString::fromLatin1(kChannelScript);

        auto* host = new JitsiMediaPageHost(url);
        _host = host;
        QWebEnginePage* page = host->page;
        QWebEngineSettings* settings = page->settings();
        settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        page->setBackgroundColor(QColor(0x10, 0x14, 0x18));

        connect(page, &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) {
                        return;
                    }
                    // Error answers of the server and refused navigations are no load
                    // failures of the page.
                    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
                        info.errorCode() == -3 /* aborted */) {
                        return;
                    }
                    report(failure(QStringLiteral("通话媒体页面加载失败：") + info.errorString()));
                });

        connect(host->channelObject, &JitsiMediaChannelObject::messagePosted, this,
                &JitsiMediaView::receivePageMessage);
        QWebEngineScript channelScript;
        channelScript.setName(QStringLiteral("tavelin-call-channel"));
        channelScript.setSourceCode(channelSource);
        channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channelScript.setWorldId(QWebEngineScript::MainWorld);
        channelScript.setRunsOnSubFrames(false);
        page->scripts().insert(channelScript);
        page->setWebChannel(host->channel, QWebEngineScript::MainWorld);

        connect(page, &QWebEnginePage::featurePermissionRequested, this,
                [page, url](const QUrl& origin, QWebEnginePage::Feature feature) {
                    const bool granted = isMediaCapture(feature) && sameOrigin(origin, url);
                    page->setFeaturePermission(origin, feature,
                                               granted ? QWebEnginePage::PermissionGrantedByUser
                                                       : QWebEnginePage::PermissionDeniedByUser);
                });

        _webView = new QWebEngineView;
        _webView->setObjectName(QStringLiteral("jitsi-media-web"));
        _webView->setPage(page);
        _webView->setContextMenuPolicy(Qt::NoContextMenu);
        _stack->addWidget(_webView);
        _stack->setCurrentWidget(_webView);

        if (_config.controller) {
            QPointer<QWebEnginePage> target(page);
            _config.controller->attach(this, [target](const QString& script) {
                if (target) {
                    target->runJavaScript(script);
                }
            });
        }

        QWebEngineHttpRequest request(url);
        request.setHeader(QByteArrayLiteral("Authorization"), _config.authorization.toUtf8());
        page->load(request);
    } catch (const AppError& error) {
        _fail(error.message());
    } catch (const std::exception& error) {
        _fail(QString::fromUtf8(error.what()));
    }
}

void JitsiMediaView::_fail(const QString& message) {
    _setupError = QStringLiteral("无法打开通话媒体：") + message;
    _error->setText(_setupError);
    _stack->setCurrentWidget(_error);
    report(failure(_setupError));
}

void JitsiMediaView::receivePageMessage(const QString& text) {
    JitsiMediaEvent event;
    try {
        event = JitsiMediaEvent::fromJson(text);
    } catch (const FormatError&) {
        event = failure(QStringLiteral("通话媒体状态格式不正确"));
    }
    report(event);
}

void JitsiMediaView::report(const JitsiMediaEvent& event) {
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

#include "jitsi_media_view.moc"
