#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tav::test {

// A D-Bus session bus of our own, so that tests never touch (or need) the user's session.
// Its configuration names no service directories: a name nobody registered stays absent
// instead of being activated from the services installed on the machine.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();

    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // A new connection to this bus; each call gives a peer with its own unique name.
    QDBusConnection connect();

    const QString& address() const { return _address; }

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QString _address;
    QStringList _connections;
};

} // namespace tav::test
