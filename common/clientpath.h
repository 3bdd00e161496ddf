#pragma once
// How the programs reach a server. Two paths take the same connection texts:
// - in-process: the embedded server's own QtSql driver, for an instance on this machine;
// - ODBC: Qt's ODBC driver with the FreeTDS ODBC driver, for any server that speaks TDS (another
//   machine, or this machine's listener when the setting asks for it).
// The setting is the environment variable ZAVERUD_CLIENT, else the line "client=" of the settings
// file client.conf in the user's configuration folder (Zaverud/client.conf): "odbc" or
// "inprocess". Without it, a server on another machine goes over ODBC and this machine's over
// the in-process driver.
#include "common/servermanager.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace client {

// What a connection string names: server, login, password or trusted logon, database.
struct Logon {
    QString server; // "MACHINE\INSTANCE", "MACHINE", "host,port", "(local)\Lumeda"
    QString login;
    QString password;
    bool trusted = false;
    QString database; // "" for the login's default
};

// The parts of an ADO-style connection string ("Provider=...;User ID=Virel;Password =...;
// Initial Catalog=AdmVirel;Data Source= (local)\Lumeda"): keys without letter case and trimmed,
// values trimmed; "Integrated Security=SSPI" or "Trusted_Connection=yes" for a trusted logon.
Logon parseConnectionString(const QString& text);

enum class Driver { InProcess, Odbc };

// Whether a server name names this machine ("(local)", ".", "localhost", "127.0.0.1", "::1",
// this host's name), with or without an instance name or port.
bool isLocal(const QString& server);

// The setting's value as given ("" when neither the environment nor the file sets it).
QString setting();
// The settings file read by setting().
QString settingsFile();

// The path for a server: "odbc" or "inprocess" in setting win; otherwise another machine goes
// over ODBC and this machine over the in-process driver. Any other setting is ignored.
Driver chooseDriver(const QString& server, const QString& setting);

// Host, instance and port of a server name: "host\instance", "host,port", "host\instance,port".
// "(local)" and "." become 127.0.0.1. port is 0 when the name gives none.
struct Address {
    QString host;
    QString instance;
    int port = 0;
};
Address addressOf(const QString& server);

// The ODBC connection string for logon through the given ODBC driver (a registered driver name
// or a library path). port 0 leaves the instance to be resolved by name. Every value is braced,
// so no character of a password can change the string's meaning. A trusted logon cannot be
// carried over TDS without a domain: callers refuse it first (see addDatabase).
QString odbcConnectionString(const Logon& logon, const QString& odbcDriver, int port);

// The port of a running local instance's listener, 0 when not known.
int localPort(const QString& server);

// The FreeTDS ODBC driver to name in a connection string: the system's registered entry when
// there is one, else the library itself, registered for this process in an odbcinst.ini of our
// own (ODBCSYSINI points to it). Empty when the driver is not installed.
QString odbcDriver();

// Adds the QtSql connection `name` for logon on the path chooseDriver picks (not opened); a
// trusted logon to this machine's instance always takes the in-process driver.
// Throws srv::ServerError when the path cannot carry the logon (a trusted logon over ODBC) or its
// driver is missing.
QSqlDatabase addDatabase(const QString& name, const Logon& logon);
// The same, for a connection string as parseConnectionString reads it.
QSqlDatabase addDatabase(const QString& name, const QString& connectionString);

// Files named for the server (backup files, restore sources, storage folders) are paths on the
// server's machine, while the file dialogs and folder lists browse this machine's disk: they
// are the same disk only when the server is local. The message refusing such a choice for
// `server`, or "" when the server is local and the local dialogs may be used.
QString serverPathRefusal(const QString& server);

// The error number and text of a failure as the server sent them, whichever driver carried it:
// the in-process driver passes them as they are; over ODBC the driver's "[vendor][component]"
// prefixes are dropped and the messages of one failure are joined by new lines; a server the
// driver cannot reach is error 17, as in-process.
srv::ServerError errorOf(const QSqlError& error);

} // namespace client
