/*
 * Creates a throwaway server instance under a temporary root by pointing DBINSTANCE_ROOT at it for
 * the whole process, and restores the earlier value on destruction. When the driver chosen for
 * "(local)" is ODBC, it also starts a network listener in this process and records the listener's
 * port in the instance's catalog. Every query opens a fresh session as the setup login through
 * connectSa, and run turns server errors into std::runtime_error. provision is called after
 * construction: it gives the service login its roles, writes the login mode and restores two
 * shipped backups with their files moved into the root.
 */
#include "tests/support/tempinstance.h"

#include "common/clientpath.h"
#include "common/names.h"
#include "server/catalog.h"
#include "server/instances.h"
#include "server/session.h"
#include "server/tds/listener.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <stdexcept>

namespace {

// Used both to create the instance and to reach it, as "(local)\\" plus this name, and to find its
// folder.
const QString InstanceName = QStringLiteral("Lumeda");

std::unique_ptr<dbs::Session> connectSa(const QString& database) {
    dbs::ConnectOptions options;
    options.server = QStringLiteral("(local)\\") + InstanceName;
    options.login = names::SetupLogin;
    options.password = names::SetupPassword;
    options.database = database;
    return dbs::Session::connect(options);
}

// Each call opens its own session and drops it on return, so no connection outlives one statement.
// A server error becomes "number: message (in: statement)", so a failing test shows the statement
// that failed.
dbs::Outcome run(const QString& sql, const QString& database) {
    try {
        return connectSa(database)->execute(sql);
    } catch (const dbs::SqlError& e) {
        throw std::runtime_error(
            QStringLiteral("%1: %2 (in: %3)").arg(e.number()).arg(e.message(), sql).toStdString());
    }
}

// Doubles every quote and adds the N prefix: O'Neil becomes N'O''Neil'.
QString quoteString(const QString& value) {
    QString s = value;
    s.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral("N'") + s + u'\'';
}

// Doubles every closing bracket: a]b becomes [a]]b].
QString quoteName(const QString& name) {
    QString s = name;
    s.replace(u']', QStringLiteral("]]"));
    return u'[' + s + u']';
}

} // namespace

TempInstance::TempInstance() {
    // Both are saved because qEnvironmentVariable reads an unset variable and an empty one alike,
    // and the destructor must tell them apart.
    hadRoot_ = qEnvironmentVariableIsSet("DBINSTANCE_ROOT");
    previousRoot_ = qEnvironmentVariable("DBINSTANCE_ROOT");
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // Set before create, so the instance is made under the temporary root rather than any existing
    // one.
    qputenv("DBINSTANCE_ROOT", QFile::encodeName(dir_.path()));
    dbs::instances::create(InstanceName, names::SetupPassword, dbs::instances::Mixed);
    if (client::chooseDriver(QStringLiteral("(local)"), client::setting()) ==
        client::Driver::Odbc) {
        tds::ListenerOptions options;
        options.instance = InstanceName;
        options.failedLogonDelayMs = 0; // sign-in tests try wrong passwords on purpose
        options.failedLogonDelayMaxMs = 0;
        listener_ = std::make_unique<tds::Listener>(options);
        QString error;
        if (!listener_->start(&error))
            throw std::runtime_error("cannot listen: " + error.toStdString());
        // Clients find the port where they find a started instance's: in its catalog.
        dbs::Catalog(dbs::instances::find(InstanceName)->folder).setPort(listener_->port());
    }
}

void TempInstance::waitForClients() {
    // Polls at most 100 times, 50 ms apart, which is about five seconds. Without a listener it
    // returns at once.
    for (int i = 0; listener_ && listener_->sessions() > 0 && i < 100; ++i)
        QThread::msleep(50);
}

int TempInstance::port() const {
    return listener_ ? listener_->port() : 0;
}

TempInstance::~TempInstance() {
    // The body runs before dir_ is destroyed, so the listener stops before its folder is removed.
    if (listener_)
        listener_->stop();
    if (hadRoot_)
        qputenv("DBINSTANCE_ROOT", QFile::encodeName(previousRoot_));
    else
        qunsetenv("DBINSTANCE_ROOT");
}

QString TempInstance::root() const {
    return dir_.path();
}

