/*
 * Accepts TCP clients and answers UDP instance-resolver datagrams, each on a background thread
 * that blocks in poll on its socket plus a wake pipe. Listener::start binds and launches
 * acceptLoop, which hands each accepted socket to a Connection kept in connections_ and reaps
 * finished ones at least once a second. stop writes to the pipe, joins the thread and ends the
 * remaining connections. Connections call back to count sessions against maxConnections and to get
 * growing delays after failed logons; connections_ and failures_ share mutex_.
 */
#include "server/tds/listener.h"

#include "server/tds/connection.h"

#include <QDateTime>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tds {

namespace {

// Parses only numeric IPv4 or IPv6 text, trying IPv4 first; a host name yields false. The zeroed
// storage leaves unset fields such as the IPv6 scope at zero, and length tells bind which
// structure was filled.
bool socketAddress(const QString& address, quint16 port, sockaddr_storage& storage,
                   socklen_t& length) {
    std::memset(&storage, 0, sizeof storage);
    const QByteArray text = address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Returns an empty string for families other than IPv4 and IPv6, because the buffer starts zeroed.
QString peerName(const sockaddr_storage& s) {
    char text[INET6_ADDRSTRLEN] = {};
    if (s.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&s)->sin_addr, text, sizeof text);
    else if (s.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&s)->sin6_addr, text,
                  sizeof text);
    return QString::fromLatin1(text);
}

// Returns a bound socket, also listening when type is SOCK_STREAM, or -1 with a reason in error
// when error is given.
int boundSocket(int type, const QString& address, quint16 port, QString* error) {
    sockaddr_storage storage;
    socklen_t length = 0;
    if (!socketAddress(address, port, storage, length)) {
        if (error)
            *error = QStringLiteral("'%1' is not an IP address").arg(address);
        return -1;
    }
    const int fd = ::socket(storage.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // Only the TCP socket gets SO_REUSEADDR. The UDP socket does not, so binding a resolver port
    // that another process holds fails, and serve retries later.
    if (type == SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 128) != 0)) {
        // The message is built before close, so errno still reports the bind or listen failure.
        if (error)
            *error = QStringLiteral("%1 port %2: %3")
                         .arg(address)
                         .arg(port)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives the port the kernel actually bound, which is the one that matters when port 0 was
// requested; 0 when getsockname fails.
quint16 localPort(int fd) {
    sockaddr_storage s;
    socklen_t length = sizeof s;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &length) != 0)
        return 0;
    return s.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port)
                                  : ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
}

} // namespace

// ---- Listener -------------------------------------------------------------------------------

Listener::Listener(ListenerOptions options) : options_(std::move(options)) {}

// stop returns at once when start never succeeded or stop already ran, so destruction in those
// states does nothing extra.
Listener::~Listener() {
    stop();
}

void Listener::log(const QString& line) const {
    if (options_.log)
        options_.log(line);
}

// error is filled only when binding fails; a failed pipe2 returns false and leaves it unchanged.
// The thread starts last because acceptLoop reads fd_ and wake_.
bool Listener::start(QString* error) {
    fd_ = boundSocket(SOCK_STREAM, options_.address, options_.port, error);
    if (fd_ < 0)
        return false;
    port_ = localPort(fd_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    log(QStringLiteral("listening on %1 port %2").arg(options_.address).arg(port_));
    return true;
}

// stopping_ is set before the wake byte, so the loop sees it once poll returns. The acceptor is
// joined before reap(true), so no connection can be added while the rest are shut down. The
// sockets are closed only after the thread no longer polls them.
void Listener::stop() {
    if (fd_ < 0)
        return;
    stopping_ = true;
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    if (acceptor_.joinable())
        acceptor_.join();
    reap(true);
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    fd_ = -1;
    log(QStringLiteral("stopped"));
}

// Moves the chosen connections out under mutex_ and destroys them after releasing it, so their
// threads are joined without the lock held. A connection thread that calls failedLogon or
// succeededLogon, which take the same mutex, can still finish. With all true, each connection is
// shut down first.
void Listener::reap(bool all) {
    std::map<Connection*, std::unique_ptr<Connection>> ending;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || it->second->finished()) {
                if (all)
                    it->second->shutdown();
                // extract keeps the node, and the post-increment moves the iterator on before the
                // node leaves the map.
                ending.insert(connections_.extract(it++));
            } else {
                ++it;
            }
        }
    }
    ending.clear(); // joins their threads
}

// poll wakes on a client, a wake byte or the 1000 ms timeout, so finished connections are reaped
// at least once a second even with no traffic.
void Listener::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int r = ::poll(fds, 2, 1000);
        reap(false);
        // Timeouts, poll errors and wake-ups without a pending client loop back to test stopping_.
        if (r <= 0 || !(fds[0].revents & POLLIN))
            continue;
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        const int client =
            ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // TCP_NODELAY sends each reply without waiting to coalesce small writes.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto connection = std::make_unique<Connection>(*this, client, peerName(peer));
        // The raw pointer is the map key and stays valid after the unique_ptr moves into the map.
        // start runs outside the lock.
        Connection* raw = connection.get();
        {
            std::lock_guard lock(mutex_);
            connections_.emplace(raw, std::move(connection));
        }
        raw->start();
    }
}

