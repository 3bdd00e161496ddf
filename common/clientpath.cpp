/*
 * Decides how a client reaches a database server and builds the matching QSqlDatabase connection:
 * either through the embedded server's in-process Qt driver, or over TCP through Qt's ODBC driver
 * with FreeTDS's ODBC driver. addressOf splits a server name into host, instance and port, and
 * isLocal judges locality from that host. The route comes from an environment variable, then a
 * settings file, and otherwise from locality. For ODBC, the driver entry is found or registered
 * once per process, and a local instance's port is read from its catalog. errorOf turns a
 * QSqlError from either route into one ServerError, with a code and one message per line.
 */
#include "common/clientpath.h"
#include "server/catalog.h"
#include "server/instances.h"
#include "server/qtdriver.h"
#include "server/qtdriver_p.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace client {

namespace {

// Code given to errors raised on the client side, and to driver errors that carry no usable
// number.
constexpr int ClientError = 0;

// Name of the driver entry the programs register for themselves.
const QString OwnDriverEntry = u"ZaverudFreeTDS"_s;

// An ODBC value between braces, a closing brace doubled.
QString braced(QString value) {
    // Wraps a value in braces with each closing brace doubled, so a}b becomes {a}}b} and a ;
    // inside it cannot end the field.
    return u'{' + value.replace(u"}"_s, u"}}"_s) + u'}';
}

} // namespace

Logon parseConnectionString(const QString& text) {
    // The embedded server's driver reads connection strings the same way.
    const dbs::qt::ConnectionSettings settings = dbs::qt::parseConnectionString(text);
    return Logon{settings.server, settings.login, settings.password, settings.trusted,
                 settings.database};
}

// Splits a server name. The text after the last comma is the port; it is kept only if it is a
// number from 1 to 65535, but it is removed either way. The text after the first backslash is the
// instance. So host\Inst,1433 gives host, Inst and 1433. An empty host, . or (local) becomes
// 127.0.0.1.
Address addressOf(const QString& server) {
    Address address;
    QString rest = server.trimmed();
    const qsizetype comma = rest.lastIndexOf(u',');
    if (comma >= 0) {
        bool ok = false;
        const int port = rest.mid(comma + 1).trimmed().toInt(&ok);
        if (ok && port > 0 && port < 65536)
            address.port = port;
        rest = rest.left(comma).trimmed();
    }
    const qsizetype slash = rest.indexOf(u'\\');
    if (slash >= 0) {
        address.instance = rest.mid(slash + 1).trimmed();
        rest = rest.left(slash).trimmed();
    }
    if (rest.isEmpty() || rest == u"." || rest.compare(u"(local)"_s, Qt::CaseInsensitive) == 0)
        rest = u"127.0.0.1"_s;
    address.host = rest;
    return address;
}

