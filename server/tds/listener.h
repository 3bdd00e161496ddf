#pragma once
// The network listener of an instance: accepts clients on a TCP port and serves each one on
// its own thread with its own session; and the resolver that tells clients on which port an
// instance listens (UDP).
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tds {

struct ListenerOptions {
    QString instance; // served instance (its name)
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 0; // 0: any free port (see Listener::port)
    int maxConnections = 200;
    int logonTimeoutMs = 30000; // from accepting to a completed login
    qsizetype maxRequestBytes = 64 * 1024 * 1024;
    int failedLogonDelayMs = 500; // per recent failure of the address, doubled
    int failedLogonDelayMaxMs = 8000;
    std::function<void(const QString&)> log; // one line per event; may be empty
    bool trace = false;                      // log every request as well
};

class Connection;

class Listener {
public:
    explicit Listener(ListenerOptions options);
    ~Listener(); // stops
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds and starts accepting; false with a reason when the address cannot be bound.
    bool start(QString* error = nullptr);
    // Stops accepting, cancels every running batch, ends every connection (their sessions roll
    // back what they left open) and waits for them.
    void stop();
    quint16 port() const { return port_; }
    int sessions() const { return sessions_.load(); }
    // Called (from any thread) when the number of sessions changes.
    void setSessionsChanged(std::function<void(int)> fn) { sessionsChanged_ = std::move(fn); }

    // ---- used by connections
    const ListenerOptions& options() const { return options_; }
    void log(const QString& line) const;
    // The delay before a failed logon from this address is answered; records the failure.
    int failedLogon(const QString& peer);
    void succeededLogon(const QString& peer);
    bool sessionOpened(); // false when the maximum is reached
    void sessionClosed();

private:
    void acceptLoop();
    void reap(bool all);

    ListenerOptions options_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sessions_{0};
    std::function<void(int)> sessionsChanged_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    struct Failures {
        int count = 0;
        qint64 lastMs = 0;
    };
    std::map<QString, Failures> failures_;
};

// The instance resolver on UDP: answers which TCP port serves an instance of this machine.
// `lookup` gives the port of a running instance by name (0: not served), `all` every served
// instance as (name, port) pairs.
class Resolver {
public:
    using Lookup = std::function<quint16(const QString& instance)>;
    using All = std::function<QList<std::pair<QString, quint16>>()>;
    Resolver(Lookup lookup, All all, std::function<void(const QString&)> log = {});
    ~Resolver();
    // Binds the UDP port; false (and logged) when it is taken.
    bool start(const QString& address, quint16 port);
    void stop();
    bool running() const { return fd_ >= 0; }

    // The answer to one request datagram; empty when there is nothing to say.
    static QByteArray answer(const QByteArray& request, const Lookup& lookup, const All& all,
                             const QString& hostName);

private:
    void loop();
    Lookup lookup_;
    All all_;
    std::function<void(const QString&)> log_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace tds
