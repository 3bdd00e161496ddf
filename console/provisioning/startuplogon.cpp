/*
 * Holds the logon decisions that need neither a window nor a server: a case-insensitive search of
 * the server's database names, the arguments to send, and the fixed notice text.
 */
#include "console/provisioning/startuplogon.h"
#include "common/names.h"

namespace logon {

bool adminDatabasePresent(const QStringList& databaseNames) {
    for (const QString& name : databaseNames) {
        // Only an exact match counts; a name that merely contains the administration database's
        // name does not.
        if (name.compare(names::AdminDatabase, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

ConnectArgs connectArgs(bool ntAuthentication, const QString& server, const QString& login,
                        const QString& password) {
    if (ntAuthentication)
        return ConnectArgs{true, server, QString(), QString()};
    return ConnectArgs{false, server, login, password};
}

QString notice() {
    const QString quote = QStringLiteral("\"");
    return QStringLiteral(
               "ATENTIE! Pentru rularea corecta a programului verificati daca iconita SQL Server "
               "din bara de jos a WINDOWS-ului are o sageata verde. Daca in schimb apare un "
               "patrat rosu atunci apasati dublu-click pe iconita SQL SERVER apasati  butonul ") +
           quote + QStringLiteral("Start/Continue") + quote +
           QStringLiteral(" apoi bifati casuta ") + quote +
           QStringLiteral("Auto-Start service when OS starts") + quote;
}

} // namespace logon