QString TempInstance::folder(const QString& name) const {
    const QString path = QDir(dir_.path()).filePath(name);
    // Called on every use. mkpath succeeds when the folder already exists, so repeated calls
    // return the same path.
    QDir().mkpath(path);
    return path;
}

QString TempInstance::programFolder() {
    // The environment variable wins over the build-time PROGRAM_DIR. With neither of them set, the
    // result is empty.
    const QString env = qEnvironmentVariable("PROGRAM_DIR");
    if (!env.isEmpty())
        return env;
#ifdef PROGRAM_DIR
    return QStringLiteral(PROGRAM_DIR);
#else
    return QString();
#endif
}

void TempInstance::provision() {
    const auto session = connectSa(QStringLiteral("master"));
    const QString login = quoteString(names::ServiceLogin);
    QStringList statements = {QStringLiteral("exec sp_addlogin %1, %2, 'master'")
                                  .arg(login, quoteString(names::ServicePassword))};
    for (const char* role : {"sysadmin", "securityadmin", "serveradmin", "setupadmin",
                             "processadmin", "diskadmin", "dbcreator", "bulkadmin"})
        statements << QStringLiteral("exec sp_addsrvrolemember %1, %2")
                          .arg(login, QString::fromLatin1(role));
    statements << QStringLiteral("exec sp_grantdbaccess %1").arg(login)
               << QStringLiteral("exec sp_addrolemember 'db_owner', %1").arg(login);
    // Each statement runs on its own, so an "already exists" failure does not skip the ones after
    // it. Only the three listed error numbers are tolerated; any other error is rethrown.
    for (const QString& statement : statements) {
        try {
            session->execute(statement);
        } catch (const dbs::SqlError& e) {
            // Already there from an earlier call: what provisioning relies on holds.
            if (e.number() != 15025 && e.number() != 15023 && e.number() != 15063)
                throw std::runtime_error(e.what());
        }
    }
    exec(QStringLiteral("xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
                        "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', "
                        "REG_DWORD, 2"));
    restoreShipped(names::AdminBackup, names::AdminDatabase);
    restoreShipped(names::DemoBackup, names::DemoDatabase);
}

void TempInstance::restoreShipped(const QString& backupName, const QString& database) {
    const QString device = QDir(programFolder()).filePath(backupName);
    if (!QFileInfo::exists(device))
        throw std::runtime_error(
            QStringLiteral("shipped backup %1 is missing").arg(device).toStdString());
    QStringList moves;
    // One MOVE for each file in the backup. Column 2 equal to "L" marks a log file. For database X
    // the files go to root/X.ldf and root/X.mdf.
    for (const QVariantList& file :
         rows(QStringLiteral("RESTORE FILELISTONLY FROM DISK = %1").arg(quoteString(device)))) {
        const bool isLog = file.value(2).toString() == u"L";
        const QString target = QDir(root()).filePath(database + (isLog ? ".ldf" : ".mdf"));
        moves << QStringLiteral("MOVE %1 TO %2")
                     .arg(quoteString(file.value(0).toString()), quoteString(target));
    }
    // REPLACE overwrites a database of the same name, so calling provision again restores afresh.
    exec(QStringLiteral("RESTORE DATABASE %1 FROM DISK = %2 WITH %3, REPLACE")
             .arg(quoteName(database), quoteString(device), moves.join(QStringLiteral(", "))));
}

void TempInstance::exec(const QString& sql, const QString& database) {
    run(sql, database);
}

QVariant TempInstance::scalar(const QString& sql, const QString& database) {
    const QList<QVariantList> r = rows(sql, database);
    // Returns the first column of the first row of the last result set, or a null QVariant when
    // there are no rows.
    return r.isEmpty() ? QVariant() : r.first().value(0);
}

QList<QVariantList> TempInstance::rows(const QString& sql, const QString& database) {
    const dbs::Outcome out = run(sql, database);
    // Only the last result set is kept. Sets produced earlier in a multi-statement batch are
    // dropped.
    return out.resultSets.isEmpty() ? QList<QVariantList>() : out.resultSets.last().rows;
}

QStringList TempInstance::databases() {
    QStringList out;
    for (const QVariantList& row : rows(QStringLiteral("SELECT name FROM master.dbo.sysdatabases")))
        out << row.value(0).toString();
    return out;
}
