#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

namespace tav::test {

struct RawHttpResponse {
    int status = 0;
    QByteArray headers; // the head after the status line, as sent
    QByteArray body;

    // The value of the first header of this name (any case), or "".
    QByteArray header(QByteArrayView name) const;
};

// One plain TCP connection to 127.0.0.1 that sends bytes exactly as given, with no socket
// options of its own (Nagle's algorithm stays on, as for most clients). For what higher-level
// clients hide: keep-alive reuse, unusual framing, an unsent body.
class RawHttpConnection {
public:
    explicit RawHttpConnection(int port);
    ~RawHttpConnection();
    RawHttpConnection(const RawHttpConnection&) = delete;
    RawHttpConnection& operator=(const RawHttpConnection&) = delete;

    bool isOpen() const { return _fd >= 0; }
    // False when the bytes could not all be sent.
    bool send(const QByteArray& bytes);
    // Reads one response framed by Content-Length; nullopt when the connection ended or
    // nothing complete came within the time-out.
    std::optional<RawHttpResponse>
    readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the peer closes the connection within the time-out (anything it sends first is
    // read and dropped).
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    enum class Received { data, closed, nothing };
    // Waits for one chunk until `deadline` and appends it to _buffer.
    Received receive(std::chrono::steady_clock::time_point deadline);
    // Reads what is available into _buffer; false at end of stream, error or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int _fd = -1;
    QByteArray _buffer;
};

} // namespace tav::test