// The host counts as local only if it is one of the loopback names or equals this machine's host
// name, compared without case; any other name or address counts as remote.
bool isLocal(const QString& server) {
    const QString host = addressOf(server).host;
    static const QStringList local = {u"127.0.0.1"_s, u"localhost"_s, u"::1"_s, u"[::1]"_s};
    for (const QString& name : local) {
        if (host.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

QString settingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/Zaverud/client.conf"_s;
}

// The environment variable wins over the settings file. With neither, the result is empty, and
// chooseDriver decides by where the server is.
QString setting() {
    const QString fromEnvironment = qEnvironmentVariable("ZAVERUD_CLIENT").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (!QFile::exists(settingsFile()))
        return {};
    QSettings file(settingsFile(), QSettings::IniFormat);
    return file.value(u"client"_s).toString().trimmed();
}

// Only odbc and inprocess, in any letter case, force a route; any other setting, empty included,
// falls back to the server's locality.
Driver chooseDriver(const QString& server, const QString& setting) {
    if (setting.compare(u"odbc"_s, Qt::CaseInsensitive) == 0)
        return Driver::Odbc;
    if (setting.compare(u"inprocess"_s, Qt::CaseInsensitive) == 0)
        return Driver::InProcess;
    return isLocal(server) ? Driver::InProcess : Driver::Odbc;
}

// A nonzero port argument wins over a port in the server name. With a port, SERVER is the host
// alone and PORT is added; without one, the instance is appended to SERVER as host\Inst.
QString odbcConnectionString(const Logon& logon, const QString& odbcDriver, int port) {
    const Address address = addressOf(logon.server);
    if (port == 0)
        port = address.port;
    QString server = address.host;
    if (port == 0 && !address.instance.isEmpty())
        server += u'\\' + address.instance;
    QStringList parts = {u"DRIVER="_s + braced(odbcDriver), u"SERVER="_s + braced(server)};
    if (port != 0)
        parts << u"PORT="_s + QString::number(port);
    parts << u"UID="_s + braced(logon.login) << u"PWD="_s + braced(logon.password);
    if (!logon.database.isEmpty())
        parts << u"DATABASE="_s + braced(logon.database);
    parts << u"TDS_Version=7.4"_s << u"ClientCharset=UTF-8"_s;
    return parts.join(u';');
}

// Returns 0, meaning no port, for a remote server or for an instance that cannot be resolved.
int localPort(const QString& server) {
    if (!isLocal(server))
        return 0;
    // A stopped instance's port too: the refused connection says at once that it is not
    // there, where a lookup by instance name would wait for an answer that never comes.
    const auto info = dbs::instances::resolve(server);
    return info ? dbs::Catalog(info->folder).port() : 0;
}

// Computed once per process and kept in a static. A FreeTDS entry in the system's odbcinst.ini is
// checked before the programs' own entry. With neither, it searches the known library folders and
// writes an odbcinst.ini with its own entry. An empty result, when no library is found, stays for
// the life of the process.
QString odbcDriver() {
    static const QString driver = [] {
        // The system's entry, when the driver package registered one.
        const QString systemFolder = qEnvironmentVariable("ODBCSYSINI", u"/etc"_s);
        QFile registered(systemFolder + u"/odbcinst.ini"_s);
        if (registered.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(registered.readAll());
            if (text.contains(u"[FreeTDS]"_s, Qt::CaseInsensitive))
                return u"FreeTDS"_s;
            if (text.contains(u'[' + OwnDriverEntry + u']'))
                return OwnDriverEntry;
        }
        // Otherwise register the library for ourselves.
        QString library;
        for (const QString& pattern :
             {u"/usr/lib/*/odbc"_s, u"/usr/lib/odbc"_s, u"/usr/local/lib/odbc"_s}) {
            const qsizetype star = pattern.indexOf(u'*');
            QStringList folders;
            if (star < 0) {
                folders << pattern;
            } else {
                const QDir parent(pattern.left(star - 1));
                for (const QString& sub : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    folders << parent.filePath(sub) + pattern.mid(star + 1);
            }
            for (const QString& folder : folders) {
                if (QFile::exists(folder + u"/libtdsodbc.so"_s)) {
                    library = folder + u"/libtdsodbc.so"_s;
                    break;
                }
            }
            if (!library.isEmpty())
                break;
        }
        if (library.isEmpty())
            return QString();
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            u"/Zaverud/odbc"_s;
        QDir().mkpath(folder);
        QSaveFile ini(folder + u"/odbcinst.ini"_s);
        if (ini.open(QIODevice::WriteOnly)) {
            ini.write(u"[%1]\nDescription=TDS driver\nDriver=%2\n"_s.arg(OwnDriverEntry, library)
                          .toUtf8());
            ini.commit();
        }
        // Set after the file is written, so that later ODBC loads in this process and its children
        // read the programs' own odbcinst.ini.
        qputenv("ODBCSYSINI", QFile::encodeName(folder));
        return OwnDriverEntry;
    }();
    return driver;
}

namespace {

QSqlDatabase addInProcess(const QString& name) {
    dbs::qt::registerDriver();
    return QSqlDatabase::addDatabase(QString::fromLatin1(dbs::qt::DriverName), name);
}

// Refuses a trusted logon, a missing FreeTDS library and a missing QODBC plugin, each with its own
// message, before registering the connection. The port comes from the local instance's catalog
// when there is one.
QSqlDatabase addOdbc(const QString& name, const Logon& logon) {
    if (logon.trusted)
        throw srv::ServerError(ClientError,
                               u"A trusted logon needs a domain account; over the network, log on "
                               "to %1 with a server login and its password."_s.arg(logon.server));
    const QString driver = odbcDriver();
    if (driver.isEmpty())
        throw srv::ServerError(ClientError,
                               u"The FreeTDS ODBC driver (libtdsodbc.so) is not installed."_s);
    if (!QSqlDatabase::isDriverAvailable(u"QODBC"_s))
        throw srv::ServerError(ClientError, u"Qt's ODBC driver (QODBC) is not installed."_s);
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QODBC"_s, name);
    db.setDatabaseName(odbcConnectionString(logon, driver, localPort(logon.server)));
    return db;
}

} // namespace

namespace {

// A trusted logon to this machine's instance stays on this machine: the in-process driver
// carries it whatever the setting. Only over the network is it refused.
bool overOdbc(const Logon& logon) {
    // A trusted logon to a remote server still takes the ODBC route, where addOdbc refuses it with
    // its message.
    if (logon.trusted && isLocal(logon.server))
        return false;
    return chooseDriver(logon.server, setting()) == Driver::Odbc;
}

} // namespace

QSqlDatabase addDatabase(const QString& name, const Logon& logon) {
    if (overOdbc(logon))
        return addOdbc(name, logon);
    QSqlDatabase db = addInProcess(name);
    // Server, login and password are handed over one by one, so that no character of a
    // password can change the meaning of a connection string.
    db.setHostName(logon.server);
    // Only the database and the trusted flag go into this string: a trusted logon with database db
    // gives Initial Catalog=db;Integrated Security=SSPI.
    QString text;
    if (!logon.database.isEmpty())
        text = u"Initial Catalog="_s + logon.database;
    if (logon.trusted) {
        text += (text.isEmpty() ? u""_s : u";"_s) + u"Integrated Security=SSPI"_s;
    } else {
        db.setUserName(logon.login);
        db.setPassword(logon.password);
    }
    db.setDatabaseName(text);
    return db;
}

QSqlDatabase addDatabase(const QString& name, const QString& connectionString) {
    // Parsed only to choose the route. The ODBC route rebuilds its string from the parsed fields;
    // the in-process route keeps the text as given.
    const Logon logon = parseConnectionString(connectionString);
    if (overOdbc(logon))
        return addOdbc(name, logon);
    // The embedded server's driver reads the connection string as written.
    QSqlDatabase db = addInProcess(name);
    db.setDatabaseName(connectionString);
    return db;
}

// An empty result means the operation may go on; for a remote server, the returned message names
// that server.
QString serverPathRefusal(const QString& server) {
    if (isLocal(server))
        return QString();
    return u"Serverul %1 este pe alt calculator: fisierele si folderele lui sunt pe discul "
           "serverului, iar ferestrele de alegere arata discul acestui calculator. Faceti "
           "operatia pe calculatorul serverului."_s.arg(server);
}

srv::ServerError errorOf(const QSqlError& error) {
    static const QRegularExpression digits(u"-?\\d+"_s);
    // The first signed integer in the native code is taken as the number; with none, or with -1,
    // the error gets the client code 0.
    const QRegularExpressionMatch number = digits.match(error.nativeErrorCode());
    bool ok = false;
    const int code = number.hasMatch() ? number.captured().toInt(&ok) : 0;
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    // "[FreeTDS][SQL Server]First message [FreeTDS][SQL Server]Second" -> one message a line.
    static const QRegularExpression prefix(u"\\s*(\\[[^\\]\\[]*\\])+\\s*"_s);
    if (text.startsWith(u'[')) {
        QStringList messages;
        // Splitting on runs of bracketed prefixes gives one part per message, with the empty part
        // before the first prefix skipped. If the first of two or more parts is the driver's
        // connect line, only the parts after it are kept.
        for (const QString& part : text.split(prefix, Qt::SkipEmptyParts))
            messages << part.trimmed();
        // The driver's own line before the server's reason for refusing a logon.
        if (messages.size() > 1 && messages.first() == u"Unable to connect to data source"_s)
            messages.removeFirst();
        text = messages.join(u'\n');
    }
    // The driver's own number for a server it cannot reach: said as the in-process driver says it.
    constexpr int Unreachable = 20009, DoesNotExist = 17;
    // Only the driver's unreachable number is rewritten; any other number passes through
    // unchanged.
    if (ok && code == Unreachable)
        return srv::ServerError(DoesNotExist, u"SQL Server does not exist or access denied."_s);
    return srv::ServerError(ok && code != -1 ? code : ClientError, text);
}

} // namespace client
