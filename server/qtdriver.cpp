/*
 * Implements the QtSql driver and result classes on top of a server Session. Driver::open merges
 * the connection string, the option string and the explicit arguments into one set of connect
 * options and keeps the resulting Session in session_; close() drops it. Each Result reaches that
 * session through its driver, runs a whole batch at once, keeps the returned Outcome in memory and
 * walks its result sets by resultIndex_. While a statement runs, its informational messages pass
 * through Driver::deliver to subscribers. Schema lookups (tables, record, primaryIndex) query the
 * open session, and registerDriver makes the driver known to QSqlDatabase once.
 */
#include "server/qtdriver.h"

#include "server/qtdriver_p.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriverCreator>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>

#include <mutex>

namespace dbs::qt {
namespace {

// Leaves the driver text empty and puts the server number in as native code text, so error number
// 208 gives nativeErrorCode() "208".
QSqlError errorOf(const SqlError& e, QSqlError::ErrorType type) {
    // The message alone, so that text() is exactly what the server said.
    return QSqlError(QString(), e.message(), type, QString::number(e.number()));
}

// Used whenever no session exists; it carries no native error code.
QSqlError notOpen() {
    return QSqlError(QStringLiteral("The connection is not open."), QString(),
                     QSqlError::ConnectionError);
}

// The comparison ignores letter case, so "SSPI", "Yes" and "TRUE" count as true; "no", an empty
// value and anything else count as false.
bool isTrue(const QString& value) {
    const QString v = value.toLower();
    return v == u"sspi" || v == u"yes" || v == u"true";
}

// The kind of a column from its declared type, as a client sees it.
QMetaType typeOf(const QString& declared) {
    // Order matters: "bigint" is tested before "int" because it contains it. "smallint" gives int,
    // "datetime" and "timestamp" give QDateTime, "varbinary" gives QByteArray, and "varchar" or an
    // empty type falls through to QString.
    const QString t = declared.toLower();
    if (t.contains(u"bigint"))
        return QMetaType::fromType<qlonglong>();
    if (t.contains(u"int"))
        return QMetaType::fromType<int>();
    if (t.contains(u"bit") || t.contains(u"bool"))
        return QMetaType::fromType<bool>();
    if (t.contains(u"date") || t.contains(u"time"))
        return QMetaType::fromType<QDateTime>();
    if (t.contains(u"real") || t.contains(u"floa") || t.contains(u"doub") || t.contains(u"money") ||
        t.contains(u"dec") || t.contains(u"numeric"))
        return QMetaType::fromType<double>();
    if (t.contains(u"blob") || t.contains(u"binary") || t.contains(u"image"))
        return QMetaType::fromType<QByteArray>();
    return QMetaType::fromType<QString>();
}

} // namespace

ConnectionSettings parseConnectionString(const QString& text) {
    ConnectionSettings settings;
    // A bare " Sales " yields database "Sales" and leaves every other setting empty.
    if (!text.contains(u'=')) {
        settings.database = text.trimmed();
        return settings;
    }
    const qsizetype n = text.size();
    // Returns the position just past the next ';', or n when there is none, so the loop always
    // moves forward and ends.
    const auto afterNextSemicolon = [&](qsizetype from) {
        const qsizetype semicolon = text.indexOf(u';', from);
        return semicolon < 0 ? n : semicolon + 1;
    };
    qsizetype i = 0;
    while (i < n) {
        const qsizetype equals = text.indexOf(u'=', i);
        const qsizetype semicolon = text.indexOf(u';', i);
        // A piece whose first ';' comes before any '=' is skipped whole: in "foo;Database=x",
        // "foo;" is dropped and parsing resumes at "Database".
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            i = afterNextSemicolon(i); // a piece without '=' carries nothing
            continue;
        }
        // Keys are trimmed and lowercased, so " Initial Catalog" matches "initial catalog" below.
        const QString key = text.mid(i, equals - i).trimmed().toLower();
        i = equals + 1;
        // Skipping spaces here lets "Password = {a;b}" still see the brace as the opening
        // character.
        while (i < n && text.at(i).isSpace())
            ++i;
        QString value;
        const QChar open = i < n ? text.at(i) : QChar();
        // A brace ends at the first '}' and a quote at the next copy of the same quote; a doubled
        // closer is not treated as an escape.
        const qsizetype closing = open == u'{'                    ? text.indexOf(u'}', i + 1)
                                  : open == u'"' || open == u'\'' ? text.indexOf(open, i + 1)
                                                                  : -1;
        // A found closer is always at i + 1 or later, so > 0 means found. The wrapped value is
        // kept verbatim, untrimmed, and anything after the closer up to the next ';' is dropped:
        // "Pwd={a;b} x;Server=s" gives password "a;b" and server "s".
        if (closing > 0) {
            value = text.mid(i + 1, closing - i - 1);
            i = afterNextSemicolon(closing + 1);
        } else {
            // With no closer the value runs to the next ';' and is trimmed, so an unclosed "{abc"
            // keeps its brace.
            const qsizetype stop = text.indexOf(u';', i);
            value = text.mid(i, (stop < 0 ? n : stop) - i).trimmed();
            i = stop < 0 ? n : stop + 1;
        }
        // Unrecognised keys fall through all branches and are ignored; a repeated key overwrites
        // the earlier value.
        if (key == u"user id" || key == u"uid" || key == u"user")
            settings.login = value;
        else if (key == u"password" || key == u"pwd")
            settings.password = value;
        else if (key == u"initial catalog" || key == u"database")
            settings.database = value;
        else if (key == u"data source" || key == u"server" || key == u"address" || key == u"addr" ||
                 key == u"network address")
            settings.server = value;
        else if (key == u"integrated security" || key == u"trusted_connection")
            settings.trusted = isTrue(value);
    }
    return settings;
}

