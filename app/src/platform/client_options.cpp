/*
 * Parses the two options that both clients share and checks node addresses. A caller walks its
 * argument list and offers each position to takeClientOption(), which stores a recognised value
 * and moves the index when the value was a separate argument. checkNodeBaseUrl() is a separate
 * step, so a stored node address is still unchecked.
 */
#include "platform/client_options.hpp"

#include "core/errors.hpp"

#include <QHostAddress>
#include <QUrl>

namespace tav {

namespace {

bool isOption(const QString& argument, const QString& name) {
    return argument == name || argument.startsWith(name + QLatin1Char('='));
}

QString optionValue(const QStringList& arguments, qsizetype& index, const QString& name) {
    const QString& argument = arguments[index];
    QString value;
    if (argument.size() > name.size()) {
        // Skips the name and the "=": for "--node=x" that is mid(7), which leaves "x". With
        // nothing after the "=", the value is empty and is refused below.
        value = argument.mid(name.size() + 1);
    } else if (index + 1 < arguments.size()) {
        value = arguments[++index];
    }
    if (value.isEmpty()) {
        throw FormatError(QStringLiteral("选项 %1 缺少取值").arg(name));
    }
    return value;
}

} // namespace

bool takeClientOption(const QStringList& arguments, qsizetype& index, ClientOptions& options) {
    const QString& argument = arguments[index];
    if (isOption(argument, QStringLiteral("--data-dir"))) {
        options.dataDirectory = optionValue(arguments, index, QStringLiteral("--data-dir"));
        return true;
    }
    if (isOption(argument, QStringLiteral("--node"))) {
        options.nodeUrl = optionValue(arguments, index, QStringLiteral("--node"));
        return true;
    }
    return false;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Text that is not an IP address gives a null address, so host names other than localhost
    // count as remote without a lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void checkNodeBaseUrl(const QString& url) {
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty() || !address.userInfo().isEmpty()) {
        throw FormatError(QStringLiteral("节点地址无效"));
    }
    const QString scheme = address.scheme().toLower();
    // Session tokens and sealed messages never cross a network in the clear.
    if (scheme != QStringLiteral("https") &&
        !(scheme == QStringLiteral("http") && isLoopbackHost(address.host()))) {
        throw FormatError(QStringLiteral("节点地址必须使用 HTTPS"));
    }
}

} // namespace tav
