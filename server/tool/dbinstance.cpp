// dbinstance: manages the server instances of this machine and runs Transact-SQL scripts
// against them.
#include "server/catalog.h"
#include "server/instances.h"
#include "server/session.h"
#include "server/tds/service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// Exit codes returned by main. A command or batch that fails gives 1, and a usage error gives 2.
// usage() always returns ExitUsage, so callers can write return usage(...).
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// The usage text is printed to standard error after a usage problem. The help command prints it to
// standard output and exits with 0 instead.
const char* const Usage =
    "Usage:\n"
    "  dbinstance create NAME --sa-password PASSWORD [--mode mixed|trusted] [--port PORT]\n"
    "  dbinstance start NAME [--listen ADDRESS] [--port PORT]\n"
    "  dbinstance serve NAME [--listen ADDRESS] [--port PORT]\n"
    "  dbinstance stop NAME\n"
    "  dbinstance status [NAME]\n"
    "  dbinstance list\n"
    "  dbinstance drop NAME [--force]\n"
    "  dbinstance query -S SERVER (-U LOGIN -P PASSWORD | -E) [-d DATABASE]\n"
    "                   [-Q \"SQL\" | -i FILE]\n"
    "\n"
    "create makes a running instance with the login sa (mixed mode unless --mode trusted) and\n"
    "the current operating-system account as a trusted administrator; the sa password may\n"
    "not be empty. drop removes an instance with every database file it registered; only the\n"
    "account that owns the instance may drop it, and not while sessions use it (--force\n"
    "drops it all the same).\n"
    "\n"
    "An instance has a TCP port, chosen at create (the first free one from 1433 unless\n"
    "--port gives it). start marks the instance running and launches its network listener\n"
    "in the background (pid, state and log in the instance folder); serve runs the listener\n"
    "in the foreground until it gets SIGTERM or the instance is stopped. The listener takes\n"
    "clients on 127.0.0.1 unless --listen gives another address (0.0.0.0: every network).\n"
    "stop ends the listener (open transactions roll back) and marks the instance stopped.\n"
    "The instance resolver answers on UDP port $DBINSTANCE_RESOLVER_PORT (1434; 0: none).\n"
    "\n"
    "query logs on to SERVER (\"(local)\\NAME\", \".\\NAME\", \"localhost\" ...) with a server\n"
    "login (-U/-P) or as the current account (-E), optionally in DATABASE, and runs the SQL\n"
    "of -Q, of FILE, or of standard input. Scripts are split into batches at lines holding\n"
    "only GO. Result sets are printed as text; errors as \"Msg N, Level L, State S: text\"\n"
    "on standard error. The exit code is 1 when any batch failed, 2 for a usage error.\n"
    "\n"
    "Instances live under $DBINSTANCE_ROOT, or ~/.local/share/dbinstance when it is not set.\n";

// Function-local static streams are created on first use and shared by every caller. Both buffer,
// so code flushes out() before writing to err() to keep results and errors in the order they
// happened.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// An optional problem line goes first, prefixed "dbinstance: " and followed by a blank line, then
// the whole usage text.
int usage(const QString& problem = {}) {
    if (!problem.isEmpty())
        err() << "dbinstance: " << problem << "\n\n";
    err() << Usage;
    err().flush();
    return ExitUsage;
}

// The format matches the "Msg N, Level L, State S: text" form the usage text promises. It is
// flushed at once so it is not held back behind later output.
void report(const dbs::SqlError& e) {
    err() << "Msg " << e.number() << ", Level " << e.severity() << ", State " << e.state() << ": "
          << e.message() << "\n";
    err().flush();
}

// ---------------------------------------------------------------------------------------------
// Instance commands

QString stateOf(const dbs::instances::Info& info) {
    return info.running ? QStringLiteral("running") : QStringLiteral("stopped");
}

// Any login mode other than TrustedOnly is shown as mixed.
QString modeOf(const dbs::instances::Info& info) {
    return info.loginMode == dbs::instances::TrustedOnly ? QStringLiteral("trusted")
                                                         : QStringLiteral("mixed");
}

// Prints the error, naming the instances root, only when the name is unknown. The optional is
// returned unchanged; callers return ExitFailed on empty without printing anything more.
std::optional<dbs::instances::Info> existing(const QString& name) {
    auto info = dbs::instances::find(name);
    if (!info)
        err() << "dbinstance: there is no instance '" << name << "' under "
              << dbs::instances::root() << "\n";
    return info;
}

