/*
 * Lets a second start of the program reach the first over a local socket whose path both derive
 * from the data directory. The running side listens, reads one line per connection, answers it and
 * emits activationRequested from its event loop. The starting side is a plain blocking exchange:
 * connect, write the request, collect the answer. The newline that ends each message tells the
 * reader it is complete.
 */
#include "platform/instance_hand_over.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace tav {

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// A request is one short line; anything longer is not ours.
constexpr qint64 kMaxRequest = 64;

} // namespace

InstanceHandOver::InstanceHandOver(const QString& dataDirectory, QObject* parent)
    : QObject(parent), _path(socketPath(dataDirectory)), _server(new QLocalServer(this)) {
    // Restricts the socket to the same user; it has to be set before listen() creates the socket.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &InstanceHandOver::_accept);
}

InstanceHandOver::~InstanceHandOver() = default;

QString InstanceHandOver::socketPath(const QString& dataDirectory) {
    // The absolute path makes different spellings of one directory, such as relative and absolute,
    // give the same socket name.
    const QByteArray key = QCryptographicHash::hash(QDir(dataDirectory).absolutePath().toUtf8(),
                                                    QCryptographicHash::Sha256)
                               .toHex()
                               .left(24);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return QDir(folder).filePath(QStringLiteral("tavelin-") + QString::fromLatin1(key) +
                                 QStringLiteral(".socket"));
}

bool InstanceHandOver::listen() {
    if (_server->isListening()) {
        return true;
    }
    // Only the lock's holder gets here, so whatever is at the path is left from a process
    // that ended without closing it.
    QLocalServer::removeServer(_path);
    return _server->listen(_path);
}

bool InstanceHandOver::isListening() const {
    return _server->isListening();
}

void InstanceHandOver::_accept() {
    // One newConnection signal can stand for several waiting connections, so the queue is drained.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<InstanceHandOver> self(this);
        connect(socket, &QLocalSocket::readyRead, socket, [self, socket] {
            // A request may arrive in pieces: an incomplete line waits for the next readyRead,
            // unless more than kMaxRequest bytes came without a newline.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) {
                    socket->abort();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxRequest);
            if (line != kActivate) {
                socket->abort();
                return;
            }
            // Answered before the signal, so the other process need not wait for whatever the
            // signal's receivers do.
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            if (self) {
                emit self->activationRequested();
            }
        });
    }
}

bool InstanceHandOver::requestActivation(const QString& dataDirectory, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath(dataDirectory));
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    QByteArray answer;
    // The answer may come split, say "o" and then "k\n". A failed wait ends the loop, and the
    // partial text then fails the comparison below.
    while (!answer.endsWith('\n') && answer.size() < kMaxRequest) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(timeoutMs)) {
            break;
        }
        answer += socket.read(kMaxRequest - answer.size());
    }
    return answer == kAnswer;
}

} // namespace tav