// ---------------------------------------------------------------------------------------------

Driver::Driver(QObject* parent) : QSqlDriver(parent) {}

Driver::~Driver() = default;

bool Driver::hasFeature(DriverFeature feature) const {
    // Features not listed here report false, so QSqlQuery does not rely on them with this driver.
    switch (feature) {
    case Transactions:
    case QuerySize:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case NamedPlaceholders:
    case PositionalPlaceholders:
    case LastInsertId:
    case MultipleResultSets:
    case LowPrecisionNumbers:
    case EventNotifications:
        return true;
    default:
        return false;
    }
}

bool Driver::open(const QString& db, const QString& user, const QString& password,
                  const QString& host, int, const QString& options) {
    // Reopening drops the old session first so a failed reopen leaves the driver closed rather
    // than on the previous connection.
    if (isOpen())
        close();
    // Precedence runs from db, to option values, to explicit arguments. With db
    // "Server=s1;Database=a", options "Server=s2" and host "s3", the server ends up "s3", the
    // database "a". The port argument is not used.
    ConnectionSettings s = parseConnectionString(db);
    const ConnectionSettings extra = parseConnectionString(options);
    // Option text without '=' would be read as a database name, so only key=value options are
    // merged. Their non-empty values override, and a trusted logon requested in either string
    // holds.
    if (options.contains(u'=')) {
        if (!extra.server.isEmpty())
            s.server = extra.server;
        if (!extra.login.isEmpty())
            s.login = extra.login;
        if (!extra.password.isEmpty())
            s.password = extra.password;
        if (!extra.database.isEmpty())
            s.database = extra.database;
        s.trusted = s.trusted || extra.trusted;
    }
    // Values given one by one win over the connection string, as arguments of an open call do.
    if (!host.isEmpty())
        s.server = host;
    if (!user.isEmpty())
        s.login = user;
    if (!password.isEmpty())
        s.password = password;

    ConnectOptions connect;
    // An empty server after all merges falls back to "(local)".
    connect.server = s.server.isEmpty() ? QStringLiteral("(local)") : s.server;
    connect.login = s.login;
    connect.password = s.password;
    connect.trusted = s.trusted;
    connect.database = s.database;
    // On a SqlError the session is cleared so session() stays nullptr, the driver stays closed and
    // openError is set.
    try {
        session_ = Session::connect(connect);
    } catch (const SqlError& e) {
        session_.reset();
        setLastError(errorOf(e, QSqlError::ConnectionError));
        setOpenError(true);
        return false;
    }
    // A successful open clears any error left from an earlier failure.
    setLastError(QSqlError());
    setOpen(true);
    setOpenError(false);
    return true;
}

