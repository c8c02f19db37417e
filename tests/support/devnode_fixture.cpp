/*
 * Runs a node as a child process and ties its life to a test. Starting launches the program, then
 * reads its standard output until the port line arrives; stopping asks it to end and kills it
 * after a bound. The temporary directory outlives each process, so a restart finds the same
 * database.
 */
#include "support/devnode_fixture.hpp"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <stdexcept>

namespace tav::test {

namespace {
// Applies once to launching and again to waiting for the port, so a start may take about twice
// this long.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 10000;
} // namespace

DevnodeProcess::DevnodeProcess(QStringList extraArgs) : _extraArgs(std::move(extraArgs)) {
    if (!_dir.isValid()) {
        throw std::runtime_error("cannot create a temporary directory for the node");
    }
    start();
}

// Stops the node before the members are destroyed, because destroying _dir deletes the database it
// uses.
DevnodeProcess::~DevnodeProcess() {
    stop();
}

void DevnodeProcess::start() {
    _process = std::make_unique<QProcess>();
    // Port 0 lets the system choose a free port, so the real number has to be read from the
    // output.
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"),
                     databasePath(), QStringLiteral("--admin")};
    args += _extraArgs;
    _process->start(QStringLiteral(TAVELIN_DEVNODE_PATH), args);
    if (!_process->waitForStarted(kStartTimeoutMs)) {
        throw std::runtime_error("cannot start " TAVELIN_DEVNODE_PATH ": " +
                                 _process->errorString().toStdString());
    }
    static const QRegularExpression listening(QStringLiteral("^listening on (\\d+)$"));
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        // Checks for a buffered line before waiting, as no further data may come. Each wait gets
        // only the time left, so all share one deadline.
        if (!_process->canReadLine() &&
            !_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        // Output can arrive in pieces: "listening on 45" without its newline could be the start of
        // 45123.
        if (!_process->canReadLine()) {
            continue;
        }
        const QString line = QString::fromUtf8(_process->readLine()).trimmed();
        const auto match = listening.match(line);
        if (match.hasMatch()) {
            _port = match.captured(1).toInt();
            return;
        }
        throw std::runtime_error("unexpected first line from the node: " + line.toStdString());
    }
    const QString errors = QString::fromUtf8(_process->readAllStandardError());
    _process->kill();
    _process->waitForFinished(kStopTimeoutMs);
    throw std::runtime_error("the node did not report its port within " +
                             std::to_string(kStartTimeoutMs) +
                             " ms; stderr: " + errors.toStdString());
}

int DevnodeProcess::stop() {
    if (!_process || _process->state() == QProcess::NotRunning) {
        return _process ? _process->exitCode() : -1;
    }
    _process->terminate();
    if (!_process->waitForFinished(kStopTimeoutMs)) {
        _process->kill();
        _process->waitForFinished(kStopTimeoutMs);
        return -1;
    }
    return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

// The new arguments replace the old ones. URLs and clients obtained earlier still hold the former
// port.
void DevnodeProcess::restart(QStringList extraArgs) {
    stop();
    _extraArgs = std::move(extraArgs);
    start();
}

void DevnodeTest::SetUp() {
    try {
        _node = std::make_unique<DevnodeProcess>(nodeArgs());
    } catch (const std::exception& error) {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so node() is not used
        // while _node is null.
        FAIL() << error.what();
    }
}

void DevnodeTest::TearDown() {
    _node.reset();
}

} // namespace tav::test
