#pragma once

#include <QString>
#include <exception>
#include <string>

namespace tav {

// Base of every error the system raises on purpose. `message()` is the text a screen
// shows unchanged; it never carries a secret.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};

// Data or input that does not have the expected form.
class FormatError : public AppError {
public:
    using AppError::AppError;
};

// An operation called while its object is in the wrong state.
class StateError : public AppError {
public:
    using AppError::AppError;
};

// A node request that failed: a transport error or a refusal by the node.
class VornApiException : public AppError {
public:
    explicit VornApiException(QString message, int statusCode = 0)
        : AppError(std::move(message)), _statusCode(statusCode) {}
    int statusCode() const noexcept { return _statusCode; }

private:
    int _statusCode;
};

// A request or task that did not finish within its time limit.
class TimeoutError : public AppError {
public:
    using AppError::AppError;
};

// A transport failure below HTTP: refused connection, reset, TLS or name-resolution error.
// The message is the platform's own text.
class NetworkError : public AppError {
public:
    using AppError::AppError;
};

// An answer whose body went past the bound its reader set; it was cut off as it arrived.
class ResponseTooLargeError : public FormatError {
public:
    using FormatError::FormatError;
};

// A file or directory that could not be read, written or protected.
class FileSystemError : public AppError {
public:
    using AppError::AppError;
};

// An AEAD tag that does not verify: wrong key, wrong associated data or tampered bytes.
class AuthenticationError : public AppError {
public:
    using AppError::AppError;
};

// The text a screen shows for a caught failure: an AppError's message, another exception's
// own text, else `fallback`.
QString errorText(std::exception_ptr error, const QString& fallback = QStringLiteral("未知错误"));

} // namespace tav
