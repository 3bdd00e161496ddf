#pragma once
// Saving a company's database to a backup file the administrator chooses, and restoring it
// from one.
#include "common/filechooser.h"
#include "console/shell/appcontext.h"
#include <QString>

namespace companies {

inline const QString BackupTitle = QStringLiteral("Salvare Societate");
inline const QString RestoreTitle = QStringLiteral("Restaurare Societate");
inline const QString RestoreQuestion =
    QStringLiteral("Sunteti sigur ca vreti sa restaurati baza de date ?");
inline const QString BackupDone = QStringLiteral("Operatiune executata cu succes!!");
inline const QString BackupDoneTitle = QStringLiteral("Ok");

// The file dialogs: "*.bak", suffix "bak", starting in startFolder; the save dialog asks
// before overwriting.
// The dialogs offer the file name the last dialog returned, unless a backup cleared it.
files::FileRequest saveRequest(const QString& startFolder, const QString& fileName = {});
files::FileRequest openRequest(const QString& startFolder, const QString& fileName = {});

// Full backup of the database into file, replacing what the file held only when the backup
// succeeded: the server writes a scratch file beside it (created empty and removed again
// first, so an unwritable place is reported before the server works), which is then renamed
// over the file. Throws srv::ServerError at the first failing step.
void backupCompany(const AppContext& ctx, const QString& database, const QString& file);
// The scratch file of a backup into file: a hidden, unique name in the same folder.
QString backupScratchPath(const QString& file);
// Restore of the database from file, without relocation or replacement: the server refuses a
// backup of another database. Throws srv::ServerError.
void restoreCompany(const AppContext& ctx, const QString& database, const QString& file);

} // namespace companies
