#pragma once

#include "support/http_test_client.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tav::test {

// One vorn-devnode process on a free port with a fresh database in a temporary directory,
// started with --admin. Construction waits (bounded) for its "listening on PORT" line and
// throws std::runtime_error with the node's output when it does not come.
class DevnodeProcess {
public:
    explicit DevnodeProcess(QStringList extraArgs = {});
    ~DevnodeProcess();
    DevnodeProcess(const DevnodeProcess&) = delete;
    DevnodeProcess& operator=(const DevnodeProcess&) = delete;

    int port() const { return _port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QString databasePath() const { return _dir.filePath(QStringLiteral("node.sqlite3")); }

    // SIGTERM, then a kill after a bound. Gives the exit code, or -1 when the node did not
    // end on its own or crashed.
    int stop();
    // Stops and starts again on the same database (a new port), with these extra arguments.
    void restart(QStringList extraArgs);

private:
    void start();

    QTemporaryDir _dir;
    QStringList _extraArgs;
    std::unique_ptr<QProcess> _process;
    int _port = 0;
};

// Each test gets its own node. Override nodeArgs() for extra flags.
class DevnodeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual QStringList nodeArgs() const { return {}; }

    DevnodeProcess& node() { return *_node; }
    NodeHttp http() const { return NodeHttp(_node->baseUrl()); }

private:
    std::unique_ptr<DevnodeProcess> _node;
};

} // namespace tav::test