// Reserves a slot without a lock. compare_exchange_weak reloads current on failure, so the limit
// test repeats against the latest count. With maxConnections 200 and 199 open, one caller moves
// the count to 200 and reports 200; the next caller sees 200 and gets false. The callback runs on
// the calling thread.
bool Listener::sessionOpened() {
    int current = sessions_.load();
    do {
        if (current >= options_.maxConnections)
            return false;
    } while (!sessions_.compare_exchange_weak(current, current + 1));
    if (sessionsChanged_)
        sessionsChanged_(current + 1);
    return true;
}

// Reports the count as it stands right after this decrement.
void Listener::sessionClosed() {
    const int now = --sessions_;
    if (sessionsChanged_)
        sessionsChanged_(now);
}

// Returns a delay in ms. The first failure in a window costs nothing, and each later one doubles
// the base. With 500 and 8000, failures two to six wait 500, 1000, 2000, 4000 and 8000, and later
// ones stay at 8000. A failure more than 60000 ms after the previous one restarts the count.
int Listener::failedLogon(const QString& peer) {
    std::lock_guard lock(mutex_);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Failures& f = failures_[peer];
    // Failures older than a minute are forgotten.
    if (now - f.lastMs > 60000)
        f.count = 0;
    f.lastMs = now;
    const int previous = f.count++;
    if (previous == 0)
        return 0; // a single mistyped password costs nothing
    // The shift is capped at 16 and done in 64 bits, so a long run of failures cannot overflow
    // before the maximum is applied.
    const qint64 delay = qint64(options_.failedLogonDelayMs) << qMin(previous - 1, 16);
    return int(qMin<qint64>(delay, options_.failedLogonDelayMaxMs));
}

// Erasing the entry forgets the address's failures, so its next failure again costs nothing.
void Listener::succeededLogon(const QString& peer) {
    std::lock_guard lock(mutex_);
    failures_.erase(peer);
}

// ---- Resolver -------------------------------------------------------------------------------

Resolver::Resolver(Lookup lookup, All all, std::function<void(const QString&)> log)
    : lookup_(std::move(lookup)), all_(std::move(all)), log_(std::move(log)) {}

Resolver::~Resolver() {
    stop();
}

// running() and stop() test fd_ >= 0, so every failure path here leaves fd_ at -1.
bool Resolver::start(const QString& address, quint16 port) {
    QString error;
    fd_ = boundSocket(SOCK_DGRAM, address, port, &error);
    if (fd_ < 0) {
        if (log_)
            log_(QStringLiteral("instance resolver not started (%1)").arg(error));
        return false;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    thread_ = std::thread([this] { loop(); });
    if (log_)
        log_(QStringLiteral("instance resolver on %1 UDP port %2").arg(address).arg(port));
    return true;
}

void Resolver::stop() {
    if (fd_ < 0)
        return;
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    fd_ = -1;
}

// The host name is read once; the zeroed buffer and size minus one keep it terminated. The loop
// waits with no timeout and returns on a poll error other than EINTR or on any event on the wake
// pipe.
void Resolver::loop() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    const QString host = QString::fromLocal8Bit(name);
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        char buffer[1024];
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        // A datagram longer than 1024 bytes is cut to the buffer size. The reply goes back to the
        // sender's address.
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n <= 0)
            continue;
        const QByteArray reply = answer(QByteArray(buffer, n), lookup_, all_, host);
        if (!reply.isEmpty())
            ::sendto(fd_, reply.constData(), size_t(reply.size()), 0,
                     reinterpret_cast<sockaddr*>(&peer), length);
    }
}

// Empty for an empty request, an unknown first byte, an unserved instance, or no served instances
// at all. A reply is 0x05, then the data length in two bytes with the low byte first, then the
// entries; 70 bytes of data give 05 46 00.
QByteArray Resolver::answer(const QByteArray& request, const Lookup& lookup, const All& all,
                            const QString& hostName) {
    if (request.isEmpty())
        return {};
    const auto entry = [&](const QString& instance, quint16 port) {
        return QStringLiteral("ServerName;%1;InstanceName;%2;IsClustered;No;Version;11.0.2100.60;"
                              "tcp;%3;;")
            .arg(hostName.toUpper(), instance.toUpper())
            .arg(port)
            .toLatin1();
    };
    QByteArray data;
    const uint8_t kind = uint8_t(request[0]);
    if (kind == 0x04) { // one instance by name
        // The name is at most the 32 bytes after the kind byte, cut at the first NUL and trimmed.
        QByteArray name = request.mid(1, 32);
        if (const qsizetype end = name.indexOf('\0'); end >= 0)
            name.truncate(end);
        const QString instance = QString::fromLatin1(name).trimmed();
        const quint16 port = lookup(instance);
        if (port == 0)
            return {};
        data = entry(instance, port);
    } else if (kind == 0x02 || kind == 0x03) { // every instance
        for (const auto& [instance, port] : all())
            data += entry(instance, port);
        if (data.isEmpty())
            return {};
    } else {
        return {};
    }
    // Capped so the size fits the two length bytes.
    if (data.size() > 65535)
        data.truncate(65535);
    QByteArray reply;
    reply.append(char(0x05));
    reply.append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
    return reply + data;
}

} // namespace tds
