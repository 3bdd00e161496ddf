#pragma once
// The decisions of the start-up logon, free of any window or server: whether the server
// already holds the administration database, and which arguments the logon sends.
#include <QString>
#include <QStringList>

namespace logon {

// True when one of the server's database names is the administration database, compared
// without regard to letter case as the server compares database names.
bool adminDatabasePresent(const QStringList& databaseNames);

struct ConnectArgs {
    bool trusted = false; // the caller's own account: neither login nor password is sent
    QString server;
    QString login;
    QString password;
    bool operator==(const ConnectArgs&) const = default;
};
ConnectArgs connectArgs(bool ntAuthentication, const QString& server, const QString& login,
                        const QString& password);

// The notice the logon form shows until provisioning writes its status over it.
QString notice();

// Progress of provisioning on a bar from 1 to 210.
inline constexpr int BarMinimum = 1;
inline constexpr int BarMaximum = 210;
inline constexpr int AfterLogin = 50;
inline constexpr int AfterAdminRestore = 150;
inline constexpr int AfterDemoRestore = 209;

} // namespace logon
