/*
 * Helpers the company operations share: connecting the server manager with the service login,
 * resolving the program folder and the temporary file paths, turning a failed query into a thrown
 * error, copying or removing files, and switching the current database of the administration
 * connection. The database helpers go through admin::execute, so they act on the one
 * administration connection. backToAdminDatabase is meant for catch blocks and swallows its own
 * failure, so the first error is the one reported.
 */
#include "console/companies/companyserver.h"
#include "common/clientpath.h"
#include "common/names.h"
#include "common/platformpaths.h"
#include "console/shell/adminconnection.h"
#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace companies {

void connectManagement(const AppContext& ctx, srv::ServerManager& manager) {
    manager.connect(ctx.managementServer, names::ServiceLogin, names::ServicePassword);
}

QString programFolder(const AppContext& ctx) {
    // An empty configured folder falls back to the directory of the running executable.
    return ctx.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ctx.programFolder;
}

QString prototypeCopyPath(const AppContext& ctx) {
    return platform::prototypeCopyPath(ctx.tempFolder);
}

QString archivePath(const AppContext& ctx) {
    return platform::archivePath(ctx.tempFolder);
}

void throwQueryError(const QSqlQuery& query) {
    throw client::errorOf(query.lastError());
}

void copyReplacing(const QString& from, const QString& to) {
    if (!QFile::exists(from))
        throw srv::ServerError(53, QStringLiteral("Fisierul nu a fost gasit: ") + from);
    // The old copy is removed first because QFile::copy does not overwrite an existing file; a
    // failed removal is reported as 75 before any copy is tried.
    if (QFile::exists(to) && !QFile::remove(to))
        throw srv::ServerError(75, QStringLiteral("Fisierul nu poate fi inlocuit: ") + to);
    QFile source(from);
    if (!source.copy(to))
        throw srv::ServerError(75, QStringLiteral("Fisierul nu poate fi copiat: ") + to +
                                       QStringLiteral(" (") + source.errorString() +
                                       QLatin1Char(')'));
}

void removeQuietly(const QString& path) {
    QFile::remove(path);
}

void useDatabase(const QString& database) {
    admin::execute(QStringLiteral("USE ") + srv::quoteName(database));
}

void backToAdminDatabase() {
    try {
        useDatabase(names::AdminDatabase);
    } catch (const std::exception&) {
        // The caller is already reporting the failure that brought it here.
    }
}

} // namespace companies
