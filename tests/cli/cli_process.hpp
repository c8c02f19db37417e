#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tav::test {

// What one finished tavelin-cli run left behind.
struct CliRun {
    int exitCode = -1; // -1 when it crashed or did not end in time
    QByteArray out;
    QByteArray err;

    // stdout as JSON, one record a line; a line that is not JSON fails the calling test.
    std::vector<nlohmann::json> records() const;
    // The only record on stdout; fails the calling test (and gives an empty object) when
    // there is not exactly one.
    nlohmann::json record() const;
    std::string errText() const { return err.toStdString(); }
    // The text of the `{"error": "..."}` line on stderr; fails the calling test when there
    // is none.
    std::string errorMessage() const;
};

// For assertion messages: the exit code and both streams.
std::ostream& operator<<(std::ostream& stream, const CliRun& run);

// Account addresses compare without regard to the case of their hex digits.
bool sameAccount(const nlohmann::json& left, const std::string& right);

// A long-running tavelin-cli (`listen`) whose stdout records are read as they come.
class CliListener {
public:
    // `closeInput` false keeps stdin open after `input`, as a terminal that has not answered.
    CliListener(const QStringList& args, const QByteArray& input, bool closeInput = true);
    ~CliListener();
    CliListener(const CliListener&) = delete;
    CliListener& operator=(const CliListener&) = delete;

    // The next record, or nothing when none came within `timeoutMs`.
    std::optional<nlohmann::json> next(int timeoutMs);
    // Every record that comes within `ms`.
    std::vector<nlohmann::json> collect(int ms);
    // SIGTERM, then a bounded wait. Gives the exit code, or -1 when it did not end on its
    // own or crashed.
    int terminate();
    // SIGKILL: the process ends where it is, as in a crash or a power loss.
    void kill();
    QByteArray errors();

private:
    QProcess _process;
    QByteArray _err;
};

// One support directory of tavelin-cli, used against one node.
class CliDirectory {
public:
    explicit CliDirectory(QString nodeUrl);

    QString path() const { return _dir.path(); }

    // Runs `tavelin-cli --json --data-dir DIR --node URL ARGS...`, writes `input` to its
    // stdin and closes it, and waits (bounded) for the end.
    CliRun run(const QStringList& args, const QByteArray& input = {}) const;
    // The same without --json: the human-readable output.
    CliRun runPlain(const QStringList& args, const QByteArray& input = {}) const;
    std::unique_ptr<CliListener> listen(const QByteArray& input, bool closeInput = true) const;

    // Every file under the directory with its bytes. The instance lock file is left out:
    // it only exists while a process runs.
    std::map<QString, QByteArray> snapshot() const;

private:
    QStringList baseArgs(bool json) const;
    static CliRun execute(const QStringList& args, const QByteArray& input);

    QTemporaryDir _dir;
    QString _node;
};

// A support directory with a new account created in it (`create`, the password on stdin).
struct CliAccount {
    CliAccount(const QString& nodeUrl, QByteArray securityPassword);

    // A command that needs the password, which goes to stdin.
    CliRun run(const QStringList& args) const { return dir.run(args, password + '\n'); }
    QString arg() const { return QString::fromStdString(id); }

    CliDirectory dir;
    QByteArray password;
    std::string id; // as `create` printed it; empty when that failed (and so did the test)
};

// Makes the two contacts: `from` asks, and `to` accepts when the request waits for that.
void befriend(const CliAccount& from, const CliAccount& to);

} // namespace tav::test
