/*
 * Runs the tavelin-cli binary as a child process and turns its streams into values that tests can
 * check. One-shot commands go through CliDirectory::execute, which blocks until the process ends
 * and returns a CliRun, whose JSON is parsed only when a test asks for it. A `listen` process
 * stays alive in a CliListener, and its lines are pulled one by one through next(). CliAccount and
 * befriend build ready-made test state on top of these. Many helpers report trouble as a gtest
 * failure and then return a harmless value, so the caller keeps running.
 */
#include "cli/cli_process.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tav::test {

namespace {

// Also bounds the first write to a listener's stdin.
constexpr int kStartTimeoutMs = 20000;
// Debug builds with sanitizers: one run takes a second or two; a hanging one is a fault.
constexpr int kRunTimeoutMs = 60000;
// Used both for the wait after SIGTERM and for the wait after a kill.
constexpr int kStopTimeoutMs = 15000;

QString program() {
    return QStringLiteral(TAVELIN_CLI_PATH);
}

// A blank line is skipped silently, while a line that is not JSON also fails the test. Both give
// nullopt, so callers just go on to the next line.
std::optional<nlohmann::json> parseLine(const QByteArray& raw) {
    const QByteArray line = raw.trimmed();
    if (line.isEmpty()) {
        return std::nullopt;
    }
    // The last argument turns exceptions off: bad text comes back as a discarded value.
    auto value = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (value.is_discarded()) {
        ADD_FAILURE() << "not a JSON line on stdout: " << line.toStdString();
        return std::nullopt;
    }
    return value;
}

// QProcess::exitCode() means something only after a normal exit, so a crash maps to -1, the same
// value CliRun starts with.
int exitCodeOf(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::vector<nlohmann::json> CliRun::records() const {
    std::vector<nlohmann::json> parsed;
    // Output that ends in a newline splits into one extra empty piece; parseLine drops it.
    for (const QByteArray& line : out.split('\n')) {
        if (auto value = parseLine(line)) {
            parsed.push_back(std::move(*value));
        }
    }
    return parsed;
}

nlohmann::json CliRun::record() const {
    auto all = records();
    if (all.size() != 1) {
        ADD_FAILURE() << "expected one record, got " << all.size() << "\n" << *this;
        // An object rather than null, because value() on a non-object throws and would hide the
        // failure just recorded.
        return nlohmann::json::object();
    }
    return all.front();
}

// Lines that are not JSON are passed over without a failure, unlike in records(), so other text
// may share stderr. The first line with a string "error" wins.
std::string CliRun::errorMessage() const {
    for (const QByteArray& line : err.split('\n')) {
        const auto value = nlohmann::json::parse(line.trimmed().toStdString(), nullptr, false);
        if (value.is_object() && value.contains("error") && value["error"].is_string()) {
            return value["error"].get<std::string>();
        }
    }
    ADD_FAILURE() << "no error record on stderr\n" << *this;
    return {};
}

std::ostream& operator<<(std::ostream& stream, const CliRun& run) {
    return stream << "exit " << run.exitCode << "\nstdout: " << run.out.toStdString()
                  << "\nstderr: " << run.err.toStdString();
}

// A value that is not a string, such as the null default befriend passes for an absent field,
// compares unequal instead of throwing.
bool sameAccount(const nlohmann::json& left, const std::string& right) {
    return left.is_string() && lowered(left.get<std::string>()) == lowered(right);
}

CliListener::CliListener(const QStringList& args, const QByteArray& input, bool closeInput) {
    _process.start(program(), args);
    if (!_process.waitForStarted(kStartTimeoutMs)) {
        ADD_FAILURE() << "cannot start " << program().toStdString() << ": "
                      << _process.errorString().toStdString();
        return;
    }
    // Written now: nothing else runs this process's event handling until the first read.
    _process.write(input);
    _process.waitForBytesWritten(kStartTimeoutMs);
    if (closeInput) {
        _process.closeWriteChannel();
    }
}

CliListener::~CliListener() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(kStopTimeoutMs);
    }
}

// Buffered lines are drained before the state and the deadline are looked at. Records written just
// before the process ended are therefore still delivered, and a timeout of 0 returns what has
// already been read.
std::optional<nlohmann::json> CliListener::next(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        while (_process.canReadLine()) {
            if (auto value = parseLine(_process.readLine())) {
                return value;
            }
        }
        if (_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            return std::nullopt;
        }
        // The floor of 1 keeps -1, which means no time limit to waitForReadyRead, from ever
        // reaching it.
        _process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

std::vector<nlohmann::json> CliListener::collect(int ms) {
    std::vector<nlohmann::json> values;
    QDeadlineTimer deadline(ms);
    // All calls share one deadline: with 500 ms and a record after 200, the next call gets about
    // 300. Once it has passed, next(0) still empties the buffer. The loop ends early if the
    // process exits.
    while (auto value = next(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())))) {
        values.push_back(std::move(*value));
    }
    return values;
}

