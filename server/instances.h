#pragma once
// Instances of the embedded server on this machine. An instance is a folder under the
// instances root holding its catalog (master) and its state.
#include "server/error.h"
#include <QList>
#include <QString>
#include <optional>

namespace dbs::instances {

inline constexpr int TrustedOnly = 1; // login mode 1: operating-system logins only
inline constexpr int Mixed = 2;       // login mode 2: server logins too

// $DBINSTANCE_ROOT when set, else ~/.local/share/dbinstance.
QString root();

struct Info {
    QString name;   // as created (letter case kept)
    QString folder; // the instance folder
    bool running = false;
    int loginMode = Mixed;
};

// Creates an instance with login "sa" (password saPassword) and the calling OS account as a
// trusted sysadmin login; the new instance is running. Throws SqlError when it exists. The
// instance folder is readable by its owner only (0700), as are the files the server creates.
void create(const QString& name, const QString& saPassword, int loginMode = Mixed);
void start(const QString& name);
void stop(const QString& name);
// Removes the instance and every database file it registered. Refused (SqlError, nothing
// removed) when this account does not own the instance folder, and while a session uses one of
// its databases unless `force`.
void drop(const QString& name, bool force = false);
std::optional<Info> find(const QString& name); // names compare without letter case
QList<Info> list();

// Resolves a server name to an instance of this machine: "(local)\Lumeda", ".\LUMEDA",
// "localhost", "HOSTNAME\x" ... No instance part means "MSSQLSERVER". Returns nothing for
// another machine or an unknown instance (running or not: the caller checks).
std::optional<Info> resolve(const QString& serverName);

} // namespace dbs::instances
