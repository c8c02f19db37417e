#include <QCoro/QCoroSignal>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

namespace tav {
namespace {

// The engine starts in this process (sanitizers, root, no GPU) and runs page scripts.
TEST(WebEngine, LoadsAPageAndRunsItsScript) {
    QWebEngineProfile profile;
    auto* page = new QWebEnginePage(&profile);
    QEventLoop loop;
    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    page->setHtml(QStringLiteral("<html><body><script>var answer = 6 * 7;</script></body></html>"));
    loop.exec();
    ASSERT_TRUE(loaded);

    QVariant answer;
    page->runJavaScript(QStringLiteral("answer"), [&](const QVariant& value) {
        answer = value;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(answer.toInt(), 42);
    delete page; // the page goes before its profile
}

} // namespace
} // namespace tav
