/*
 * Writes command results to stdout and errors and notices to stderr, and reads secrets from stdin.
 * The JSON flag picks the form of every output line: a dumped record, or text passed through
 * terminalText. Secrets are taken one line at a time, with a prompt and echo off when stdin is a
 * terminal. Input failures and a stop signal leave as CliError, which carries the exit code and a
 * message that may be empty.
 */
#include "cli_console.hpp"

#include "cli_signals.hpp"
#include "cli_terminal_text.hpp"

#include "core/errors.hpp"
#include "core/json_reader.hpp"
#include "data/wallet.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <termios.h>
#include <unistd.h>

namespace tav::cli {

namespace {

// Longest line taken as a secret; a longer one is refused rather than cut.
constexpr qsizetype kMaxSecretBytes = 4096;

void writeLine(std::FILE* stream, const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Turns terminal echo off for its lifetime.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &_saved) == 0) {
            termios quiet = _saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Set only when both the read and the change of the settings succeeded, so the
            // destructor never applies a zeroed _saved.
            _active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // Also runs when readLine throws, so a stop signal or an overlong line does not leave the
    // shell without echo.
    ~EchoOff() {
        if (_active) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &_saved);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios _saved{};
    bool _active = false;
};

// One line of stdin without its line end, read byte by byte so that nothing after the line
// is consumed (the next secret may follow). Nothing at the end of input.
std::optional<QByteArray> readLine() {
    QByteArray line;
    char byte = 0;
    bool any = false;
    for (;;) {
        // Stopped at the prompt (before or during the read): a clean end with nothing to
        // report.
        if (stopSignalArrived()) {
            throw CliError(kExitDone, QString());
        }
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        // An interrupted read goes back to the top of the loop, where the stop check decides
        // whether to end or read on.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Read errors count as end of input too. Bytes already collected are kept: "abc" without a
        // line feed still gives "abc".
        if (got <= 0) {
            break;
        }
        any = true;
        if (byte == '\n') {
            break;
        }
        // Tested before appending and after the line feed check, so 4096 bytes plus a line feed
        // pass and a 4097th byte is refused.
        if (line.size() >= kMaxSecretBytes) {
            throw CliError(kExitUsage, QStringLiteral("输入过长"));
        }
        line.append(byte);
    }
    // A bare line feed sets `any` and gives an empty line, which callers can tell from no input.
    if (!any) {
        return std::nullopt;
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

} // namespace

void Console::print(const nlohmann::ordered_json& record, const QString& text) const {
    if (_json) {
        writeLine(stdout, json::dump(record));
    } else if (!text.isEmpty()) {
        writeLine(stdout, terminalText(text).toUtf8());
    }
}

void Console::print(const nlohmann::ordered_json& record, const QStringList& lines) const {
    if (_json) {
        writeLine(stdout, json::dump(record));
        return;
    }
    QStringList shown;
    shown.reserve(lines.size());
    for (const QString& line : lines) {
        shown.append(terminalText(line));
    }
    if (!shown.isEmpty()) {
        writeLine(stdout, shown.join(QLatin1Char('\n')).toUtf8());
    }
}

void Console::error(const QString& message) const {
    if (message.isEmpty()) {
        return;
    }
    if (_json) {
        writeLine(stderr, json::dump(nlohmann::ordered_json{{"error", json::toStd(message)}}));
    } else {
        writeLine(stderr, (QStringLiteral("tavelin-cli: ") + terminalText(message)).toUtf8());
    }
}

void Console::notice(const QString& text) const {
    if (_json) {
        writeLine(stderr, json::dump(nlohmann::ordered_json{{"notice", json::toStd(text)}}));
    } else {
        writeLine(stderr, terminalText(text).toUtf8());
    }
}

SecretInput::SecretInput() : _interactive(isatty(STDIN_FILENO) == 1) {}

QString SecretInput::read(const QString& prompt, const QString& missing) {
    std::optional<QByteArray> line;
    if (_interactive) {
        std::fputs(prompt.toUtf8().constData(), stderr);
        std::fflush(stderr);
        {
            // The inner scope restores echo before the line feed below, which stands in for the
            // one typed unseen.
            EchoOff quiet;
            line = readLine();
        }
        std::fputc('\n', stderr);
    } else {
        line = readLine();
    }
    if (!line) {
        throw CliError(kExitUsage, missing);
    }
    return QString::fromUtf8(*line);
}

QString SecretInput::readNewPassword() {
    const QString missing = QStringLiteral("未读到安全密码：请在标准输入中提供");
    const QString password = read(QStringLiteral("设置安全密码（至少 8 位）："), missing);
    try {
        WalletController::checkPassword(password);
    } catch (const AppError& error) {
        // Rethrown as a usage error, before the second prompt appears.
        throw CliError(kExitUsage, error.message());
    }
    // Piped input skips the repeat, so a new password consumes exactly one line there.
    if (_interactive && read(QStringLiteral("再次输入安全密码："), missing) != password) {
        throw CliError(kExitUsage, QStringLiteral("两次输入的密码不一致"));
    }
    return password;
}

QString SecretInput::readPassword() {
    return read(QStringLiteral("安全密码："), QStringLiteral("未读到安全密码：请在标准输入中提供"));
}

} // namespace tav::cli
