/*
 * Keeps at most one handler per channel name and forwards each call to it; a channel without one
 * answers "not implemented" instead of throwing.
 */
#include "platform/method_channels.hpp"

namespace tav {

void MethodChannels::setHandler(const QString& channel, Handler handler) {
    if (handler) {
        // Registering a channel again replaces its earlier handler.
        _handlers.insert(channel, std::move(handler));
    } else {
        _handlers.remove(channel);
    }
}

MethodResult MethodChannels::invoke(const QString& channel, const QString& method,
                                    const QVariant& arguments) const {
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) {
        return MethodResult::notImplemented();
    }
    return (*it)(method, arguments);
}

} // namespace tav
