#pragma once
// What a provisioning run sends and shows, shared by the console's provisioning and the
// installer: the statements that create the service login, the relocation lists of the two
// restores (P is the short form of the program folder) and the status texts.
#include <QString>
#include <QStringList>

namespace provisioning {

// The eleven statements that create the login "Virel" with every server role and make it the
// owner of the current database, in the order they run. Each may fail harmlessly (the login or
// the membership exists already).
QStringList loginStatements();

// The backup files in the program folder P.
QString adminBackupPath(const QString& p);
QString demoBackupPath(const QString& p);

// The relocation lists of the two restores. Each logical file is named twice: first with the
// fixed target of the original installation, then with a target in `dataFolder`, the folder
// where the server keeps the files of the databases it creates (ServerManager::dataFolder):
// the later move of a logical file wins, so the live files end up there, never beside the
// programs. A "]" in the folder is doubled as the list requires.
QString adminRelocationList(const QString& dataFolder);
QString demoRelocationList(const QString& dataFolder);

// The status texts of the logon form: while the server is configured, and while the
// demonstration database is restored (with the demonstration credentials).
QString configuringServerText();
QString demoDatabaseText(const QString& user, const QString& password);
QString demoDatabaseText(); // with names::DemoUser and names::DemoPassword

// The closing advice and the report of a failed restore.
QString restartText();
inline const QString RestartTitle = QStringLiteral("Restartati Calculatorul");
QString loginErrorText(int number, const QString& description);
inline const QString LoginErrorTitle = QStringLiteral("Login Error");

} // namespace provisioning