void Driver::close() {
    // Results reach the session through the driver, so after this they report the not-open error
    // instead of running.
    session_.reset();
    setOpen(false);
    setOpenError(false);
}

bool Driver::subscribeToNotification(const QString& name) {
    // Only the message notification name is accepted; subscribing twice keeps one entry and still
    // returns true.
    if (name != QLatin1String(MessageNotification))
        return false;
    if (!subscriptions_.contains(name))
        subscriptions_ << name;
    return true;
}

bool Driver::unsubscribeFromNotification(const QString& name) {
    // Returns false when the name was not subscribed.
    return subscriptions_.removeAll(name) > 0;
}

QStringList Driver::subscribedToNotifications() const {
    return subscriptions_;
}

void Driver::deliver(const Message& m) {
    // Called from Result::run's message callback on the thread running the statement; without a
    // subscription messages are dropped.
    if (subscriptions_.contains(QLatin1String(MessageNotification)))
        emit notification(QLatin1String(MessageNotification), QSqlDriver::SelfSource, m.text);
}

QSqlResult* Driver::createResult() const {
    // The Result keeps a pointer to this driver and reaches the session through it on each call.
    return new Result(this);
}

// Transaction statements are sent as plain batches; nothing is tracked here, so the server's
// answer alone decides success, and a failure carries its number as a TransactionError.
bool Driver::runTransactionStatement(const QString& statement) {
    if (!session_) {
        setLastError(notOpen());
        return false;
    }
    try {
        session_->execute(statement);
    } catch (const SqlError& e) {
        setLastError(errorOf(e, QSqlError::TransactionError));
        return false;
    }
    return true;
}

bool Driver::beginTransaction() {
    return runTransactionStatement(QStringLiteral("BEGIN TRAN"));
}

bool Driver::commitTransaction() {
    return runTransactionStatement(QStringLiteral("COMMIT"));
}

bool Driver::rollbackTransaction() {
    return runTransactionStatement(QStringLiteral("ROLLBACK"));
}

QStringList Driver::tables(QSql::TableType type) const {
    // Views and AllTables give an empty list, as does a closed connection.
    if (!session_ || (type != QSql::Tables && type != QSql::SystemTables))
        return {};
    // The server keeps its own tables (users, role members, procedures) in each database under
    // names starting with "sys_"; they are the system tables here.
    const QString query =
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'sqlite\\_%' ESCAPE '\\' AND name %1 LIKE 'sys\\_%' ESCAPE '\\' "
                       "ORDER BY name")
            .arg(type == QSql::SystemTables ? QString() : QStringLiteral("NOT"));
    QStringList names;
    try {
        // A failing query is swallowed and yields an empty list.
        const Outcome out = session_->execute(query);
        if (!out.resultSets.isEmpty())
            for (const QVariantList& row : out.resultSets.first().rows)
                names.append(row.value(0).toString());
    } catch (const SqlError&) {
    }
    return names;
}

