/*
 * Runs an instance's server process and lets other invocations of the tool find, start and stop it
 * through files in the instance folder. serve checks the instance and port, starts a Listener, and
 * writes server.state, rewriting it whenever the session count changes, followed by server.pid. It
 * then runs a Resolver and checks signals and the catalog once a second until told to stop,
 * removing both files on the way out. running reads server.pid, checks that the process is alive,
 * and accepts server.state only when it carries the same pid. launch starts a detached serve and
 * polls running for that pid; terminate sends SIGTERM and polls until the process is gone.
 */
#include "server/tds/service.h"

#include "server/catalog.h"
#include "server/instances.h"
#include "server/tds/listener.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tds::service {

namespace {

// Serializes lines from the main, listener, connection and resolver threads so they do not
// interleave.
std::mutex logMutex;

void logLine(const QString& line) {
    std::lock_guard lock(logMutex);
    const QByteArray text =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + line +
         u'\n')
            .toLocal8Bit();
    // Flushed per line, so the log file that launch redirects standard error into is current and
    // its last line can be read back as a failure reason.
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

// Signal 0 only probes; EPERM means the process exists under another user. Zero and negative pids
// are rejected because kill treats them as process groups.
bool alive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// QSaveFile writes a temporary file and renames it on commit, so readers never see a half-written
// state. A file that cannot be opened is skipped without a message.
void writeState(const QString& folder, const State& s) {
    QSaveFile file(statePath(folder));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("pid=%1\naddress=%2\nport=%3\nsessions=%4\n")
                   .arg(s.pid)
                   .arg(s.address)
                   .arg(s.port)
                   .arg(s.sessions)
                   .toUtf8());
    file.commit();
}

// Lines without '=' and unknown keys are ignored, and missing keys keep the State defaults. The
// value is everything after the first '='.
std::optional<State> readState(const QString& folder) {
    QFile file(statePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    State s;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1));
        if (key == "pid")
            s.pid = value.toLongLong();
        else if (key == "address")
            s.address = value;
        else if (key == "port")
            s.port = value.toInt();
        else if (key == "sessions")
            s.sessions = value.toInt();
    }
    return s;
}

} // namespace

QString pidPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("server.pid"));
}

QString statePath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("server.state"));
}

QString logPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("server.log"));
}

// Both files must be present and agree. A state file from another process, or a pid file whose
// process is gone, gives nullopt.
std::optional<State> running(const QString& folder) {
    QFile pidFile(pidPath(folder));
    if (!pidFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong();
    if (!alive(pid))
        return std::nullopt;
    auto state = readState(folder);
    if (!state || state->pid != pid)
        return std::nullopt;
    return state;
}

// qEnvironmentVariableIntValue sets ok to false when the variable is unset or not a number, which
// gives the default. An explicit 0 keeps serve from starting the resolver.
int resolverPort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("DBINSTANCE_RESOLVER_PORT", &ok);
    return ok ? port : 1434;
}

