#pragma once
// A temporary server instance for one test program: a fresh instances root (DBINSTANCE_ROOT is
// set for the whole process) holding the instance "Lumeda" with login "sa" / "pelmarind".
// With ZAVERUD_CLIENT=odbc the programs reach it over the network: the instance gets a free port
// and a listener serves it in this process until the instance goes away.
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

namespace tds {
class Listener;
}

class TempInstance {
public:
    TempInstance();  // creates the root and the running instance
    ~TempInstance(); // closes its connections, removes everything

    QString root() const;
    // A scratch folder inside the root, created on first use.
    QString folder(const QString& name) const;
    // The program folder holding Zaverud, Brindal and the shipped backups (build/bin).
    static QString programFolder();

    // What provisioning leaves: login "Virel" in every server role, mixed mode, "AdmVirel" and
    // "Test_2003" restored from the shipped backups.
    void provision();
    // Restores a shipped backup ("AdmVirel", "Demo", "prototip") as a database, files in the root.
    void restoreShipped(const QString& backupName, const QString& database);

    // Runs statements as "sa" on a database of the instance; failures fail the calling test
    // through QTest's checks (they throw std::runtime_error with the server's message).
    void exec(const QString& sql, const QString& database = QStringLiteral("master"));
    QVariant scalar(const QString& sql, const QString& database = QStringLiteral("master"));
    QList<QVariantList> rows(const QString& sql,
                             const QString& database = QStringLiteral("master"));
    QStringList databases();
    // Waits (up to a few seconds) until the listener serves no session: the server ends a
    // session a moment after its client closed the connection. Returns at once in-process.
    void waitForClients();
    // The port of the instance's listener; 0 when the programs use the in-process driver.
    int port() const;

private:
    QSqlDatabase connection(const QString& database);
    QTemporaryDir dir_;
    QString previousRoot_;
    bool hadRoot_ = false;
    QStringList connections_;
    std::unique_ptr<tds::Listener> listener_;
};
