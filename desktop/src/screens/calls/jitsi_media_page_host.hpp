#pragma once

// The browser side of a conference media view. The browser engine lives in a module of its
// own (libTavelinWebView.so, beside libApp.so), loaded when the first page is shown: until then
// the process holds neither the engine nor an OpenGL driver.

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>

class QWebEngineView;
class QWidget;

namespace tav {

// The browser parts of one shown conference page, made by the module: a private profile, the
// page, its script channel and the view that shows it. It outlives the view by the short time
// the page needs to leave its conference.
class JitsiMediaPageHost : public QObject {
    Q_OBJECT
public:
    struct PageSettings {
        // Main-frame navigations elsewhere are refused.
        QUrl url;
        // The value of the Authorization header of the first page request.
        QString authorization;
        // Injected at document creation, in the main world of the main frame, after the web
        // channel's own library.
        QString channelScript;
        QColor background;
    };

    // The view showing the page, as the browser's type and as a widget (one object). The
    // holder owns it and deletes it before it releases this host.
    QWebEngineView* view = nullptr;
    QWidget* widget = nullptr;

    // Runs a script in the page.
    virtual void runJavaScript(const QString& script) = 0;
    // Starts loading the page.
    virtual void load() = 0;
    // Runs the leaving script, then goes away once the page has run it (or after a bound).
    virtual void release(const QString& leaveScript) = 0;

signals:
    // A text the page posted on its channel.
    void messagePosted(const QString& message);
    // The page could not be loaded (not for error answers of the server or refused
    // navigations).
    void loadFailed(const QString& reason);
};

// Makes the browser parts of a page through the module, which is loaded on first use, right
// after the global OpenGL share context the engine draws with has been created. Throws
// StateError when the module cannot be loaded.
JitsiMediaPageHost* createJitsiMediaPageHost(const JitsiMediaPageHost::PageSettings& settings);

// The module file; by default libTavelinWebView.so in the folder of libApp.so. Setting it has
// no effect once the module is loaded.
QString webViewModuleFile();
void setWebViewModuleFile(const QString& file);

// The entry point of the module.
using CreateJitsiMediaPageHost = JitsiMediaPageHost* (*)(const JitsiMediaPageHost::PageSettings&);
constexpr const char* kCreateJitsiMediaPageHostSymbol = "tavelinCreateJitsiMediaPageHost";

} // namespace tav
