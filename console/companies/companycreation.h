#pragma once
// A new company: its database restored from the shipped prototype under the name
// company_year, its files in the configured folders, the year written into it, and the
// company registered in the administration database.
#include "console/shell/appcontext.h"
#include <QString>

namespace companies {

struct NewCompany {
    QString name;   // without surrounding blanks
    int year = 0;   // 1999 to 2100
    QString method; // "FIFO", "LIFO" or "CUMP"
    QString dataFolder;
    QString logFolder;
    QString database() const; // name_year
};

// Messages of the creation.
inline const QString RootFolderRefused =
    QStringLiteral("Directorul radacina nu este o setare corecta pentru baza de date ");
inline const QString RootFolderTitle = QStringLiteral("Date Incorecte");
inline const QString ExistsRefused =
    QStringLiteral("Aceasta societate deja exista!! \r\nRedenumiti societatea ");
inline const QString ExistsTitle = QStringLiteral("Baza Existenta");
inline const QString CreationTitle = QStringLiteral("Creere Societate");

// Statements (values between quotes have their quotes doubled).
QString registerStatement(const QString& name, int year, const QString& method);
QString yearStatement(const QString& database, int year);

enum class Creation { Created, Exists };

// Connects to the management server, refuses an existing database of that name (no letter
// case), restores the shipped prototype (read where it lies) with its files relocated,
// registers the company and writes the year into the new database. A failure after the
// restore takes the registration out and drops the new database again, so a failed creation
// leaves nothing behind that would block the next attempt. Throws srv::ServerError.
Creation createFromPrototype(const AppContext& ctx, const NewCompany& company);

} // namespace companies
