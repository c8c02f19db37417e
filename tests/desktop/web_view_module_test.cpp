// A call window whose browser module cannot be loaded says so in its place and reports the
// failure; nothing of the engine is needed for that.

#include "screens/calls/jitsi_media_page_host.hpp"
#include "screens/calls/jitsi_media_view.hpp"
#include "support/files.hpp"
#include "support/widget_wait.hpp"

#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tav {
namespace {

// Tries two ways to fail, a path with no file and a file that is not a library. Both must end in
// one visible error label, with the same text in the event, in setupError and on the label.
TEST(WebViewModule, AModuleThatCannotBeLoadedIsAnErrorInTheCallWindow) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("libTavelinWebView.so"));
    const QString notALibrary = test::writeNotALibrary(QDir(dir.path()));
    struct Case {
        QString file;
        QString message;
    };
    // Only the start of the text is compared. The first message ends with the known path, while
    // the second goes on with a reason that is not fixed here.
    const Case cases[] = {
        {missing, QStringLiteral("无法打开通话媒体：找不到网页组件 ") + missing},
        {notALibrary, QStringLiteral("无法打开通话媒体：无法加载网页组件：")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // This setting lies outside the view and has to be in place before the view is created and
        // shown.
        setWebViewModuleFile(c.file);
        QList<JitsiMediaEvent> events;
        QWidget window;
        window.resize(480, 360);
        auto* column = new QVBoxLayout(&window);
        auto* view = new JitsiMediaView(JitsiMediaView::Config{
            .url = QUrl(QStringLiteral("http://127.0.0.1:9/call")),
            .authorization = QStringLiteral("Bearer page-secret"),
            .onEvent = [&](const JitsiMediaEvent& event) { events.append(event); },
        });
        column->addWidget(view);
        window.show();
        // The failure is reported through the event callback, possibly after the window is shown,
        // so the test waits for it before it looks at the view.
        ASSERT_TRUE(test::waitUntil([&] { return !events.isEmpty(); }));
        setWebViewModuleFile({});
        EXPECT_EQ(events.first().type, QStringLiteral("failed"));
        EXPECT_TRUE(events.first().message.value_or(QString()).startsWith(c.message))
            << events.first().message.value_or(QString()).toStdString();
        EXPECT_EQ(view->setupError(), events.first().message.value_or(QString()));
        auto* error = view->findChild<QLabel*>(QStringLiteral("jitsi-media-error"));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), view->setupError());
        // With no module there is no web view, and the join timer must not run, or a second
        // failure could follow later.
        EXPECT_EQ(view->webView(), nullptr);
        EXPECT_FALSE(view->joinTimerActive());
    }
}

} // namespace
} // namespace tav
