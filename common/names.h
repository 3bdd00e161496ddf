#pragma once
// Fixed names both programs share: the server, the service login, the databases and the
// shipped backup files.
#include <QString>

namespace names {

inline const QString DefaultServer = QStringLiteral("(local)\\Lumeda");
inline const QString ServiceLogin = QStringLiteral("Virel");
inline const QString ServicePassword = QStringLiteral("t36ZN+dL48rsxwq2bV:");
inline const QString AdminDatabase = QStringLiteral("AdmVirel");
inline const QString DemoDatabase = QStringLiteral("Test_2003");

// Backup files shipped in the program folder, without extension.
inline const QString AdminBackup = QStringLiteral("AdmVirel");
inline const QString DemoBackup = QStringLiteral("Demo");
inline const QString PrototypeBackup = QStringLiteral("prototip");

// The installer's (and the console's start-up) server administrator.
inline const QString SetupLogin = QStringLiteral("sa");
inline const QString SetupPassword = QStringLiteral("pelmarind");

// The demonstration administrator held by the shipped Admin row and shown by provisioning.
inline const QString DemoUser = QStringLiteral("a");
inline const QString DemoPassword = QStringLiteral("b");

// The connection string of the administration connection; the server name follows it.
inline const QString AdminConnectionString =
    QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=Virel;Password "
                   "=t36ZN+dL48rsxwq2bV:;Initial Catalog=AdmVirel;Data Source= ");

} // namespace names