// The TCP port of a new instance: the one given, else the first free one that no other
// instance of this machine has.
void recordPort(const QString& name, int port) {
    // An unknown name returns quietly and records no port.
    const auto info = dbs::instances::find(name);
    if (!info)
        return;
    // Port 0 means --port was not given. create accepts only 1 to 65535, so 0 never comes from the
    // user.
    if (port == 0) {
        QList<int> taken;
        // Other instances are told apart by folder, so the new instance's own stored port never
        // counts as taken.
        for (const auto& other : dbs::instances::list())
            if (other.folder != info->folder)
                taken.append(dbs::Catalog(other.folder).port());
        port = tds::service::choosePort(taken);
    }
    // Stores the given port, or the chosen one, in the instance's catalog.
    dbs::Catalog(info->folder).setPort(port);
}

// "--listen ADDRESS" and "--port PORT" of serve and start, as the serve command takes them.
bool listenerOptions(const QStringList& args, QString& name, tds::service::ServeOptions& options,
                     QStringList& passOn, QString& problem) {
    // Flags that take a value consume the next argument. Given last, with nothing after, such a
    // flag falls through to the final branch and is reported as unexpected.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == u"--listen" || a == u"--port") && i + 1 < args.size()) {
            const QString value = args[++i];
            if (a == u"--port") {
                bool ok = false;
                // A value that is not a number gives ok false. The range check then rejects it,
                // and also rejects 0 and out-of-range ports.
                options.port = value.toInt(&ok);
                if (!ok || options.port <= 0 || options.port > 65535) {
                    problem = QStringLiteral("--port is a number from 1 to 65535");
                    return false;
                }
            } else {
                options.address = value;
            }
            // The flag and value are kept in the order given, so start can hand the same options
            // on to the listener it launches.
            passOn << a << value;
        } else if (!a.startsWith(u'-') && name.isEmpty()) {
            name = a;
        } else {
            problem = QStringLiteral("unexpected argument '%1'").arg(a);
            return false;
        }
    }
    if (name.isEmpty()) {
        problem = QStringLiteral("give exactly one instance name");
        return false;
    }
    return true;
}

// Parses and checks the instance exists. The return value of tds::service::serve becomes the
// process exit code.
int serve(const QStringList& args) {
    QString name, problem;
    tds::service::ServeOptions options;
    QStringList passOn;
    if (!listenerOptions(args, name, options, passOn, problem))
        return usage(QStringLiteral("serve: %1").arg(problem));
    if (!existing(name))
        return ExitFailed;
    return tds::service::serve(name, options);
}

QString listenerState(const dbs::instances::Info& info) {
    const auto s = tds::service::running(info.folder);
    if (!s)
        return QStringLiteral(", no listener");
    return QStringLiteral(", listening on %1 port %2, process %3, %4 session%5")
        .arg(s->address)
        .arg(s->port)
        .arg(s->pid)
        .arg(s->sessions)
        .arg(s->sessions == 1 ? "" : "s");
}

int create(const QStringList& args) {
    QString name, password, mode = QStringLiteral("mixed");
    bool hasPassword = false;
    int port = 0;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == u"--port" && i + 1 < args.size()) {
            bool ok = false;
            // A port is required to be nonzero here, so recordPort can keep reading 0 as "choose
            // one".
            port = args[++i].toInt(&ok);
            if (!ok || port <= 0 || port > 65535)
                return usage(QStringLiteral("create: --port is a number from 1 to 65535"));
        } else if ((a == u"--sa-password" || a == u"--mode") && i + 1 < args.size()) {
            (a == u"--mode" ? mode : password) = args[++i];
            hasPassword = hasPassword || a == u"--sa-password";
        } else if (a.startsWith(u"--sa-password=")) {
            // 14 is the length of "--sa-password=", so "--sa-password=x" gives "x".
            // "--sa-password=" gives an empty password, which is rejected below.
            password = a.mid(14);
            hasPassword = true;
        } else if (a.startsWith(u"--mode=")) {
            // 7 is the length of "--mode=".
            mode = a.mid(7);
        } else if (!a.startsWith(u'-') && name.isEmpty()) {
            name = a;
        } else {
            return usage(QStringLiteral("create: unexpected argument '%1'").arg(a));
        }
    }
    if (name.isEmpty())
        return usage(QStringLiteral("create: the instance name is missing"));
    // hasPassword separates a missing flag from an empty value, so each gets its own message.
    if (!hasPassword)
        return usage(QStringLiteral("create: --sa-password is required"));
    if (password.isEmpty())
        return usage(QStringLiteral("create: the sa password may not be empty"));
    if (mode != u"mixed" && mode != u"trusted")
        return usage(QStringLiteral("create: --mode is mixed or trusted, not '%1'").arg(mode));
    // recordPort finds the instance by name, so it has to run after create.
    dbs::instances::create(
        name, password, mode == u"trusted" ? dbs::instances::TrustedOnly : dbs::instances::Mixed);
    recordPort(name, port);
    out() << "Instance " << name << " created and running.\n";
    return ExitOk;
}

