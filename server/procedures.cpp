// The security procedures the server carries itself (sp_addlogin, sp_addsrvrolemember, ...).
// Stored procedures of a database are run by the executor (server/sql/executor.cpp).
#include "server/messages.h"
#include "server/sessionimpl.h"
#include "server/sqlitex.h"

#include <QDateTime>
#include <sqlite3.h>

namespace dbs {
namespace {

// sp_addrolemember checks against this list without regard to case and stores the role in lower
// case.
const QStringList& databaseRoles() {
    static const QStringList roles = {
        QStringLiteral("db_owner"),          QStringLiteral("db_accessadmin"),
        QStringLiteral("db_securityadmin"),  QStringLiteral("db_ddladmin"),
        QStringLiteral("db_backupoperator"), QStringLiteral("db_datareader"),
        QStringLiteral("db_datawriter"),     QStringLiteral("db_denydatareader"),
        QStringLiteral("db_denydatawriter")};
    return roles;
}

// The arguments of a call laid out by the procedure's parameter names.
QVariantList arrange(const tsql::ExecCall& call, const QStringList& names) {
    // Parameters without an argument, and those given as DEFAULT, stay null QVariants. Every
    // argument advances position, named or not, so a positional argument goes to the slot of its
    // place in the call. A name is matched without regard to case, and an unknown name raises
    // 8145, for example "@x is not a parameter for procedure sp_addlogin." More positional
    // arguments than parameters raise 8144.
    QVariantList values(names.size());
    qsizetype position = 0;
    for (const tsql::ExecArg& arg : call.args) {
        qsizetype index = position++;
        if (!arg.name.isEmpty()) {
            index = -1;
            for (qsizetype k = 0; k < names.size(); ++k) {
                if (names[k].compare(arg.name, Qt::CaseInsensitive) == 0)
                    index = k;
            }
            if (index < 0)
                throw error(8145, {u'@' + arg.name, call.procedure});
        }
        if (index >= names.size())
            throw error(8144, {call.procedure});
        if (!arg.isDefault)
            values[index] = arg.value;
    }
    return values;
}

// A null value gives an empty string. Surrounding whitespace is removed, so a name made only of
// spaces also comes out empty and fails the callers' emptiness checks.
QString text(const QVariant& v) {
    return v.isNull() ? QString() : v.toString().trimmed();
}

} // namespace

// Returns false when the name is none of the procedures handled here, so the caller can run it
// some other way. Errors come out as thrown SqlError values. In each branch, errors in the
// arguments from arrange() come before the permission check, except in xp_instance_regwrite, which
// checks the role first.
bool SessionImpl::runBuiltin(const tsql::ExecCall& call) {
    const QString& name = call.procedure;
    auto is = [&](const char* n) {
        return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    if (is("sp_addlogin")) {
        const QVariantList a =
            arrange(call, {QStringLiteral("loginame"), QStringLiteral("passwd"),
                           QStringLiteral("defdb"), QStringLiteral("deflanguage"),
                           QStringLiteral("sid"), QStringLiteral("encryptopt")});
        const QString loginName = text(a[0]);
        if (!hasRole(QStringLiteral("securityadmin")))
            throw error(15247);
        // An empty name, or one containing a backslash, is rejected with 15007.
        if (loginName.isEmpty() || loginName.contains(u'\\'))
            throw error(15007, {loginName});
        // An empty or missing default database means master.
        const QString defdb = text(a[2]).isEmpty() ? QStringLiteral("master") : text(a[2]);
        // The duplicate check, the lookup of the default database and the insert all run inside
        // the one write() callback. The stored database name is db->name, the catalog's spelling,
        // not the caller's. The password is taken untrimmed, and null stays a null QString.
        catalog->write([&] {
            if (catalog->login(loginName))
                throw error(15025, {loginName});
            const auto db = catalog->database(defdb);
            if (!db)
                throw error(15010, {defdb});
            catalog->addLogin(loginName, a[1].isNull() ? QString() : a[1].toString(), db->name);
        });
        return true;
    }
    if (is("sp_addsrvrolemember")) {
        const QVariantList a =
            arrange(call, {QStringLiteral("loginame"), QStringLiteral("rolename")});
        const QString loginName = text(a[0]);
        const QString role = text(a[1]);
        const QStringList& roles = Catalog::serverRoles();
        // The role is matched without regard to case. *known, the spelling from
        // Catalog::serverRoles(), is what is checked and stored.
        const auto known = std::find_if(roles.begin(), roles.end(), [&](const QString& r) {
            return r.compare(role, Qt::CaseInsensitive) == 0;
        });
        if (known == roles.end())
            throw error(15412, {role});
        // Members of a role may add others to it; sysadmin may add to any.
        if (!hasRole(*known))
            throw error(15247);
        catalog->write([&] {
            const auto l = catalog->login(loginName);
            if (!l)
                throw error(15007, {loginName});
            catalog->addServerRole(l->name, *known);
        });
        return true;
    }
    if (is("sp_grantdbaccess")) {
        const QVariantList a =
            arrange(call, {QStringLiteral("loginame"), QStringLiteral("name_in_db")});
        const QString loginName = text(a[0]);
        // With no name in the database given, the user gets the login's own name.
        const QString user = text(a[1]).isEmpty() ? loginName : text(a[1]);
        // This works on the "main" database of this session's connection, and the system tables
        // are created there if needed before sys_users is queried.
        if (!isDbOwner(QStringLiteral("main")))
            throw error(15247);
        const auto l = catalog->login(loginName);
        if (!l)
            throw error(15007, {loginName});
        ensureSystemTables(db, QStringLiteral("main"));
        // A user name already taken in this database raises 15023. A login already mapped to any
        // user raises 15063. The row stores l->name, the catalog's spelling of the login.
        if (sqlx::scalar(db, QStringLiteral("SELECT count(*) FROM sys_users WHERE name = ?"),
                         {user})
                .toInt() > 0)
            throw error(15023, {user});
        if (sqlx::scalar(db, QStringLiteral("SELECT count(*) FROM sys_users WHERE login = ?"),
                         {l->name})
                .toInt() > 0)
            throw error(15063);
        sqlx::exec(db, QStringLiteral("INSERT INTO sys_users (name, login) VALUES (?, ?)"),
                   {user, l->name});
        return true;
    }
    if (is("sp_addrolemember")) {
        const QVariantList a =
            arrange(call, {QStringLiteral("rolename"), QStringLiteral("membername")});
        const QString role = text(a[0]);
        const QString member = text(a[1]);
        // Unknown database roles are rejected before permissions are checked.
        if (!databaseRoles().contains(role, Qt::CaseInsensitive))
            throw error(15014, {role});
        if (!isDbOwner(QStringLiteral("main")))
            throw error(15247);
        ensureSystemTables(db, QStringLiteral("main"));
        // The member must already be a user in sys_users, for example through sp_grantdbaccess.
        if (sqlx::scalar(db, QStringLiteral("SELECT count(*) FROM sys_users WHERE name = ?"),
                         {member})
                .toInt() == 0)
            throw error(15410, {member});
        // OR IGNORE skips a row that breaks a constraint of sys_rolemembers instead of raising an
        // error.
        sqlx::exec(db, QStringLiteral("INSERT OR IGNORE INTO sys_rolemembers VALUES (?, ?)"),
                   {role.toLower(), member});
        return true;
    }
    if (is("xp_instance_regwrite")) {
        if (!hasRole(QStringLiteral("serveradmin")))
            throw error(229, {name});
        const QVariantList a = arrange(call, {QStringLiteral("rootkey"), QStringLiteral("key"),
                                              QStringLiteral("value_name"), QStringLiteral("type"),
                                              QStringLiteral("value")});
        // All four strings are trimmed and compared without regard to case. Any other key or value
        // is refused.
        const bool loginMode =
            text(a[0]).compare(u"HKEY_LOCAL_MACHINE", Qt::CaseInsensitive) == 0 &&
            text(a[1]).compare(u"Software\\Microsoft\\MSSQLServer\\MSSQLServer",
                               Qt::CaseInsensitive) == 0 &&
            text(a[2]).compare(u"LoginMode", Qt::CaseInsensitive) == 0 &&
            text(a[3]).compare(u"REG_DWORD", Qt::CaseInsensitive) == 0;
        if (!loginMode)
            throw error(50000, {QStringLiteral("xp_instance_regwrite: only the LoginMode value of "
                                               "the server's key can be written.")});
        bool ok = false;
        // A null or non-numeric value fails toInt, and so does any number other than the two
        // instances:: modes.
        const int mode = a[4].toString().toInt(&ok);
        if (!ok || (mode != instances::TrustedOnly && mode != instances::Mixed))
            throw error(50000, {QStringLiteral("xp_instance_regwrite: LoginMode must be 1 or 2.")});
        // Only the mode number is stored, through the catalog's write callback.
        catalog->write([&] { catalog->setLoginMode(mode); });
        return true;
    }
    return false;
}

} // namespace dbs