QList<Driver::Column> Driver::columns(const QString& tableName) const {
    QList<Column> result;
    if (!session_)
        return result;
    const QString table = stripDelimiters(tableName, TableName);
    QString quoted = table;
    // Single quotes are doubled for the string literal, so O'Brien becomes 'O''Brien'.
    quoted.replace(u'\'', QStringLiteral("''"));
    // Declared types and the key come from the storage engine's table description; a bare
    // select still gives the names when the server does not answer that.
    try {
        const Outcome out = session_->execute(
            QStringLiteral(
                "SELECT name, type, [notnull], pk FROM pragma_table_info('%1') ORDER BY cid")
                .arg(quoted));
        if (!out.resultSets.isEmpty()) {
            for (const QVariantList& row : out.resultSets.first().rows) {
                // The fields fill Column in declaration order: pk above zero marks a key column,
                // non-zero notnull marks it required.
                result.append({row.value(0).toString(), typeOf(row.value(1).toString()),
                               row.value(3).toInt() > 0, row.value(2).toInt() != 0});
            }
        }
    } catch (const SqlError&) {
    }
    // The fallback runs only when the first query failed or returned no rows, as for a name it
    // does not know.
    if (!result.isEmpty())
        return result;
    try {
        // "WHERE 1 = 0" returns no rows but still the column names; every column is then a
        // QString, neither key nor required.
        const Outcome out = session_->execute(
            QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(escapeIdentifier(table, TableName)));
        if (!out.resultSets.isEmpty())
            for (const QString& column : out.resultSets.first().columns)
                result.append({column, QMetaType::fromType<QString>(), false, false});
    } catch (const SqlError&) {
    }
    return result;
}

QSqlRecord Driver::record(const QString& tableName) const {
    QSqlRecord record;
    const QString table = stripDelimiters(tableName, TableName);
    // columns() strips delimiters again itself, so the raw name is passed on.
    for (const Column& c : columns(tableName)) {
        QSqlField field(c.name, c.type, table);
        field.setRequiredStatus(c.required ? QSqlField::Required : QSqlField::Optional);
        record.append(field);
    }
    return record;
}

QSqlIndex Driver::primaryIndex(const QString& tableName) const {
    const QString table = stripDelimiters(tableName, TableName);
    QSqlIndex index(table);
    // Key fields follow the table's column order, not the order within the key.
    for (const Column& c : columns(tableName))
        if (c.primaryKey)
            index.append(QSqlField(c.name, c.type, table));
    // "[Orders]" gives index name "PK_Orders"; with no key column, or after the fallback path, the
    // index stays empty and unnamed.
    if (!index.isEmpty())
        index.setName(QStringLiteral("PK_") + table);
    return index;
}

QString Driver::escapeIdentifier(const QString& identifier, IdentifierType type) const {
    // An already bracketed name is returned unchanged.
    if (identifier.isEmpty() || isIdentifierEscaped(identifier, type))
        return identifier;
    const auto bracket = [](QString part) {
        // A ']' inside a part is doubled, so a]b becomes [a]]b].
        return u'[' + part.replace(u']', QStringLiteral("]]")) + u']';
    };
    // A qualified table name keeps its parts apart: dbo.T -> [dbo].[T].
    if (type == TableName && identifier.contains(u'.')) {
        QStringList parts = identifier.split(u'.');
        // Parts already in brackets and empty parts, as in "a..b", are left as they are.
        for (QString& part : parts)
            if (!part.isEmpty() && !(part.startsWith(u'[') && part.endsWith(u']')))
                part = bracket(part);
        return parts.join(u'.');
    }
    return bracket(identifier);
}

bool Driver::isIdentifierEscaped(const QString& identifier, IdentifierType) const {
    // Requires more than two characters, so "[]" is not treated as escaped; the type is not
    // consulted.
    return identifier.size() > 2 && identifier.startsWith(u'[') && identifier.endsWith(u']');
}