int instanceCommand(const QString& command, const QStringList& args) {
    if (command == u"list" || command == u"status") {
        // list takes no argument and status at most one.
        if (args.size() > (command == u"list" ? 0 : 1))
            return usage(QStringLiteral("%1: too many arguments").arg(command));
        QList<dbs::instances::Info> instances;
        // With no argument, every instance is listed. status NAME shows only that one, and an
        // unknown name ends with 1 after existing() has reported it.
        if (args.isEmpty()) {
            instances = dbs::instances::list();
        } else if (const auto info = existing(args.first())) {
            instances.append(*info);
        } else {
            return ExitFailed;
        }
        for (const auto& info : instances) {
            // list prints bare names. status prints, for example, "name: running, mixed logins,
            // <folder>, no listener".
            if (command == u"list")
                out() << info.name << "\n";
            else
                out() << info.name << ": " << stateOf(info) << ", " << modeOf(info) << " logins, "
                      << info.folder << listenerState(info) << "\n";
        }
        return ExitOk;
    }
    if (command == u"start") {
        QString name, problem;
        tds::service::ServeOptions options;
        QStringList passOn;
        if (!listenerOptions(args, name, options, passOn, problem))
            return usage(QStringLiteral("start: %1").arg(problem));
        const auto info = existing(name);
        if (!info)
            return ExitFailed;
        // The instance is marked running before the listener is tried. A failed launch still
        // leaves it running, although the command exits with 1.
        dbs::instances::start(info->name);
        // The listener runs when the instance has a port; without one it serves in-process only.
        if (options.port == 0 && dbs::Catalog(info->folder).port() == 0) {
            out() << "Instance " << info->name
                  << " started (in-process only: it has no TCP port; --port gives one).\n";
            return ExitOk;
        }
        // A --port given to start replaces the stored port before launch.
        if (options.port != 0)
            dbs::Catalog(info->folder).setPort(options.port);
        QString message;
        // Runs this program's own executable with the passed-on --listen and --port options.
        // message receives either the listening description or the failure text.
        const bool listening = tds::service::launch(QCoreApplication::applicationFilePath(),
                                                    info->name, info->folder, passOn, &message);
        out() << "Instance " << info->name << " started";
        if (listening) {
            out() << ", " << message << ".\n";
            return ExitOk;
        }
        // On failure, "started." still goes to standard output. It is flushed before the error and
        // the log path go to standard error.
        out() << ".\n";
        out().flush();
        err() << "dbinstance: " << message << " (see " << tds::service::logPath(info->folder)
              << ")\n";
        return ExitFailed;
    }
    // --force is only honoured for drop and is removed so that only the name remains. For stop it
    // stays in the list and counts as an extra argument.
    const bool force = command == u"drop" && args.contains(QStringLiteral("--force"));
    QStringList rest = args;
    if (command == u"drop")
        rest.removeAll(QStringLiteral("--force"));
    // Only stop and drop reach this point, because main routes just the five instance commands
    // here.
    if (rest.size() != 1)
        return usage(QStringLiteral("%1: give exactly one instance name").arg(command));
    const auto info = existing(rest.first());
    if (!info)
        return ExitFailed;
    const QString name = info->name;
    if (command == u"stop") {
        // The listener first: its sessions roll back what they left open.
        if (!tds::service::terminate(info->folder)) {
            // When the listener does not end, the instance is not marked stopped.
            err() << "dbinstance: the listener of " << name << " did not end\n";
            return ExitFailed;
        }
        dbs::instances::stop(name);
        out() << "Instance " << name << " stopped.\n";
    } else {
        // drop goes ahead whatever terminate returns.
        tds::service::terminate(info->folder);
        dbs::instances::drop(name, force);
        out() << "Instance " << name << " dropped.\n";
    }
    return ExitOk;
}

