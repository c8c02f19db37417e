#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tav {

// The hand-over between two starts of the program on one data directory. The process that
// holds the directory listens on a local socket named after it; a second start connects,
// asks the first to show its window, and ends instead of opening another.
//
// The exchange is one line each way: "activate\n", answered with "ok\n" once the running
// process has taken the request.
class InstanceHandOver : public QObject {
    Q_OBJECT
public:
    explicit InstanceHandOver(const QString& dataDirectory, QObject* parent = nullptr);
    ~InstanceHandOver() override;

    // The socket's path for a data directory: in the user's runtime directory, named by a
    // hash of the directory's absolute path (socket paths are short).
    static QString socketPath(const QString& dataDirectory);

    // Starts listening; the caller holds the directory's lock, so a socket file left by a
    // process that died is removed first. False when the socket cannot be made.
    bool listen();
    bool isListening() const;

    // From a second start: asks the process that holds `dataDirectory` to show its window.
    // True once it answered; false when nothing listens or it did not answer within
    // `timeoutMs`.
    static bool requestActivation(const QString& dataDirectory, int timeoutMs = 5000);

signals:
    // A second start asked for the window.
    void activationRequested();

private:
    void _accept();

    QString _path;
    QLocalServer* _server;
};

} // namespace tav