void CliListener::kill() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(kStopTimeoutMs);
    }
}

// If the process has already ended, no signal is sent and its own exit code is returned.
int CliListener::terminate() {
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(kStopTimeoutMs)) {
            _process.kill();
            _process.waitForFinished(kStopTimeoutMs);
            return -1;
        }
    }
    return exitCodeOf(_process);
}

// Reading drains the QProcess buffer, so the text is gathered in _err and each call returns
// everything seen so far.
QByteArray CliListener::errors() {
    _err += _process.readAllStandardError();
    return _err;
}

CliDirectory::CliDirectory(QString nodeUrl) : _node(std::move(nodeUrl)) {}

QStringList CliDirectory::baseArgs(bool json) const {
    QStringList args;
    if (json) {
        args << QStringLiteral("--json");
    }
    return args << QStringLiteral("--data-dir") << path() << QStringLiteral("--node") << _node;
}

CliRun CliDirectory::run(const QStringList& args, const QByteArray& input) const {
    return execute(baseArgs(true) + args, input);
}

CliRun CliDirectory::runPlain(const QStringList& args, const QByteArray& input) const {
    return execute(baseArgs(false) + args, input);
}

// A process that cannot start records no gtest failure here: the result keeps exitCode -1 and
// carries the reason in err.
CliRun CliDirectory::execute(const QStringList& args, const QByteArray& input) {
    QProcess process;
    process.start(program(), args);
    CliRun result;
    if (!process.waitForStarted(kStartTimeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    // The child sees end of input after these bytes. Without this, a command that reads stdin to
    // its end would wait until the run timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(kRunTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError() + "\n(killed: did not end in time)";
        return result;
    }
    result.exitCode = exitCodeOf(process);
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

std::unique_ptr<CliListener> CliDirectory::listen(const QByteArray& input, bool closeInput) const {
    return std::make_unique<CliListener>(baseArgs(true) << QStringLiteral("listen"), input,
                                         closeInput);
}

// Keys are relative paths in sorted order, so two snapshots compare with ==.
std::map<QString, QByteArray> CliDirectory::snapshot() const {
    std::map<QString, QByteArray> files;
    const QDir root(path());
    QDirIterator it(path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.fileName() == QStringLiteral(".instance.lock")) {
            continue;
        }
        const QString relative = root.relativeFilePath(entry);
        if (info.isDir()) {
            // Directories get an entry too, so a new empty one shows up as a difference. A file
            // a/b yields the keys "a/" and "a/b".
            files[relative + QLatin1Char('/')] = {};
            continue;
        }
        QFile file(entry);
        // The marker keeps an unreadable file distinct from an empty one.
        files[relative] =
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    return files;
}

CliAccount::CliAccount(const QString& nodeUrl, QByteArray securityPassword)
    : dir(nodeUrl), password(std::move(securityPassword)) {
    // Uses the member, since the parameter has been moved from. The checks here are non-fatal
    // because gtest's ASSERT macros cannot be used in a constructor.
    const CliRun created = dir.run({QStringLiteral("create")}, password + '\n');
    EXPECT_EQ(created.exitCode, 0) << created;
    const nlohmann::json record = created.record();
    if (record.is_object() && record.value("account", nlohmann::json()).is_string()) {
        id = record["account"].get<std::string>();
    } else {
        ADD_FAILURE() << "create gave no account\n" << created;
    }
}

// A failed ASSERT leaves only this function, not the calling test, which continues without the
// contact.
void befriend(const CliAccount& from, const CliAccount& to) {
    const CliRun asked = from.run({QStringLiteral("add-friend"), to.arg()});
    ASSERT_EQ(asked.exitCode, 0) << asked;
    const nlohmann::json answer = asked.record();
    EXPECT_TRUE(sameAccount(answer.value("account_id", nlohmann::json()), to.id)) << answer;
    const std::string status = answer.value("status", "");
    if (status == "contacts") {
        return;
    }
    ASSERT_EQ(status, "pending") << answer;
    const CliRun waiting = to.run({QStringLiteral("requests")});
    ASSERT_EQ(waiting.exitCode, 0) << waiting;
    std::string requestId;
    for (const nlohmann::json& request : waiting.records()) {
        if (sameAccount(request.value("from", nlohmann::json()), from.id)) {
            // There is no break, so the last matching request is the one accepted.
            requestId = request.value("request_id", "");
        }
    }
    ASSERT_FALSE(requestId.empty()) << "no request from " << from.id << "\n" << waiting;
    const CliRun accepted = to.run({QStringLiteral("accept"), QString::fromStdString(requestId)});
    ASSERT_EQ(accepted.exitCode, 0) << accepted;
    EXPECT_EQ(accepted.record().value("decision", ""), "accept") << accepted;
}

} // namespace tav::test
