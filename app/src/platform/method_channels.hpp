#pragma once

#include "core/errors.hpp"

#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>

namespace tav {

// The answer of a method channel call: a value, or "not implemented" when the channel or
// the method does not exist on the other side.
class MethodResult {
public:
    static MethodResult value(QVariant value) { return MethodResult(std::move(value), true); }
    static MethodResult notImplemented() { return MethodResult({}, false); }

    bool isImplemented() const { return _implemented; }
    const QVariant& value() const { return _value; }

private:
    MethodResult(QVariant value, bool implemented)
        : _value(std::move(value)), _implemented(implemented) {}
    QVariant _value;
    bool _implemented;
};

// A channel that did not do what was asked; the message is the channel's error code
// ("copy_failed").
class PlatformError : public AppError {
public:
    using AppError::AppError;
};

// Named channels between the host and the library. The host registers a handler per
// channel; the library invokes methods on them. Calls run on the GUI thread, one at a time.
class MethodChannels {
public:
    using Handler = std::function<MethodResult(const QString& method, const QVariant& arguments)>;

    // Installs (or, with an empty handler, removes) the handler of a channel.
    void setHandler(const QString& channel, Handler handler);
    MethodResult invoke(const QString& channel, const QString& method,
                        const QVariant& arguments = {}) const;

private:
    QHash<QString, Handler> _handlers;
};

} // namespace tav
