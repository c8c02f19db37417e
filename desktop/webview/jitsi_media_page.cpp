// The browser engine's side of the conference media view, in a module of its own that the
// application loads when it first shows a page (see jitsi_media_page_host.hpp).

#include "core/errors.hpp"
#include "screens/calls/jitsi_media_page_host.hpp"
#include "screens/calls/jitsi_media_view.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tav {

namespace {

// The time a leaving page gets to tell its conference before it is torn down.
constexpr int kLeaveGraceMs = 1500;

class MediaPageHost;

// Page hosts still leaving when the application ends go before the browser engine does.
QSet<MediaPageHost*>& liveHosts() {
    static QSet<MediaPageHost*> hosts;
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

// The object the page reaches as "TavelinCall" on the web channel: one method, nothing else.
class ChannelObject : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void postMessage(const QString& message) { emit messagePosted(message); }

signals:
    void messagePosted(const QString& message);
};

// A conference page that may only show its own address.
class MediaPage : public QWebEnginePage {
public:
    MediaPage(QWebEngineProfile* profile, QUrl url, QObject* parent)
        : QWebEnginePage(profile, parent), _url(std::move(url)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return JitsiMediaView::navigationAllowed(_url, url, isMainFrame);
    }

private:
    QUrl _url;
};

class MediaPageHost : public JitsiMediaPageHost {
public:
    explicit MediaPageHost(const PageSettings& settings) : _settings(settings) {
        QFile channelLibrary(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!channelLibrary.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("缺少页面通道脚本"));
        }
        liveHosts().insert(this);
        _profile = new QWebEngineProfile(this); // private: nothing is kept on disk
        _page = new MediaPage(_profile, settings.url, nullptr);
        auto* channelObject = new ChannelObject(this);
        auto* channel = new QWebChannel(this);
        channel->registerObject(QStringLiteral("TavelinCall"), channelObject);
        connect(channelObject, &ChannelObject::messagePosted, this,
                &JitsiMediaPageHost::messagePosted);
        // Registered once the engine is up, so that it runs before the engine's own cleanup.
        static const bool cleanupRegistered = [] {
            qAddPostRoutine([] {
                for (MediaPageHost* host : liveHosts().values()) {
                    delete host;
                }
            });
            return true;
        }();
        Q_UNUSED(cleanupRegistered);

        QWebEngineSettings* webSettings = _page->settings();
        webSettings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        webSettings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        _page->setBackgroundColor(settings.background);
        connect(_page, &QWebEnginePage::loadingChanged, this,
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
                    emit loadFailed(info.errorString());
                });

        QWebEngineScript channelScript;
        channelScript.setName(QStringLiteral("tavelin-call-channel"));
        channelScript.setSourceCode(QString::fromUtf8(channelLibrary.readAll()) +
                                    settings.channelScript);
        channelScript.setInjectionPoint(QWebEngineScript::DocumentCreation);
        channelScript.setWorldId(QWebEngineScript::MainWorld);
        channelScript.setRunsOnSubFrames(false);
        _page->scripts().insert(channelScript);
        _page->setWebChannel(channel, QWebEngineScript::MainWorld);

        connect(_page, &QWebEnginePage::featurePermissionRequested, this,
                [page = _page, url = settings.url](const QUrl& origin,
                                                   QWebEnginePage::Feature feature) {
                    const bool granted = isMediaCapture(feature) && sameOrigin(origin, url);
                    page->setFeaturePermission(origin, feature,
                                               granted ? QWebEnginePage::PermissionGrantedByUser
                                                       : QWebEnginePage::PermissionDeniedByUser);
                });

        auto* webView = new QWebEngineView;
        webView->setObjectName(QStringLiteral("jitsi-media-web"));
        webView->setPage(_page);
        webView->setContextMenuPolicy(Qt::NoContextMenu);
        view = webView;
        widget = webView;
    }

    ~MediaPageHost() override {
        liveHosts().remove(this);
        delete _page;
        _page = nullptr;
    }

    void runJavaScript(const QString& script) override {
        if (_page) {
            _page->runJavaScript(script);
        }
    }

    void load() override {
        QWebEngineHttpRequest request(_settings.url);
        request.setHeader(QByteArrayLiteral("Authorization"), _settings.authorization.toUtf8());
        _page->load(request);
    }

    void release(const QString& leaveScript) override {
        disconnect(this, nullptr, nullptr, nullptr);
        if (!_page) {
            deleteLater();
            return;
        }
        QPointer<MediaPageHost> self(this);
        _page->runJavaScript(leaveScript, [self](const QVariant&) {
            // Give the page's farewell request a moment on the wire.
            if (self) {
                QTimer::singleShot(200, self, [self] { delete self.data(); });
            }
        });
        QTimer::singleShot(kLeaveGraceMs, this, [this] { delete this; });
    }

private:
    PageSettings _settings;
    QWebEngineProfile* _profile = nullptr;
    MediaPage* _page = nullptr;
};

} // namespace

} // namespace tav

extern "C" Q_DECL_EXPORT tav::JitsiMediaPageHost*
tavelinCreateJitsiMediaPageHost(const tav::JitsiMediaPageHost::PageSettings& settings) {
    return new tav::MediaPageHost(settings);
}

#include "jitsi_media_page.moc"
