/*
 * Speaks HTTP over a bare blocking socket: requests go out as raw bytes, and responses are cut out
 * of one receive buffer. Reads go through receive(), which polls and appends one chunk to _buffer;
 * readResponse() consumes from its front, and closedByPeer() throws its content away. Each of
 * these two fixes its deadline once at the start, so a trickle of small chunks cannot stretch the
 * time-out.
 */
#include "support/raw_http_connection.hpp"

#include <QList>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tav::test {

QByteArray RawHttpResponse::header(QByteArrayView name) const {
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Splitting at '\n' leaves the '\r' at line ends, which trimmed() takes off the value
        // below. A line with no colon, or with one at position 0, has no name and is passed over.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

RawHttpConnection::RawHttpConnection(int port) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_fd < 0) {
        throw std::runtime_error("socket: " + std::to_string(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, so the connect error is kept first. The destructor does not
        // run for a constructor that throws, hence the close here.
        const int error = errno;
        ::close(_fd);
        _fd = -1;
        throw std::runtime_error("connect: " + std::to_string(error));
    }
}

RawHttpConnection::~RawHttpConnection() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool RawHttpConnection::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a write to a closed connection into an error return; otherwise SIGPIPE could end
        // the test process.
        const ssize_t n = ::send(_fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += n;
    }
    return true;
}

RawHttpConnection::Received
RawHttpConnection::receive(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded down to whole milliseconds: with 0.9 ms left the count is 0 and the wait is
        // over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Received::nothing;
        }
        pollfd entry{_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Received::nothing;
        }
        char chunk[16 * 1024];
        const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A reset counts as a close too, not as an error.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return Received::closed;
        }
        if (n < 0) {
            return Received::nothing;
        }
        _buffer.append(chunk, n);
        return Received::data;
    }
}

bool RawHttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
    return receive(deadline) == Received::data;
}

std::optional<RawHttpResponse> RawHttpConnection::readResponse(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    qsizetype headEnd = -1;
    // Bytes kept from an earlier read are searched first, so a response that is already buffered
    // needs no socket read.
    while ((headEnd = _buffer.indexOf("\r\n\r\n")) < 0) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    RawHttpResponse response;
    const QByteArray head = _buffer.left(headEnd);
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArray statusLine = lineEnd < 0 ? head : head.left(lineEnd);
    // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0.
    response.status = statusLine.split(' ').value(1).toInt();
    response.headers = lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2);
    // Without a Content-Length this is 0, and the body comes out empty.
    const qsizetype length = response.header("Content-Length").toLongLong();
    const qsizetype bodyStart = headEnd + 4;
    while (_buffer.size() < bodyStart + length) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    response.body = _buffer.mid(bodyStart, length);
    // Only this response is removed, so the start of a following one stays for the next call. A
    // time-out above removes nothing, and a later call goes on from the partial bytes.
    _buffer.remove(0, bodyStart + length);
    return response;
}

bool RawHttpConnection::closedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        switch (receive(deadline)) {
        case Received::closed:
            return true;
        case Received::nothing:
            return false;
        case Received::data:
            // Whatever the node still sends before it closes is of no interest here.
            _buffer.clear();
            break;
        }
    }
}

} // namespace tav::test
