#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <nlohmann/json_fwd.hpp>

namespace tav::cli {

inline constexpr int kExitDone = 0;
// The operation ran and failed: wrong password, a refusal of the node, an unknown contact.
inline constexpr int kExitFailed = 1;
// The command line itself is wrong: nothing was read or written.
inline constexpr int kExitUsage = 2;

// Ends a command with `message` on stderr and `exitCode`.
class CliError : public std::exception {
public:
    CliError(int exitCode, QString message) : _exitCode(exitCode), _message(std::move(message)) {}
    int exitCode() const { return _exitCode; }
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return "tavelin-cli error"; }

private:
    int _exitCode;
    QString _message;
};

// Where results and errors go: one JSON object per line with `--json`, readable lines
// otherwise. Every line is flushed at once so that a pipe reader sees it immediately.
class Console {
public:
    explicit Console(bool json) : _json(json) {}
    bool json() const { return _json; }

    // Prints `record` (JSON mode) or `text` (text mode; nothing when empty) on stdout. Text
    // goes out as terminalText shows it: a line feed in it starts an indented continuation.
    void print(const nlohmann::ordered_json& record, const QString& text) const;
    // The same with text of several lines, each shown as terminalText shows it.
    void print(const nlohmann::ordered_json& record, const QStringList& lines) const;
    // An error on stderr: {"error": message} or the message itself; nothing for an empty
    // message (a command ended by a stop signal).
    void error(const QString& message) const;
    // A remark for a person at a terminal, on stderr: {"notice": text} or the text.
    void notice(const QString& text) const;

private:
    bool _json;
};

// Reads the secrets a command needs: at a terminal with a prompt on stderr and no echo,
// from a pipe one line of stdin each. Never from an argument.
class SecretInput {
public:
    SecretInput();
    bool interactive() const { return _interactive; }

    // The next secret; CliError (usage) when stdin ends before a line.
    QString read(const QString& prompt, const QString& missing);
    // A new security password: asked twice at a terminal. CliError (usage) when it is
    // missing, the two differ or it is too short or too long.
    QString readNewPassword();
    // The password that opens the existing account.
    QString readPassword();

private:
    bool _interactive;
};

} // namespace tav::cli
