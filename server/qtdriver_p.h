#pragma once
// Internals of the QtSql driver: the connection-string reader and the driver and result classes.
#include "server/session.h"

#include <QSqlDriver>
#include <QSqlResult>
#include <memory>

namespace dbs::qt {

// What a connection string asks for. Unknown keys (Provider, Persist Security Info, timeouts)
// are ignored; a key given twice keeps its last value.
struct ConnectionSettings {
    QString server;
    QString login;
    QString password;
    QString database;
    bool trusted = false;
};

// Reads "Key=Value;Key=Value" text: keys without letter case and trimmed, values trimmed; a
// value may be wrapped in {braces} or quotes to hold ';' or '='. Text without any '=' is taken
// as a database name.
ConnectionSettings parseConnectionString(const QString& text);

class Driver : public QSqlDriver {
public:
    explicit Driver(QObject* parent = nullptr);
    ~Driver() override;

    bool hasFeature(DriverFeature feature) const override;
    bool open(const QString& db, const QString& user, const QString& password, const QString& host,
              int port, const QString& options) override;
    void close() override;
    QSqlResult* createResult() const override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType type) const override;
    QSqlRecord record(const QString& tableName) const override;
    QSqlIndex primaryIndex(const QString& tableName) const override;

    QString escapeIdentifier(const QString& identifier, IdentifierType type) const override;
    bool isIdentifierEscaped(const QString& identifier, IdentifierType type) const override;
    QString stripDelimiters(const QString& identifier, IdentifierType type) const override;
    // Literal text of a value: strings as N'..' with doubled quotes, so a value never breaks
    // the statement it is put into.
    QString formatValue(const QSqlField& field, bool trimStrings = false) const override;
    QVariant handle() const override;

    bool subscribeToNotification(const QString& name) override;
    bool unsubscribeFromNotification(const QString& name) override;
    QStringList subscribedToNotifications() const override;
    // Hands an informational message of the running statement to the subscribers.
    void deliver(const Message& m);

    // The session of the open connection, or nullptr.
    Session* session() const { return session_.get(); }

private:
    struct Column {
        QString name;
        QMetaType type;
        bool primaryKey = false;
        bool required = false;
    };
    QList<Column> columns(const QString& tableName) const;
    bool runTransactionStatement(const QString& statement);

    std::unique_ptr<Session> session_;
    QStringList subscriptions_;
};

class Result : public QSqlResult {
public:
    explicit Result(const Driver* driver);

protected:
    QVariant data(int field) override;
    bool isNull(int field) override;
    bool reset(const QString& query) override;
    bool prepare(const QString& query) override;
    bool exec() override;
    bool fetch(int row) override;
    bool fetchFirst() override;
    bool fetchLast() override;
    int size() override;
    int numRowsAffected() override;
    QSqlRecord record() const override;
    QVariant lastInsertId() const override;
    bool nextResult() override;
    void detachFromResultSet() override;

private:
    bool run(const QString& batch, const QVariantList& positional, const QVariantMap& named);
    void showResultSet(qsizetype index);
    const ResultSet* current() const;
    Session* session() const; // of the driver, nullptr once it is closed

    Outcome outcome_;
    qsizetype resultIndex_ = -1;
};

} // namespace dbs::qt