// ---------------------------------------------------------------------------------------------
// query

// The batches of a script: the text between lines that hold only GO (any letter case).
QStringList splitBatches(const QString& script) {
    QStringList batches;
    QString batch;
    // Batches of only blank text are dropped, so consecutive GO lines or a trailing GO add no
    // empty batch.
    const auto flush = [&] {
        if (!batch.trimmed().isEmpty())
            batches.append(batch);
        batch.clear();
    };
    // Lines are split at LF and a trailing CR is removed, so CRLF scripts separate batches the
    // same way.
    for (QString line : script.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // "  go  " separates batches, but "GO 5" does not and stays part of the batch text.
        if (line.trimmed().compare(u"GO", Qt::CaseInsensitive) == 0)
            flush();
        else
            batch += line + u'\n';
    }
    // The text after the last GO is a batch too. Example: "select 1\nGO\n\ngo\nselect 2" gives
    // "select 1\n" and "select 2\n"; the blank line between the two GOs is dropped.
    flush();
    return batches;
}

QString textOf(const QVariant& value) {
    // Null is checked before the type switch, so a null of any type prints NULL.
    if (value.isNull())
        return QStringLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        // Dates and times are printed with millisecond precision.
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        // Doubles print with 15 significant digits in 'g' form, so 0.1 prints as "0.1" rather than
        // its binary expansion.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        // Bytes print as uppercase hex after 0x. The bytes 0A FF print as "0x0AFF".
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex().toUpper());
    default:
        return value.toString();
    }
}

QString rowsAffected(qint64 count) {
    // Example: 1 gives "(1 row affected)" and 3 gives "(3 rows affected)", each with its own
    // newline.
    return QStringLiteral("(%1 %2 affected)\n").arg(count).arg(count == 1 ? "row" : "rows");
}

// A result set as aligned columns: headers, a line of dashes under each, the rows.
void print(const dbs::ResultSet& set) {
    // Two passes. The first turns every cell into text and widens each column to fit; the second
    // prints with those widths.
    const qsizetype columns = set.columns.size();
    QList<QStringList> cells;
    QList<qsizetype> widths;
    for (const QString& name : set.columns)
        widths.append(qMax<qsizetype>(name.size(), 1));
    for (const QVariantList& row : set.rows) {
        QStringList line;
        for (qsizetype c = 0; c < columns; ++c) {
            // A row shorter than the column list yields a null QVariant here, which prints as
            // NULL.
            QString text = textOf(row.value(c));
            // Line breaks inside a value become blanks so that each row stays on one output line.
            text.replace(u'\n', u' ').replace(u'\r', u' ');
            widths[c] = qMax(widths[c], text.size());
            line.append(text);
        }
        cells.append(line);
    }
    const auto printLine = [&](const QStringList& line) {
        QString text;
        for (qsizetype c = 0; c < columns; ++c)
            text += (c ? QStringLiteral(" ") : QString()) + line.value(c).leftJustified(widths[c]);
        // Trailing blanks carry nothing.
        while (text.endsWith(u' '))
            text.chop(1);
        out() << text << "\n";
    };
    printLine(set.columns);
    QStringList dashes;
    for (qsizetype width : widths)
        dashes.append(QString(width, u'-'));
    printLine(dashes);
    for (const QStringList& line : cells)
        printLine(line);
    // A blank line, then the row count of the set.
    out() << "\n" << rowsAffected(set.rows.size());
}