QString Driver::stripDelimiters(const QString& identifier, IdentifierType type) const {
    QString name = identifier.trimmed();
    if (isIdentifierEscaped(name, type))
        return name.mid(1, name.size() - 2).replace(QStringLiteral("]]"), QStringLiteral("]"));
    return name;
}

QString Driver::formatValue(const QSqlField& field, bool trimStrings) const {
    if (field.isNull())
        return QStringLiteral("NULL");
    const QVariant value = field.value();
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QChar: {
        QString text = value.toString();
        if (trimStrings)
            text = text.trimmed();
        // O'Hara becomes N'O''Hara'.
        return QStringLiteral("N'") + text.replace(u'\'', QStringLiteral("''")) + u'\'';
    }
    case QMetaType::QDateTime:
        return u'\'' + value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
               u'\'';
    case QMetaType::QDate:
        return u'\'' + value.toDate().toString(QStringLiteral("yyyy-MM-dd")) + u'\'';
    case QMetaType::QTime:
        return u'\'' + value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")) + u'\'';
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::QByteArray:
        // toHex gives lowercase digits: bytes 0x01 0xAB become 0x01ab.
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex());
    default:
        // Numbers and other types keep the base class format.
        return QSqlDriver::formatValue(field, trimStrings);
    }
}

QVariant Driver::handle() const {
    // Exposes the raw Session pointer, still owned by the driver; it is null when closed and must
    // not be used after close().
    return QVariant::fromValue(static_cast<void*>(session_.get()));
}

// ---------------------------------------------------------------------------------------------

Result::Result(const Driver* driver) : QSqlResult(driver) {}

Session* Result::session() const {
    // Resolved on every call, so a Result notices when its driver has been closed.
    const auto* driver = static_cast<const Driver*>(QSqlResult::driver());
    return driver ? driver->session() : nullptr;
}

const ResultSet* Result::current() const {
    // An index of -1 or past the end means no result set is shown.
    if (resultIndex_ < 0 || resultIndex_ >= outcome_.resultSets.size())
        return nullptr;
    return &outcome_.resultSets.at(resultIndex_);
}

void Result::showResultSet(qsizetype index) {
    resultIndex_ = index;
    setAt(QSql::BeforeFirstRow);
    // A result set with no rows still counts as a select; a batch without result sets does not.
    setSelect(current() != nullptr);
}

bool Result::run(const QString& batch, const QVariantList& positional, const QVariantMap& named) {
    // Clearing first means a failed run leaves no stale rows from the previous statement.
    outcome_ = Outcome();
    resultIndex_ = -1;
    setAt(QSql::BeforeFirstRow);
    setActive(false);
    Session* session = this->session();
    if (!session) {
        setLastError(notOpen());
        return false;
    }
    try {
        // The statement runs on this thread: its messages reach the subscribers as they come.
        Driver* owner = const_cast<Driver*>(static_cast<const Driver*>(driver()));
        outcome_ = session->execute(batch, positional, named,
                                    [owner](const Message& m) { owner->deliver(m); });
    } catch (const SqlError& e) {
        setLastError(errorOf(e, QSqlError::StatementError));
        return false;
    }
    setLastError(QSqlError());
    // The first result set is shown; nextResult moves to the rest.
    showResultSet(outcome_.resultSets.isEmpty() ? -1 : 0);
    setActive(true);
    return true;
}

bool Result::reset(const QString& query) {
    return run(query, {}, {});
}

bool Result::prepare(const QString&) {
    // The server takes the text with its markers as written (lastQuery()); the values go with
    // it at exec().
    outcome_ = Outcome();
    resultIndex_ = -1;
    setActive(false);
    setAt(QSql::BeforeFirstRow);
    return session() != nullptr;
}