// Probes each port by binding a fresh loopback socket and closing it at once. With taken {1433}
// and first 1433, the first candidate tried is 1434. Returns 0 when no port up to 65535 binds or a
// socket cannot be created.
int choosePort(const QList<int>& taken, int first) {
    for (int port = first; port < 65536; ++port) {
        if (taken.contains(port))
            continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

int serve(const QString& name, const ServeOptions& options) {
    const auto info = dbs::instances::find(name);
    if (!info) {
        logLine(
            QStringLiteral("there is no instance '%1' under %2").arg(name, dbs::instances::root()));
        return 1;
    }
    const QString folder = info->folder;
    // An explicit port wins; otherwise the catalog's recorded port is used. The Catalog object
    // lives only inside this block.
    int port = options.port;
    {
        dbs::Catalog catalog(folder);
        if (port == 0)
            port = catalog.port();
    }
    if (port <= 0 || port > 65535) {
        logLine(
            QStringLiteral("instance %1 has no TCP port: give one with --port").arg(info->name));
        return 1;
    }
    // A record that names this very process does not count, so only another live server blocks.
    if (const auto other = running(folder); other && other->pid != qint64(::getpid())) {
        logLine(QStringLiteral("instance %1 is already served by process %2")
                    .arg(info->name)
                    .arg(other->pid));
        return 1;
    }
    dbs::instances::start(info->name);

    // Signals are taken by this thread alone, waiting for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // The signals are blocked before Listener and Resolver create threads, which inherit the mask.
    // They therefore stay pending for sigtimedwait below instead of being delivered to some other
    // thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Ignoring SIGPIPE makes a write to a client that hung up fail with EPIPE instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    ListenerOptions lo;
    lo.instance = info->name;
    lo.address = options.address;
    lo.port = quint16(port);
    lo.log = [](const QString& line) { logLine(line); };
    // Unset or non-positive values keep the ListenerOptions defaults, since
    // qEnvironmentVariableIntValue gives 0 when the variable is unset.
    if (const int n = qEnvironmentVariableIntValue("DBINSTANCE_MAX_CONNECTIONS"); n > 0)
        lo.maxConnections = n;
    if (const int ms = qEnvironmentVariableIntValue("DBINSTANCE_LOGON_TIMEOUT_MS"); ms > 0)
        lo.logonTimeoutMs = ms;
    lo.trace = qEnvironmentVariableIntValue("DBINSTANCE_TRACE") > 0;
    Listener listener(lo);
    State state{qint64(::getpid()), options.address, port, 0};
    std::mutex stateMutex;
    // The callback runs on connection threads, and stateMutex keeps the rewrites one at a time.
    // listener is declared after state and stateMutex, so it is destroyed before them.
    listener.setSessionsChanged([&](int sessions) {
        std::lock_guard lock(stateMutex);
        state.sessions = sessions;
        writeState(folder, state);
    });
    QString error;
    if (!listener.start(&error)) {
        logLine(QStringLiteral("instance %1: cannot listen: %2").arg(info->name, error));
        return 1;
    }
    // The state is written before the pid file, so once running finds the pid file, the matching
    // state is already there.
    writeState(folder, state);
    {
        QSaveFile pidFile(pidPath(folder));
        if (pidFile.open(QIODevice::WriteOnly)) {
            pidFile.write(QByteArray::number(qint64(::getpid())) + '\n');
            pidFile.commit();
        }
    }
    logLine(QStringLiteral("instance %1 served on %2 port %3 (process %4)")
                .arg(info->name, options.address)
                .arg(port)
                .arg(::getpid()));

    // The resolver answers for every served instance of this machine.
    const auto lookup = [](const QString& instance) -> quint16 {
        const auto i = dbs::instances::find(instance);
        if (!i || !i->running)
            return 0;
        const auto s = running(i->folder);
        return s ? quint16(s->port) : 0;
    };
    const auto all = [] {
        QList<std::pair<QString, quint16>> list;
        for (const auto& i : dbs::instances::list())
            if (i.running)
                if (const auto s = running(i.folder))
                    list.append({i.name, quint16(s->port)});
        return list;
    };
    Resolver resolver(lookup, all, [](const QString& line) { logLine(line); });
    const int udp = resolverPort();
    // The resolver binds a wildcard address only when the listener does; otherwise it uses
    // loopback.
    const QString udpAddress = options.address == u"0.0.0.0" || options.address == u"::"
                                   ? options.address
                                   : QStringLiteral("127.0.0.1");
    qint64 nextResolverTry = 0;

    int exitCode = 0;
    for (int tick = 0;; ++tick) {
        // After a failed start, the next attempt waits at least 10000 ms. A udp value of 0 or less
        // never starts the resolver.
        if (udp > 0 && !resolver.running() &&
            QDateTime::currentMSecsSinceEpoch() >= nextResolverTry) {
            // Another process may hold the port; try again now and then, quietly.
            if (!resolver.start(udpAddress, quint16(udp)))
                nextResolverTry = QDateTime::currentMSecsSinceEpoch() + 10000;
        }
        timespec wait{1, 0};
        // Waits up to one second. A timeout returns -1, so the loop also serves as a one-second
        // tick for the catalog checks.
        const int sig = sigtimedwait(&stopSignals, nullptr, &wait);
        if (sig > 0) {
            logLine(QStringLiteral("signal %1: stopping").arg(sig));
            break;
        }
        // Stopped through the catalog, or removed: nothing left to serve.
        if (!dbs::Catalog::exists(folder)) {
            logLine(QStringLiteral("the instance folder is gone: stopping"));
            break;
        }
        // A catalog that cannot be read ends the process with exit code 1.
        try {
            dbs::Catalog catalog(folder);
            if (!catalog.running()) {
                logLine(QStringLiteral("the instance was stopped: stopping"));
                break;
            }
        } catch (const std::exception& e) {
            logLine(QStringLiteral("cannot read the catalog (%1): stopping").arg(e.what()));
            exitCode = 1;
            break;
        }
    }
    // The resolver stops first, then the listener ends every connection. Only then are the files
    // removed, so running keeps reporting this process until its sessions are gone.
    resolver.stop();
    listener.stop();
    QFile::remove(pidPath(folder));
    QFile::remove(statePath(folder));
    logLine(QStringLiteral("instance %1 no longer served").arg(info->name));
    return exitCode;
}

// message must not be null. An instance that is already served counts as success. The child's
// standard output and error are appended to server.log, and its input is the null device.
bool launch(const QString& program, const QString& instance, const QString& folder,
            const QStringList& extraArguments, QString* message) {
    if (const auto s = running(folder)) {
        *message = QStringLiteral("already listening on %1 port %2 (process %3)")
                       .arg(s->address)
                       .arg(s->port)
                       .arg(s->pid);
        return true;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList{QStringLiteral("serve"), instance} + extraArguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(logPath(folder), QIODevice::Append);
    process.setStandardErrorFile(logPath(folder), QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        *message = QStringLiteral("cannot run %1").arg(program);
        return false;
    }
    // Polls every 50 ms for up to 15000 ms until running reports the child's pid, and gives up
    // early if the child has died.
    for (int waited = 0; waited < 15000; waited += 50) {
        if (const auto s = running(folder); s && s->pid == pid) {
            *message = QStringLiteral("listening on %1 port %2 (process %3)")
                           .arg(s->address)
                           .arg(s->port)
                           .arg(s->pid);
            return true;
        }
        if (!alive(pid))
            break;
        QThread::msleep(50);
    }
    // The last non-empty line of the log becomes the reason.
    QFile log(logPath(folder));
    QString last;
    if (log.open(QIODevice::ReadOnly)) {
        const QStringList lines =
            QString::fromLocal8Bit(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            last = lines.last();
    }
    *message = QStringLiteral("the listener did not start%1")
                   .arg(last.isEmpty() ? QString() : QStringLiteral(": ") + last);
    return false;
}

// True when nothing runs or the process ends within timeoutMs. With the default 20000 it checks up
// to 400 times at 50 ms intervals, then once more.
bool terminate(const QString& folder, int timeoutMs) {
    const auto s = running(folder);
    if (!s)
        return true;
    ::kill(pid_t(s->pid), SIGTERM);
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (!alive(s->pid))
            return true;
        QThread::msleep(50);
    }
    return !alive(s->pid);
}

} // namespace tds::service
