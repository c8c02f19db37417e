/*
 * Starts a dbus-daemon of its own for tests and opens named connections to it, apart from the
 * desktop's session bus. The constructor writes a configuration into a temporary directory, starts
 * the daemon and waits for the address it prints, which later connections use. The destructor
 * drops those connections before it stops the daemon.
 */
#include "support/private_session_bus.hpp"

#include <QByteArray>
#include <QFile>
#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>

namespace tav::test {

PrivateSessionBus::PrivateSessionBus() {
    if (!_dir.isValid()) {
        throw std::runtime_error("no temporary directory for the bus");
    }
    const QString config = _dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the bus configuration");
    }
    file.write(QByteArray(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)") +
               QFile::encodeName(_dir.path()) + QByteArray(R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)"));
    file.close();
    // The bus goes with the test process, also when a test crashes it.
    _daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The socket's name is chosen by the daemon within the directory, so the printed address is
    // the only way to learn it. --nofork keeps the daemon our direct child, which terminate() can
    // reach.
    _daemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                   QStringLiteral("--nofork")});
    if (!_daemon.waitForStarted(10000)) {
        throw std::runtime_error("dbus-daemon did not start (install the dbus package)");
    }
    // Output may arrive in pieces, so this waits for a whole line; it gives up after 10 s without
    // data or when the daemon exits.
    while (!_daemon.canReadLine() && _daemon.waitForReadyRead(10000)) {
    }
    _address = QString::fromUtf8(_daemon.readLine()).trimmed();
    if (_address.isEmpty()) {
        throw std::runtime_error("dbus-daemon printed no address");
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    for (const QString& name : _connections) {
        QDBusConnection::disconnectFromBus(name);
    }
    _daemon.terminate();
    if (!_daemon.waitForFinished(5000)) {
        _daemon.kill();
        _daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateSessionBus::connect() {
    // Qt keeps connections by name for the whole process, so the counter is shared by all buses; a
    // reused name could return a connection to an earlier one.
    static int serial = 0;
    const QString name = QStringLiteral("tavelin-test-bus-%1").arg(++serial);
    _connections << name;
    QDBusConnection connection = QDBusConnection::connectToBus(_address, name);
    if (!connection.isConnected()) {
        throw std::runtime_error("cannot connect to the private bus");
    }
    return connection;
}

} // namespace tav::test