std::optional<QString> readAll(const QString& path) {
    QFile file;
    // "-" reads standard input. Otherwise the comma expression sets the file name and then opens
    // it, and the result of the open is what counts.
    const bool opened = path == u"-" ? file.open(stdin, QIODevice::ReadOnly)
                                     : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return std::nullopt;
    // The text is decoded as UTF-8. A leading byte-order mark is removed so it does not become
    // part of the first batch.
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

int query(const QStringList& args) {
    dbs::ConnectOptions options;
    std::optional<QString> sql, file;
    bool hasLogin = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // -E takes no value, so it is handled before the valued flags.
        if (a == u"-E") {
            options.trusted = true;
            continue;
        }
        static const QStringList valued{"-S", "-U", "-P", "-d", "-Q", "-i"};
        // A flag is recognised by its first two characters, which allows the attached "-Sname"
        // form. A repeated flag keeps its last value.
        const QString flag = a.left(2);
        if (!valued.contains(flag))
            return usage(QStringLiteral("query: unexpected argument '%1'").arg(a));
        // "-S name" or "-Sname".
        QString value;
        if (a.size() > 2)
            value = a.mid(2);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            return usage(QStringLiteral("query: %1 needs a value").arg(flag));
        // The final else can only be -i, since only valued flags get this far.
        if (flag == u"-S")
            options.server = value;
        else if (flag == u"-U") {
            options.login = value;
            hasLogin = true;
        } else if (flag == u"-P")
            options.password = value;
        else if (flag == u"-d")
            options.database = value;
        else if (flag == u"-Q")
            sql = value;
        else
            file = value;
    }
    if (options.server.isEmpty())
        return usage(QStringLiteral("query: -S SERVER is required"));
    // The equality catches both -E given together with -U and neither of them given.
    if (options.trusted == hasLogin)
        return usage(QStringLiteral("query: give either -U LOGIN -P PASSWORD or -E"));
    // Giving neither -Q nor -i reads the script from standard input.
    if (sql && file)
        return usage(QStringLiteral("query: give either -Q or -i, not both"));

    QString script;
    if (sql) {
        script = *sql;
    } else {
        const QString source = file.value_or(QStringLiteral("-"));
        const auto text = readAll(source);
        if (!text) {
            err() << "dbinstance: cannot read " << (source == u"-" ? "standard input" : source)
                  << "\n";
            return ExitFailed;
        }
        script = *text;
    }

    std::unique_ptr<dbs::Session> session;
    try {
        // A failed logon is reported and ends with 1 before any batch runs.
        session = dbs::Session::connect(options);
    } catch (const dbs::SqlError& e) {
        report(e);
        return ExitFailed;
    }
    bool failed = false;
    // Every batch runs on the same session. A failing batch marks the run failed but does not stop
    // the batches after it.
    for (const QString& batch : splitBatches(script)) {
        try {
            const dbs::Outcome outcome = session->execute(batch);
            for (const dbs::ResultSet& set : outcome.resultSets) {
                print(set);
                out() << "\n";
            }
            // The count is printed only for a batch without result sets. A negative count prints
            // nothing.
            if (outcome.resultSets.isEmpty() && outcome.rowsAffected >= 0)
                out() << rowsAffected(outcome.rowsAffected) << "\n";
            out().flush();
        } catch (const dbs::SqlError& e) {
            // Output already written for the batch is flushed before its error, so the error
            // appears after it.
            out().flush();
            report(e);
            failed = true;
        }
    }
    return failed ? ExitFailed : ExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // QCoreApplication provides arguments() and applicationFilePath(), which start uses to launch
    // the listener.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dbinstance"));
    // Drops the program name, leaving the command and its arguments.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // help writes the usage to standard output and succeeds, unlike a usage error.
    if (command == u"help" || command == u"-h" || command == u"--help") {
        out() << Usage;
        return ExitOk;
    }
    int code = ExitUsage;
    // A SqlError thrown by any command, such as create or drop, is reported in the Msg form and
    // ends with 1.
    try {
        if (command == u"create")
            code = create(args);
        else if (command == u"query")
            code = query(args);
        else if (command == u"serve")
            code = serve(args);
        else if (command == u"start" || command == u"stop" || command == u"status" ||
                 command == u"list" || command == u"drop")
            code = instanceCommand(command, args);
        else
            code = usage(QStringLiteral("unknown command '%1'").arg(command));
    } catch (const dbs::SqlError& e) {
        out().flush();
        report(e);
        code = ExitFailed;
    }
    // The static stdout stream buffers, so anything still held is written out before the process
    // exits.
    out().flush();
    return code;
}
