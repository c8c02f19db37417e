#pragma once

// The command-line options that both clients (the desktop program and tavelin-cli) take to
// run against another node or from another data directory, so that two clients can run side
// by side on one computer.

#include <QString>
#include <QStringList>

namespace tav {

struct ClientOptions {
    QString dataDirectory; // empty: the platform's per-application directory
    QString nodeUrl;       // empty: the build's node
};

// When arguments[index] is "--data-dir" or "--node" (followed by its value, or written as
// "--name=value"), stores the value, moves `index` onto the last argument used and answers
// true; false for any other argument. Throws FormatError "选项 --name 缺少取值" for a missing
// or empty value.
bool takeClientOption(const QStringList& arguments, qsizetype& index, ClientOptions& options);

// Whether `host` is "localhost" or a loopback address.
bool isLoopbackHost(const QString& host);

// Throws FormatError unless `url` is a usable node address: "节点地址无效" for a malformed one
// (no host, user information), "节点地址必须使用 HTTPS" for plain http to a host that is not
// this computer.
void checkNodeBaseUrl(const QString& url);

} // namespace tav