bool Result::exec() {
    const QString query = lastQuery();
    const QVariantList values = boundValues();
    QVariantList positional;
    QVariantMap named;
    for (int i = 0; i < values.size(); ++i) {
        const QString name = boundValueName(i);
        // A name that stands in the text is a named marker (":name"); the others are the
        // serial names given to "?" markers.
        const QRegularExpression marker(QRegularExpression::escape(name) + "(?![A-Za-z0-9_])");
        if (name.startsWith(u':') && name.size() > 1 && query.contains(marker))
            named.insert(name.mid(1), values.at(i));
        else
            positional.append(values.at(i));
    }
    return run(query, positional, named);
}

QVariant Result::data(int field) {
    const ResultSet* set = current();
    if (!set || at() < 0 || at() >= set->rows.size())
        return {};
    const QVariant value = set->rows.at(at()).value(field);
    // Only doubles are adjusted; with LowPrecisionInt32, 42.0 comes back as int 42. Other policies
    // return the double unchanged.
    if (value.isNull() || value.typeId() != QMetaType::Double)
        return value;
    switch (numericalPrecisionPolicy()) {
    case QSql::LowPrecisionInt32:
        return value.toInt();
    case QSql::LowPrecisionInt64:
        return value.toLongLong();
    default:
        return value;
    }
}

bool Result::isNull(int field) {
    const ResultSet* set = current();
    // No shown set or no current row counts as NULL.
    if (!set || at() < 0 || at() >= set->rows.size())
        return true;
    return set->rows.at(at()).value(field).isNull();
}

bool Result::fetch(int row) {
    const ResultSet* set = current();
    if (!set || row < 0 || row >= set->rows.size()) {
        // With three rows, fetch(3) moves to AfterLastRow and returns false; a negative row or a
        // missing set moves to BeforeFirstRow. Rows are in memory, so any row can be reached
        // directly.
        setAt(set && row >= set->rows.size() ? QSql::AfterLastRow : QSql::BeforeFirstRow);
        return false;
    }
    setAt(row);
    return true;
}

bool Result::fetchFirst() {
    return fetch(0);
}

bool Result::fetchLast() {
    const ResultSet* set = current();
    // An empty set calls fetch(-1), which lands before the first row and returns false.
    return set && fetch(int(set->rows.size()) - 1);
}

int Result::size() {
    const ResultSet* set = current();
    // -1 when no result set is shown.
    return set ? int(set->rows.size()) : -1;
}

int Result::numRowsAffected() {
    // The count belongs to the whole batch, not to the result set being shown.
    return int(outcome_.rowsAffected);
}

QSqlRecord Result::record() const {
    QSqlRecord record;
    const ResultSet* set = current();
    if (!set)
        return record;
    for (qsizetype c = 0; c < set->columns.size(); ++c) {
        // The kind of a column is that of its first value that is not NULL.
        QMetaType type = QMetaType::fromType<QString>();
        // A column that is NULL in every row, or a set with no rows, stays QString; the scan can
        // touch every row per column.
        for (const QVariantList& row : set->rows) {
            const QVariant value = row.value(c);
            if (!value.isNull()) {
                type = value.metaType();
                break;
            }
        }
        record.append(QSqlField(set->columns.at(c), type));
    }
    return record;
}

QVariant Result::lastInsertId() const {
    return outcome_.lastInsertId;
}

bool Result::nextResult() {
    // With two sets, moving from 0 to 1 succeeds; a further call returns false and leaves set 1
    // shown.
    if (resultIndex_ + 1 >= outcome_.resultSets.size())
        return false;
    showResultSet(resultIndex_ + 1);
    return true;
}

void Result::detachFromResultSet() {
    // Rows are held in memory: nothing on the server to release.
}

// ---------------------------------------------------------------------------------------------

void registerDriver() {
    // call_once keeps repeated or concurrent calls to one registration; QSqlDatabase takes
    // ownership of the creator.
    static std::once_flag once;
    std::call_once(once, [] {
        QSqlDatabase::registerSqlDriver(QString::fromLatin1(DriverName),
                                        new QSqlDriverCreator<Driver>);
    });
}

} // namespace dbs::qt
