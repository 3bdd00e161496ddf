/*
 * Builds the statement texts that ServerManager sends, and converts relocation lists between text
 * and Move pairs, all without a server. quoteName brackets identifiers and quoteString wraps
 * string literals. Each doubles its own closing delimiter, so text passed in cannot end the quoted
 * part early. percentProcessed reads the percent messages that the STATS option makes the server
 * send. Malformed input raises ServerError with number 0.
 */
#include "common/servermanager.h"
#include <QRegularExpression>

// Statement texts and the relocation list: pure functions, no server involved.

namespace srv {

namespace {

// Raised on this side, before a statement reaches the server.
constexpr int ClientError = 0;

ServerError malformed(const QString& list, const QString& why) {
    return ServerError(ClientError,
                       QStringLiteral("Invalid relocation list '%1': %2.").arg(list, why));
}

} // namespace

// Reads bracketed items one by one, requiring a comma before every item but the first, then pairs
// the items in order. An empty list gives no moves. Positions in errors count from 1: in "[a],
// [b]" the space after the comma gives "'[' expected at position 5".
QList<Move> parseRelocationList(const QString& list) {
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        if (!items.isEmpty()) {
            if (list[i] != QLatin1Char(','))
                throw malformed(list,
                                QStringLiteral("text outside brackets at position %1").arg(i + 1));
            ++i;
        }
        if (i >= n || list[i] != QLatin1Char('['))
            throw malformed(list, QStringLiteral("'[' expected at position %1").arg(i + 1));
        ++i;
        QString item;
        bool closed = false;
        while (i < n) {
            if (list[i] == QLatin1Char(']')) {
                // A doubled "]]" inside brackets is one literal "]", and a single "]" closes the
                // item. So "[a]]]" yields "a]": the first two brackets add "]" and the third
                // closes.
                if (i + 1 < n && list[i + 1] == QLatin1Char(']')) {
                    item += QLatin1Char(']');
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            item += list[i++];
        }
        if (!closed)
            throw malformed(list, QStringLiteral("']' missing"));
        items.append(item);
    }
    // An odd number of items means a logical name without its path, for example "[a]" alone.
    if (items.size() % 2 != 0)
        throw malformed(list, QStringLiteral("a logical name without its path"));
    QList<Move> moves;
    for (qsizetype k = 0; k < items.size(); k += 2)
        moves.append({items[k], items[k + 1]});
    return moves;
}

// Brackets every name and path the way parseRelocationList expects, so parsing the result gives
// back the same moves.
QString relocationList(const QList<Move>& moves) {
    QStringList items;
    auto bracket = [](QString text) {
        return QLatin1Char('[') + text.replace(QLatin1Char(']'), QStringLiteral("]]")) +
               QLatin1Char(']');
    };
    for (const Move& move : moves)
        items << bracket(move.logicalName) << bracket(move.path);
    return items.join(QLatin1Char(','));
}

QString quoteName(const QString& name) {
    QString text = name;
    return QLatin1Char('[') + text.replace(QLatin1Char(']'), QStringLiteral("]]")) +
           QLatin1Char(']');
}

QString quoteString(const QString& value) {
    QString text = value;
    return QStringLiteral("N'") + text.replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// A stats value of 0 or less leaves out STATS. For example, database Db, file b.bak and stats 10
// give: BACKUP DATABASE [Db] TO DISK = N'b.bak' WITH INIT, STATS = 10.
QString backupStatement(const QString& database, const QString& file, int stats) {
    QString statement = QStringLiteral("BACKUP DATABASE ") + quoteName(database) +
                        QStringLiteral(" TO DISK = ") + quoteString(file) +
                        QStringLiteral(" WITH INIT");
    if (stats > 0)
        statement += QStringLiteral(", STATS = ") + QString::number(stats);
    return statement;
}

int percentProcessed(const QString& message) {
    // Only a whole message of one to three digits followed by " percent processed." matches.
    static const QRegularExpression line(QStringLiteral("^(\\d{1,3}) percent processed\\.$"));
    const QRegularExpressionMatch m = line.match(message);
    if (!m.hasMatch())
        return -1;
    const int percent = m.captured(1).toInt();
    // A value above 100, such as "150 percent processed.", gives -1, just as text that does not
    // match does.
    return percent <= 100 ? percent : -1;
}

// The WITH clause is added only when there is at least one option. Options come in this order:
// each MOVE, then REPLACE, then STATS. Logical names and paths are written as string literals, not
// as bracketed names.
QString restoreStatement(const QString& database, const QString& file, const QList<Move>& moves,
                         bool replace, int stats) {
    QStringList options;
    for (const Move& move : moves)
        options << QStringLiteral("MOVE ") + quoteString(move.logicalName) +
                       QStringLiteral(" TO ") + quoteString(move.path);
    if (replace)
        options << QStringLiteral("REPLACE");
    if (stats > 0)
        options << QStringLiteral("STATS = ") + QString::number(stats);
    QString statement = QStringLiteral("RESTORE DATABASE ") + quoteName(database) +
                        QStringLiteral(" FROM DISK = ") + quoteString(file);
    if (!options.isEmpty())
        statement += QStringLiteral(" WITH ") + options.join(QStringLiteral(", "));
    return statement;
}

QString createDatabaseStatement(const QString& name, const DatabaseFile& data,
                                const DatabaseFile& log) {
    auto file = [](const DatabaseFile& f) {
        return QStringLiteral("(NAME = ") + quoteString(f.logicalName) +
               QStringLiteral(", FILENAME = ") + quoteString(f.path) + QLatin1Char(')');
    };
    return QStringLiteral("CREATE DATABASE ") + quoteName(name) + QStringLiteral(" ON PRIMARY ") +
           file(data) + QStringLiteral(" LOG ON ") + file(log);
}

QString dropDatabaseStatement(const QString& name) {
    return QStringLiteral("DROP DATABASE ") + quoteName(name);
}

// The mode is written as given, as the LoginMode value through xp_instance_regwrite.
QString loginModeStatement(int mode) {
    return QStringLiteral("EXEC master..xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
                          "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', "
                          "REG_DWORD, ") +
           QString::number(mode);
}

} // namespace srv
