#include "platform/instance_hand_over.hpp"
#include "support/widget_wait.hpp"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

using namespace tav;
using namespace tav::test;

namespace {

// A second start asks from its own thread, as it would from its own process, while this
// thread's event loop serves the running side.
bool askFromAnotherStart(const QString& dataDirectory) {
    std::future<bool> asked = std::async(std::launch::async, [dataDirectory] {
        return InstanceHandOver::requestActivation(dataDirectory);
    });
    waitUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return asked.get();
}

} // namespace

TEST(InstanceHandOver, ASecondStartIsAnsweredAndTheRunningOneAskedForItsWindow) {
    QTemporaryDir dir;
    InstanceHandOver running(dir.path());
    QSignalSpy asked(&running, &InstanceHandOver::activationRequested);
    ASSERT_TRUE(running.listen());

    EXPECT_TRUE(askFromAnotherStart(dir.path()));
    EXPECT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    // Every later start is handed over the same way.
    EXPECT_TRUE(askFromAnotherStart(dir.path()));
    EXPECT_TRUE(waitUntil([&] { return asked.size() == 2; }));

    // Another data directory is another program's: nobody answers there.
    QTemporaryDir other;
    EXPECT_FALSE(askFromAnotherStart(other.path()));
    EXPECT_EQ(asked.size(), 2);
}

TEST(InstanceHandOver, OneSocketPerDirectoryHoweverItIsSpelled) {
    QTemporaryDir dir;
    QTemporaryDir other;
    const QString path = InstanceHandOver::socketPath(dir.path());
    EXPECT_EQ(InstanceHandOver::socketPath(dir.path() + "/sub/.."), path);
    EXPECT_NE(InstanceHandOver::socketPath(other.path()), path);
    // Socket addresses are short; a deep data directory must not make it too long.
    EXPECT_EQ(InstanceHandOver::socketPath(dir.path() + QString(300, 'd')).size(), path.size());
}

TEST(InstanceHandOver, ASocketLeftByAProcessThatDiedIsReplaced) {
    QTemporaryDir dir;
    {
        // What a killed process leaves: the socket file with nobody behind it.
        InstanceHandOver died(dir.path());
        ASSERT_TRUE(died.listen());
    }
    QFile leftover(InstanceHandOver::socketPath(dir.path()));
    if (!leftover.exists()) {
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    EXPECT_FALSE(askFromAnotherStart(dir.path()));

    InstanceHandOver next(dir.path());
    QSignalSpy asked(&next, &InstanceHandOver::activationRequested);
    ASSERT_TRUE(next.listen());
    EXPECT_TRUE(askFromAnotherStart(dir.path()));
    EXPECT_TRUE(waitUntil([&] { return asked.size() == 1; }));
}

TEST(InstanceHandOver, AnythingButTheRequestIsDroppedUnanswered) {
    QTemporaryDir dir;
    InstanceHandOver running(dir.path());
    QSignalSpy asked(&running, &InstanceHandOver::activationRequested);
    ASSERT_TRUE(running.listen());
    for (const QByteArray& sent : {QByteArray("show\n"), QByteArray(200, 'x')}) {
        SCOPED_TRACE(sent.left(10).toStdString());
        QLocalSocket peer;
        peer.connectToServer(InstanceHandOver::socketPath(dir.path()));
        ASSERT_TRUE(waitUntil([&] { return peer.state() == QLocalSocket::ConnectedState; }));
        peer.write(sent);
        EXPECT_TRUE(waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(peer.readAll(), QByteArray());
    }
    // The server still answers a real request afterwards, and only that one counted.
    EXPECT_TRUE(askFromAnotherStart(dir.path()));
    EXPECT_TRUE(waitUntil([&] { return asked.size() == 1; }));
}
