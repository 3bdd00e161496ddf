#include "server/tds/catalogprocs.h"

#include "server/session.h"

#include <QRegularExpression>

namespace tds {

namespace {

// What a column's declared type means to a catalog function.
struct TypeDescription {
    int odbc = 12; // SQL data type of ODBC 3
    QString name;
    int precision = 0;
    int length = 0;
    // A null scale or radix means the type has none. bit and the date types get no radix, float
    // gets no scale, and the text branches leave both null.
    QVariant scale;
    QVariant radix;
    int legacy = 39; // the type number older clients know
};

// Parses "nvarchar ( 20 )", "decimal(10, 2)", "INT", "BLOB".
TypeDescription describe(const QString& declared) {
    // Group 1 is the type words, matched lazily so that trailing blanks drop off. Group 2 is the
    // first parameter as a word, either digits or "max", and group 3 is optional digits after a
    // comma. A type with digits in its name, such as "int8", does not match at all. It is then
    // taken whole as the name, and the empty captures make n and s equal 0.
    static const QRegularExpression shape(QStringLiteral(
        "^\\s*([A-Za-z_ ]+?)\\s*(?:\\(\\s*(\\w+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
    const auto m = shape.match(declared);
    QString name = m.hasMatch() ? m.captured(1).toLower() : declared.trimmed().toLower();
    const QString a = m.captured(2);
    // n is -1 for "max" in any case, and 0 when the parameter is missing or not a number. For
    // example, "varchar" gives 0, which the text branches below turn into a length of 1.
    const int n = a.compare(u"max", Qt::CaseInsensitive) == 0 ? -1 : a.toInt();
    const int s = m.captured(3).toInt();
    TypeDescription t;
    // Used by the numeric and date branches, which pass precision and length as given. Scale
    // defaults to 0 and radix to 10, and passing {} leaves either one null.
    const auto fixed = [&](int odbc, const char* type, int precision, int length, int legacy,
                           QVariant scale = 0, QVariant radix = 10) {
        t.odbc = odbc;
        t.name = QString::fromLatin1(type);
        t.precision = precision;
        t.length = length;
        t.legacy = legacy;
        t.scale = scale;
        t.radix = radix;
    };
    // Precision counts characters and length counts bytes. For example, "nvarchar ( 20 )" gives
    // precision 20 and length 40. Scale and radix keep their null defaults.
    const auto text = [&](int odbc, const char* type, int chars, int bytesPerChar, int legacy) {
        t.odbc = odbc;
        t.name = QString::fromLatin1(type);
        t.precision = chars;
        t.length = chars * bytesPerChar;
        t.legacy = legacy;
    };
    // Compares the lowercased name. In the text branches, a missing length becomes 1. binary and
    // varbinary with no length, or length 0, become varbinary(max). A length over 8000 (over 4000
    // for nvarchar), or "max", selects the max forms. Any unknown name falls through to
    // nvarchar(4000).
    if (name == u"int" || name == u"integer")
        fixed(4, "int", 10, 4, 56);
    else if (name == u"bigint")
        fixed(-5, "bigint", 19, 8, 63);
    else if (name == u"smallint")
        fixed(5, "smallint", 5, 2, 52);
    else if (name == u"tinyint")
        fixed(-6, "tinyint", 3, 1, 48);
    else if (name == u"bit")
        fixed(-7, "bit", 1, 1, 50, 0, {});
    else if (name == u"float" || name == u"real" || name == u"double")
        fixed(6, "float", 15, 8, 62, {}, 2);
    else if (name == u"money")
        fixed(3, "money", 19, 21, 60, 4);
    else if (name == u"smallmoney")
        fixed(3, "smallmoney", 10, 12, 122, 4);
    else if (name == u"decimal" || name == u"numeric") {
        // For example, "decimal(10, 2)" gives precision 10, length 12 and scale 2. A missing or
        // zero precision gives 18, with length 20 and scale s, which is 0 when not given.
        const int precision = n > 0 ? n : 18;
        fixed(name == u"decimal" ? 3 : 2, name == u"decimal" ? "decimal" : "numeric", precision,
              precision + 2, name == u"decimal" ? 106 : 108, s);
    } else if (name == u"datetime" || name == u"datetime2" || name == u"date")
        fixed(93, "datetime", 23, 16, 61, 3, {});
    else if (name == u"smalldatetime")
        fixed(93, "smalldatetime", 16, 16, 58, 0, {});
    else if (name == u"char")
        text(1, "char", n > 0 ? n : 1, 1, 47);
    else if (name == u"varchar")
        n<0 || n> 8000 ? text(-1, "varchar(max)", 2147483647, 1, 35)
                       : text(12, "varchar", n > 0 ? n : 1, 1, 39);
    else if (name == u"nchar")
        text(-8, "nchar", n > 0 ? n : 1, 2, 39);
    else if (name == u"nvarchar")
        n<0 || n> 4000 ? text(-10, "nvarchar(max)", 1073741823, 2, 39)
                       : text(-9, "nvarchar", n > 0 ? n : 1, 2, 39);
    else if (name == u"text")
        text(-1, "text", 2147483647, 1, 35);
    else if (name == u"ntext")
        text(-10, "ntext", 1073741823, 2, 35);
    else if (name == u"image" || name == u"blob")
        text(-4, "image", 2147483647, 1, 34);
    else if (name == u"binary" || name == u"varbinary")
        n<0 || n> 8000 || n == 0 ? text(-4, "varbinary(max)", 2147483647, 1, 37)
                                 : text(name == u"binary" ? -2 : -3, "varbinary", n, 1, 37);
    else
        text(-9, "nvarchar", 4000, 2, 39); // untyped: text as the values come
    return t;
}

// ODBC 2 callers know the timestamp as 11.
int dataType(const TypeDescription& t, int odbcVersion) {
    // For example, a datetime column asked for with no ODBCVer (treated as 2) reports 11. The same
    // column with ODBCVer 3 reports 93, and every other type keeps its own code.
    return t.odbc == 93 && odbcVersion < 3 ? 11 : t.odbc;
}

// For the SQL_DATA_TYPE column, date-time types (code 93) report 9, paired with datetimeSub's 3.
// Every other type repeats its data-type code.
QVariant sqlDataType(const TypeDescription& t) {
    return t.odbc == 93 ? 9 : t.odbc;
}

QVariant datetimeSub(const TypeDescription& t) {
    return t.odbc == 93 ? QVariant(3) : QVariant();
}

// CHAR_OCTET_LENGTH is given only for the character and binary codes that describe produces, as
// their byte length. Numeric and date types get null.
QVariant octetLength(const TypeDescription& t) {
    switch (t.odbc) {
    case 1:
    case 12:
    case -1:
    case -8:
    case -9:
    case -10:
    case -2:
    case -3:
    case -4:
        return t.length;
    default:
        return {};
    }
}

// Leaving length at 0 marks a fixed-size result column, for which no length is given.
dbs::Column col(const char* name, const char* type, int length = 0) {
    dbs::Column c;
    c.name = QString::fromLatin1(name);
    c.type = QString::fromLatin1(type);
    c.length = length;
    return c;
}

QList<dbs::Column> columnsOf(std::initializer_list<dbs::Column> list) {
    return QList<dbs::Column>(list);
}

// Arguments by name or position.
class Args {
public:
    // Only a reference to the argument list is kept, so that list must outlive this Args. order_
    // is the procedure's parameter order, used to place positional arguments.
    Args(const QList<CatalogArgument>& args, QStringList order) : args_(args), order_(order) {}
    // A named argument wins, compared case-insensitively with "@" + name. Otherwise the name's
    // index in order_ is matched against the count of unnamed arguments only. For example, with
    // order {table_name, table_owner} and "@table_owner='x', 't'", table_name finds no named
    // match, takes position 0 and gets 't'. A name missing from order_ gives position -1, which no
    // count reaches, so the result is null.
    QVariant value(const QString& name) const {
        for (const CatalogArgument& a : args_)
            if (a.name.compare(u'@' + name, Qt::CaseInsensitive) == 0)
                return a.value;
        const qsizetype position = order_.indexOf(name);
        qsizetype seen = 0;
        for (const CatalogArgument& a : args_) {
            if (!a.name.isEmpty())
                continue;
            if (seen++ == position)
                return a.value;
        }
        return {};
    }
    // A null or absent argument becomes an empty string, so callers treat it the same as an empty
    // pattern, which matches everything.
    QString text(const QString& name) const {
        const QVariant v = value(name);
        QString t = v.isNull() ? QString() : v.toString();
        // Some drivers pass names with their terminating NUL counted in.
        while (t.endsWith(QChar(u'\0')))
            t.chop(1);
        return t;
    }

private:
    const QList<CatalogArgument>& args_;
    QStringList order_;
};

// A LIKE pattern of a catalog argument (% and _), matched without letter case; empty matches
// everything.
bool matches(const QString& pattern, const QString& name) {
    // Shortcut: an empty pattern or a lone "%" matches any name without building a regular
    // expression.
    if (pattern.isEmpty() || pattern == u"%")
        return true;
    // Translates the LIKE pattern: "%" becomes ".*", "_" becomes "." and every other character is
    // escaped. For example, "ord%" becomes "ord.*" and matches "Orders", because the expression is
    // anchored to the whole name and ignores letter case.
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'%')
            rx += QStringLiteral(".*");
        else if (c == u'_')
            rx += u'.';
        else if (c == u'[' && i + 2 < pattern.size() && pattern[i + 2] == u']') {
            rx += QRegularExpression::escape(QString(pattern[i + 1]));
            i += 2;
        } else
            rx += QRegularExpression::escape(QString(c));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption)
        .match(name)
        .hasMatch();
}

// Names starting with sqlite_ or sys_, in any case, are hidden from every catalog listing. This
// covers the sys_procedures table that spSprocColumns reads directly.
bool isSystemName(const QString& name) {
    return name.startsWith(u"sqlite_", Qt::CaseInsensitive) ||
           name.startsWith(u"sys_", Qt::CaseInsensitive);
}

struct TableEntry {
    QString name;
    QString type; // "TABLE" or "VIEW"
};

// Lists tables and views, sorted by name by the ORDER BY. A query that returns no result set
// yields an empty list.
QList<TableEntry> tables(dbs::Session& session) {
    const dbs::Outcome out = session.execute(QStringLiteral(
        "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name"));
    QList<TableEntry> list;
    if (out.resultSets.isEmpty())
        return list;
    for (const QVariantList& row : out.resultSets.first().rows) {
        const QString name = row.value(0).toString();
        if (isSystemName(name))
            continue;
        // SQLite's lowercase "view" becomes VIEW and everything else becomes TABLE. These are the
        // uppercase words that the table_type filter and spPkeys compare against.
        list.append({name, row.value(1).toString() == u"view" ? QStringLiteral("VIEW")
                                                              : QStringLiteral("TABLE")});
    }
    return list;
}

struct ColumnEntry {
    QString name;
    QString type;
    bool notNull = false;
    QVariant defaultValue;
    int primaryKey = 0;
};

// The table name is bound as a value, not spliced into the text. pk is the column's 1-based
// position in the primary key, or 0 when the column is not part of it.
QList<ColumnEntry> columnsOfTable(dbs::Session& session, const QString& table) {
    const dbs::Outcome out = session.execute(
        QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"),
        {table});
    QList<ColumnEntry> list;
    if (out.resultSets.isEmpty())
        return list;
    for (const QVariantList& row : out.resultSets.first().rows)
        list.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toInt() != 0,
                     row.value(3), row.value(4).toInt()});
    return list;
}

// Matching tables of the current database (only it: other qualifiers have none here).
QList<TableEntry> matchingTables(dbs::Session& session, const Args& args, const char* qualifier,
                                 const char* owner) {
    const QString q = args.text(QString::fromLatin1(qualifier));
    const QString o = args.text(QString::fromLatin1(owner));
    // A qualifier other than empty, "%" or the current database name (in any case) yields no
    // tables. The owner pattern must match "dbo", the only owner reported: "d%" passes, while
    // "sys" yields nothing.
    if (!q.isEmpty() && q != u"%" && q.compare(session.currentDatabase(), Qt::CaseInsensitive))
        return {};
    if (!o.isEmpty() && !matches(o, QStringLiteral("dbo")))
        return {};
    QList<TableEntry> list;
    // The name pattern is always read from "table_name", whatever parameter names the caller uses
    // for qualifier and owner.
    const QString pattern = args.text(QStringLiteral("table_name"));
    for (const TableEntry& t : tables(session))
        if (matches(pattern, t.name))
            list.append(t);
    return list;
}

// Sends the column header first, then each row, then the completion with the row count. Callers
// must build each row in the same order as the columns.
void publish(dbs::ResultSink& sink, const QList<dbs::Column>& columns,
             const QList<QVariantList>& rows) {
    sink.resultSet(columns);
    for (const QVariantList& row : rows)
        sink.row(row);
    sink.done(rows.size(), true);
}

void spTables(dbs::Session& session, const Args& args, dbs::ResultSink& sink) {
    QStringList types;
    // table_type such as "'TABLE', 'VIEW'" is split at commas, trimmed, stripped of quotes and
    // uppercased to TABLE and VIEW. An empty list lets both kinds through.
    for (QString t : args.text(QStringLiteral("table_type")).split(u',', Qt::SkipEmptyParts)) {
        t = t.trimmed();
        t.remove(u'\'');
        types.append(t.toUpper());
    }
    QList<QVariantList> rows;
    const QString database = session.currentDatabase();
    const QString qualifier = args.text(QStringLiteral("table_qualifier"));
    // The database listing needs exactly "%" as the qualifier with empty name and owner. Its rows
    // fill only TABLE_QUALIFIER and leave the other four columns null.
    if (qualifier == u"%" && args.text(QStringLiteral("table_name")).isEmpty() &&
        args.text(QStringLiteral("table_owner")).isEmpty()) {
        // The list of databases.
        const dbs::Outcome out = session.execute(
            QStringLiteral("SELECT name FROM master.dbo.sysdatabases ORDER BY name"));
        // value(0) gives an empty result set when the query returned none, so the listing is then
        // simply empty.
        for (const QVariantList& r : out.resultSets.value(0).rows)
            rows.append({r.value(0), QVariant(), QVariant(), QVariant(), QVariant()});
    } else {
        for (const TableEntry& t : matchingTables(session, args, "table_qualifier", "table_owner"))
            if (types.isEmpty() || types.contains(t.type))
                rows.append({database, QStringLiteral("dbo"), t.name, t.type, QVariant()});
    }
    publish(sink,
            columnsOf({col("TABLE_QUALIFIER", "nvarchar", 128), col("TABLE_OWNER", "nvarchar", 128),
                       col("TABLE_NAME", "nvarchar", 128), col("TABLE_TYPE", "varchar", 32),
                       col("REMARKS", "varchar", 254)}),
            rows);
}

// The table form has 19 columns and serves sp_columns. The procedure form swaps the first four for
// procedure names and adds COLUMN_TYPE, giving 20 columns. Rows built in spColumns and
// spSprocColumns must follow this exact order.
QList<dbs::Column> columnListShape(bool procedure) {
    QList<dbs::Column> c;
    if (procedure)
        c = columnsOf({col("PROCEDURE_QUALIFIER", "nvarchar", 128),
                       col("PROCEDURE_OWNER", "nvarchar", 128),
                       col("PROCEDURE_NAME", "nvarchar", 134), col("COLUMN_NAME", "nvarchar", 128),
                       col("COLUMN_TYPE", "smallint")});
    else
        c = columnsOf({col("TABLE_QUALIFIER", "nvarchar", 128), col("TABLE_OWNER", "nvarchar", 128),
                       col("TABLE_NAME", "nvarchar", 128), col("COLUMN_NAME", "nvarchar", 128)});
    c += columnsOf({col("DATA_TYPE", "smallint"), col("TYPE_NAME", "nvarchar", 128),
                    col("PRECISION", "int"), col("LENGTH", "int"), col("SCALE", "smallint"),
                    col("RADIX", "smallint"), col("NULLABLE", "smallint"),
                    col("REMARKS", "varchar", 254), col("COLUMN_DEF", "nvarchar", 4000),
                    col("SQL_DATA_TYPE", "smallint"), col("SQL_DATETIME_SUB", "smallint"),
                    col("CHAR_OCTET_LENGTH", "int"), col("ORDINAL_POSITION", "int"),
                    col("IS_NULLABLE", "varchar", 254), col("SS_DATA_TYPE", "tinyint")});
    return c;
}

// A missing ODBCVer counts as 2, which makes dataType report date-time columns as 11.
int odbcVersion(const Args& args) {
    const QVariant v = args.value(QStringLiteral("ODBCVer"));
    return v.isNull() ? 2 : v.toInt();
}

void spColumns(dbs::Session& session, const Args& args, dbs::ResultSink& sink) {
    const int odbc = odbcVersion(args);
    const QString columnPattern = args.text(QStringLiteral("column_name"));
    QList<QVariantList> rows;
    for (const TableEntry& t : matchingTables(session, args, "table_qualifier", "table_owner")) {
        // ordinal counts every column before the name filter, so ORDINAL_POSITION keeps the
        // column's place in the table even when only some columns are listed.
        int ordinal = 0;
        for (const ColumnEntry& c : columnsOfTable(session, t.name)) {
            ++ordinal;
            if (!matches(columnPattern, c.name))
                continue;
            const TypeDescription d = describe(c.type);
            // A primary-key column is reported as not nullable even without NOT NULL. NULLABLE and
            // IS_NULLABLE agree because both come from this flag.
            const bool nullable = !c.notNull && c.primaryKey == 0;
            rows.append({session.currentDatabase(), QStringLiteral("dbo"), t.name, c.name,
                         dataType(d, odbc), d.name, d.precision, d.length, d.scale, d.radix,
                         nullable ? 1 : 0, QVariant(), c.defaultValue, sqlDataType(d),
                         datetimeSub(d), octetLength(d), ordinal,
                         nullable ? QStringLiteral("YES") : QStringLiteral("NO"), d.legacy});
        }
    }
    publish(sink, columnListShape(false), rows);
}

void spPkeys(dbs::Session& session, const Args& args, dbs::ResultSink& sink) {
    QList<QVariantList> rows;
    for (const TableEntry& t : matchingTables(session, args, "table_qualifier", "table_owner")) {
        if (t.type != u"TABLE")
            continue;
        // Pairs of (key position, column name). Sorting by position lists a key declared PRIMARY
        // KEY (b, a) as b with KEY_SEQ 1, then a with 2.
        QList<std::pair<int, QString>> keys;
        for (const ColumnEntry& c : columnsOfTable(session, t.name))
            if (c.primaryKey > 0)
                keys.append({c.primaryKey, c.name});
        std::sort(keys.begin(), keys.end());
        for (const auto& [seq, name] : keys)
            rows.append({session.currentDatabase(), QStringLiteral("dbo"), t.name, name, seq,
                         QStringLiteral("PK_") + t.name});
    }
    publish(sink,
            columnsOf({col("TABLE_QUALIFIER", "nvarchar", 128), col("TABLE_OWNER", "nvarchar", 128),
                       col("TABLE_NAME", "nvarchar", 128), col("COLUMN_NAME", "nvarchar", 128),
                       col("KEY_SEQ", "smallint"), col("PK_NAME", "nvarchar", 128)}),
            rows);
}

void spStatistics(dbs::Session& session, const Args& args, dbs::ResultSink& sink) {
    // Only the exact, case-sensitive text "Y" restricts the listing to unique indexes. Any other
    // value lists all of them.
    const bool uniqueOnly = args.text(QStringLiteral("is_unique")).compare(u"Y") == 0;
    const QString indexPattern = args.text(QStringLiteral("index_name"));
    QList<QVariantList> rows;
    const QString database = session.currentDatabase();
    for (const TableEntry& t : matchingTables(session, args, "table_qualifier", "table_owner")) {
        if (t.type != u"TABLE")
            continue;
        // Each table first gets one row with TYPE 0 and nulls for index fields, ahead of its index
        // rows.
        rows.append({database, QStringLiteral("dbo"), t.name, QVariant(), QVariant(), QVariant(), 0,
                     QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
        const dbs::Outcome list = session.execute(
            QStringLiteral(
                "SELECT name, \"unique\", origin FROM pragma_index_list(?) ORDER BY name"),
            {t.name});
        for (const QVariantList& index : list.resultSets.value(0).rows) {
            const bool unique = index.value(1).toInt() != 0;
            QString name = index.value(0).toString();
            // An index that comes from the primary key is shown as "PK_<table>", the same name
            // that sp_pkeys reports. Its columns are still read under the real name in
            // index.value(0).
            if (index.value(2).toString() == u"pk")
                name = QStringLiteral("PK_") + t.name;
            if ((uniqueOnly && !unique) || !matches(indexPattern, name))
                continue;
            const dbs::Outcome cols = session.execute(
                QStringLiteral("SELECT seqno, name FROM pragma_index_info(?) ORDER BY seqno"),
                {index.value(0)});
            for (const QVariantList& c : cols.resultSets.value(0).rows)
                rows.append({database, QStringLiteral("dbo"), t.name, unique ? 0 : 1, t.name, name,
                             3, c.value(0).toInt() + 1, c.value(1), QStringLiteral("A"), QVariant(),
                             QVariant(), QVariant()});
        }
    }
    publish(sink,
            columnsOf({col("TABLE_QUALIFIER", "nvarchar", 128), col("TABLE_OWNER", "nvarchar", 128),
                       col("TABLE_NAME", "nvarchar", 128), col("NON_UNIQUE", "smallint"),
                       col("INDEX_QUALIFIER", "nvarchar", 128), col("INDEX_NAME", "nvarchar", 128),
                       col("TYPE", "smallint"), col("SEQ_IN_INDEX", "smallint"),
                       col("COLUMN_NAME", "nvarchar", 128), col("COLLATION", "char", 1),
                       col("CARDINALITY", "int"), col("PAGES", "int"),
                       col("FILTER_CONDITION", "varchar", 128)}),
            rows);
}

void spSpecialColumns(dbs::Session& session, const Args& args, dbs::ResultSink& sink) {
    const int odbc = odbcVersion(args);
    // compare returns nonzero when the texts differ, so any col_type other than "V"/"v", including
    // none, lists the primary-key columns. "V" gives an empty result set.
    const bool rowId = args.text(QStringLiteral("col_type")).compare(u"V", Qt::CaseInsensitive);
    QList<QVariantList> rows;
    if (rowId) {
        // This procedure's qualifier parameter is named "qualifier", as in its parameter order,
        // rather than "table_qualifier".
        for (const TableEntry& t : matchingTables(session, args, "qualifier", "table_owner")) {
            // The table must equal table_name literally (ignoring case). A pattern such as "t%"
            // that passed matchingTables is therefore dropped here.
            if (t.name.compare(args.text(QStringLiteral("table_name")), Qt::CaseInsensitive))
                continue;
            for (const ColumnEntry& c : columnsOfTable(session, t.name)) {
                if (c.primaryKey == 0)
                    continue;
                const TypeDescription d = describe(c.type);
                rows.append(
                    {1, c.name, dataType(d, odbc), d.name, d.precision, d.length, d.scale, 1});
            }
        }
    }
    publish(sink,
            columnsOf({col("SCOPE", "smallint"), col("COLUMN_NAME", "nvarchar", 128),
                       col("DATA_TYPE", "smallint"), col("TYPE_NAME", "nvarchar", 128),
                       col("PRECISION", "int"), col("LENGTH", "int"), col("SCALE", "smallint"),
                       col("PSEUDO_COLUMN", "smallint")}),
            rows);
}

void spSprocColumns(dbs::Session& session, const Args& args, dbs::ResultSink& sink) {
    const int odbc = odbcVersion(args);
    QString procedure = args.text(QStringLiteral("procedure_name"));
    // Drops a group number such as ";1", so "myproc;1" looks for "myproc". The rest is then used
    // as a LIKE pattern.
    if (const qsizetype semi = procedure.indexOf(u';'); semi >= 0)
        procedure.truncate(semi);
    const QString columnPattern = args.text(QStringLiteral("column_name"));
    QList<QVariantList> rows;
    dbs::Outcome out;
    // A database without a sys_procedures table fails here. The error is swallowed, out keeps no
    // result set, and the procedure returns an empty listing.
    try {
        out = session.execute(
            QStringLiteral("SELECT name, params FROM sys_procedures ORDER BY name"));
    } catch (const dbs::SqlError&) {
        // No procedures in this database.
    }
    const QString database = session.currentDatabase();
    for (const QVariantList& p : out.resultSets.value(0).rows) {
        const QString name = p.value(0).toString();
        if (!matches(procedure, name))
            continue;
        // Names are reported with ";1" appended, the form the caller may send back as
        // procedure_name.
        const QString fullName = name + QStringLiteral(";1");
        // The return value is listed first as an int with COLUMN_TYPE 5, but only when the column
        // pattern matches "@RETURN_VALUE".
        if (matches(columnPattern, QStringLiteral("@RETURN_VALUE")))
            rows.append({database,
                         QStringLiteral("dbo"),
                         fullName,
                         QStringLiteral("@RETURN_VALUE"),
                         5,
                         4,
                         QStringLiteral("int"),
                         10,
                         4,
                         0,
                         10,
                         0,
                         QVariant(),
                         QVariant(),
                         4,
                         QVariant(),
                         QVariant(),
                         0,
                         QStringLiteral("NO"),
                         56});
        // "@a int, @b nvarchar(10) = NULL OUTPUT"
        int depth = 0, ordinal = 0;
        // Splits the parameter text at commas outside parentheses, so "decimal(10,2)" stays whole.
        // "@a int, @b nvarchar(10) = NULL OUTPUT" gives "@a int" and " @b nvarchar(10) = NULL
        // OUTPUT".
        QString current;
        QStringList declarations;
        for (const QChar c : p.value(1).toString()) {
            if (c == u'(')
                ++depth;
            if (c == u')')
                --depth;
            if (c == u',' && depth == 0) {
                declarations.append(current);
                current.clear();
            } else {
                current += c;
            }
        }
        // The last piece is kept unless it is blank. Blank pieces between commas are kept, but
        // they fail the regular expression below and are skipped.
        if (!current.trimmed().isEmpty())
            declarations.append(current);
        // Captures the parameter name, the type with its optional parentheses (after an optional
        // AS), and the rest. For example, "@b nvarchar(10) = NULL OUTPUT" gives "@b",
        // "nvarchar(10)" and " = NULL OUTPUT".
        static const QRegularExpression decl(
            QStringLiteral("^\\s*(@\\w+)\\s+(?:AS\\s+)?([A-Za-z_]+\\s*(?:\\([^)]*\\))?)(.*)$"),
            QRegularExpression::CaseInsensitiveOption);
        for (const QString& d : declarations) {
            const auto m = decl.match(d);
            if (!m.hasMatch())
                continue;
            // The ordinal counts every well-formed declaration before the column filter, so
            // positions match the procedure's parameter order.
            ++ordinal;
            if (!matches(columnPattern, m.captured(1)))
                continue;
            const TypeDescription t = describe(m.captured(2));
            const QString rest = m.captured(3).toUpper();
            // Any "OUT" in the rest, which covers OUT and OUTPUT in any case, makes COLUMN_TYPE 2.
            // Otherwise it is 1.
            const bool output = rest.contains(QStringLiteral("OUT"));
            rows.append({database,
                         QStringLiteral("dbo"),
                         fullName,
                         m.captured(1),
                         output ? 2 : 1,
                         dataType(t, odbc),
                         t.name,
                         t.precision,
                         t.length,
                         t.scale,
                         t.radix,
                         1,
                         QVariant(),
                         QVariant(),
                         sqlDataType(t),
                         datetimeSub(t),
                         octetLength(t),
                         ordinal,
                         QStringLiteral("YES"),
                         t.legacy});
        }
    }
    publish(sink, columnListShape(true), rows);
}

void spServerInfo(const Args& args, dbs::ResultSink& sink) {
    // Each entry is "name\tvalue" under its attribute id and is split at the tab into the two text
    // columns.
    static const QList<std::pair<int, const char*>> attributes{
        {1, "DBMS_NAME\tdbserver"},
        {2, "DBMS_VER\tdbserver 11.00.2100"},
        {10, "OWNER_TERM\towner"},
        {11, "TABLE_TERM\ttable"},
        {12, "MAX_OWNER_NAME_LENGTH\t128"},
        {13, "TABLE_LENGTH\t128"},
        {14, "MAX_QUAL_LENGTH\t128"},
        {15, "COLUMN_LENGTH\t128"},
        {16, "IDENTIFIER_CASE\tMIXED"},
        {17, "TX_ISOLATION\t2"},
        {18, "COLLATION_SEQ\tcharset=iso_1 sort_order=nocase_iso charset_num=1 sort_order_num=52"},
        {19, "SAVEPOINT_SUPPORT\tY"},
        {20, "MULTI_RESULT_SETS\tY"},
        {22, "ACCESSIBLE_TABLES\tY"},
        {100, "USERID_LENGTH\t128"},
        {101, "QUALIFIER_TERM\tdatabase"},
        {102, "NAMED_TRANSACTIONS\tY"},
        {103, "SPROC_AS_LANGUAGE\tY"},
        {104, "ACCESSIBLE_SPROC\tY"},
        {105, "MAX_INDEX_COLS\t16"},
        {106, "RENAME_TABLE\tY"},
        {107, "RENAME_COLUMN\tY"},
        {108, "DROP_COLUMN\tY"},
        {109, "INCREASE_COLUMN_LENGTH\tY"},
        {110, "DDL_IN_TRANSACTION\tY"},
        {111, "DESCENDING_INDEXES\tY"},
        {112, "SP_RENAME\tY"},
        {113, "REMOTE_SPROC\tY"},
        {500, "SYS_SPROC_VERSION\t11.00.2100"},
    };
    const QVariant only = args.value(QStringLiteral("attribute_id"));
    QList<QVariantList> rows;
    for (const auto& [id, text] : attributes) {
        // With attribute_id given, only that id's row is returned, and an id not in the list
        // returns no rows. Without it, every attribute is listed.
        if (!only.isNull() && only.toInt() != id)
            continue;
        const QStringList parts = QString::fromLatin1(text).split(u'\t');
        rows.append({id, parts[0], parts[1]});
    }
    publish(sink,
            columnsOf({col("attribute_id", "int"), col("attribute_name", "varchar", 60),
                       col("attribute_value", "varchar", 255)}),
            rows);
}

// The data types (what ODBC's SQLGetTypeInfo shows), all or those of one ODBC type.
void spDatatypeInfo(const Args& args, dbs::ResultSink& sink) {
    const QVariant only = args.value(QStringLiteral("data_type"));
    // Any ODBCVer of 3 or more counts as 3, and anything else, including none, counts as 2.
    const int odbc = odbcVersion(args) >= 3 ? 3 : 2;
    struct Type {
        const char* name;
        const char* prefix;
        const char* suffix;
        const char* params;
        int caseSensitive, searchable, money, minScale, maxScale;
    };
    static const Type types[] = {
        {"bit", "", "", "", 0, 2, 0, 0, 0},
        {"tinyint", "", "", "", 0, 2, 0, 0, 0},
        {"bigint", "", "", "", 0, 2, 0, 0, 0},
        {"image", "0x", "", "", 0, 0, 0, -1, -1},
        {"varbinary", "0x", "", "max length", 0, 2, 0, -1, -1},
        {"text", "'", "'", "", 0, 1, 0, -1, -1},
        {"char", "'", "'", "length", 0, 3, 0, -1, -1},
        {"numeric", "", "", "precision,scale", 0, 2, 0, 0, 38},
        {"decimal", "", "", "precision,scale", 0, 2, 0, 0, 38},
        {"money", "$", "", "", 0, 2, 1, 4, 4},
        {"int", "", "", "", 0, 2, 0, 0, 0},
        {"smallint", "", "", "", 0, 2, 0, 0, 0},
        {"float", "", "", "", 0, 2, 0, -1, -1},
        {"varchar", "'", "'", "max length", 0, 3, 0, -1, -1},
        {"nchar", "N'", "'", "length", 0, 3, 0, -1, -1},
        {"nvarchar", "N'", "'", "max length", 0, 3, 0, -1, -1},
        {"ntext", "N'", "'", "", 0, 1, 0, -1, -1},
        {"datetime", "'", "'", "", 0, 3, 0, 3, 3},
        {"smalldatetime", "'", "'", "", 0, 3, 0, 0, 0},
    };
    QList<QVariantList> rows;
    for (const Type& t : types) {
        const TypeDescription d = describe(QString::fromLatin1(t.name));
        // datetime and smalldatetime report 93 under ODBC 3 and 11 under ODBC 2. Other types use
        // describe's code.
        const int dataType =
            t.name == std::string_view("datetime") || t.name == std::string_view("smalldatetime")
                ? (odbc >= 3 ? 93 : 11)
                : d.odbc;
        // A null or 0 data_type lists every type. Any other value keeps only types whose reported
        // code equals it.
        if (!only.isNull() && only.toInt() != 0 && only.toInt() != dataType)
            continue;
        const auto text = [](const char* s) {
            return *s ? QVariant(QString::fromLatin1(s)) : QVariant();
        };
        // A negative scale in the table stands for "none" and becomes null.
        const auto scale = [](int v) { return v < 0 ? QVariant() : QVariant(v); };
        // The row follows the 20 columns published below. UNSIGNED_ATTRIBUTE is 0 for the codes
        // describe gives int, smallint, bigint, numeric, decimal/money and float, and 1 for
        // tinyint's code. It is null for all other types.
        rows.append(
            {QString::fromLatin1(t.name),
             dataType,
             d.precision,
             text(t.prefix),
             text(t.suffix),
             text(t.params),
             1,
             t.caseSensitive,
             t.searchable,
             d.odbc == 4 || d.odbc == 5 || d.odbc == -5 || d.odbc == 2 || d.odbc == 3 || d.odbc == 6
                 ? QVariant(0)
                 : (d.odbc == -6 ? QVariant(1) : QVariant()),
             t.money,
             0,
             QString::fromLatin1(t.name),
             scale(t.minScale),
             scale(t.maxScale),
             sqlDataType(d),
             datetimeSub(d),
             d.radix,
             QVariant(),
             0});
    }
    publish(sink,
            columnsOf({col("TYPE_NAME", "nvarchar", 128),
                       col("DATA_TYPE", "smallint"),
                       col("PRECISION", "int"),
                       col("LITERAL_PREFIX", "varchar", 32),
                       col("LITERAL_SUFFIX", "varchar", 32),
                       col("CREATE_PARAMS", "varchar", 32),
                       col("NULLABLE", "smallint"),
                       col("CASE_SENSITIVE", "smallint"),
                       col("SEARCHABLE", "smallint"),
                       col("UNSIGNED_ATTRIBUTE", "smallint"),
                       col("MONEY", "smallint"),
                       col("AUTO_INCREMENT", "smallint"),
                       col("LOCAL_TYPE_NAME", "nvarchar", 128),
                       col("MINIMUM_SCALE", "smallint"),
                       col("MAXIMUM_SCALE", "smallint"),
                       col("SQL_DATA_TYPE", "smallint"),
                       col("SQL_DATETIME_SUB", "smallint"),
                       col("NUM_PREC_RADIX", "int"),
                       col("INTERVAL_PRECISION", "smallint"),
                       col("USERTYPE", "smallint")}),
            rows);
}

} // namespace

// Expects a name already lowercased and matches it exactly against these seven names.
bool isCatalogProcedure(const QString& lower) {
    static const QStringList names{"sp_tables",     "sp_columns",         "sp_pkeys",
                                   "sp_statistics", "sp_special_columns", "sp_sproc_columns",
                                   "sp_server_info"};
    return names.contains(lower);
}

void callCatalogProcedure(dbs::Session& session, const QString& lower,
                          const QList<CatalogArgument>& arguments, dbs::ResultSink& sink) {
    // Each Args gets that procedure's parameter order so positional arguments land on the right
    // names. Any name not matched above is answered with the server-information list.
    if (lower == u"sp_tables")
        spTables(session,
                 Args(arguments, {"table_name", "table_owner", "table_qualifier", "table_type"}),
                 sink);
    else if (lower == u"sp_columns")
        spColumns(session,
                  Args(arguments,
                       {"table_name", "table_owner", "table_qualifier", "column_name", "ODBCVer"}),
                  sink);
    else if (lower == u"sp_pkeys")
        spPkeys(session, Args(arguments, {"table_name", "table_owner", "table_qualifier"}), sink);
    else if (lower == u"sp_statistics")
        spStatistics(session,
                     Args(arguments, {"table_name", "table_owner", "table_qualifier", "index_name",
                                      "is_unique", "accuracy"}),
                     sink);
    else if (lower == u"sp_special_columns")
        spSpecialColumns(session,
                         Args(arguments, {"table_name", "table_owner", "qualifier", "col_type",
                                          "scope", "nullable", "ODBCVer"}),
                         sink);
    else if (lower == u"sp_sproc_columns")
        spSprocColumns(session,
                       Args(arguments, {"procedure_name", "procedure_owner", "procedure_qualifier",
                                        "column_name", "ODBCVer"}),
                       sink);
    else if (lower.startsWith(u"sp_datatype_info"))
        spDatatypeInfo(Args(arguments, {"data_type", "ODBCVer"}), sink);
    else
        spServerInfo(Args(arguments, {"attribute_id"}), sink);
    // The return status 0 is sent after the procedure's single result set.
    sink.returnStatus(0);
}

// Accepts a comma-separated list of arguments, each optionally named with "@name =", whose value
// is a quoted string (with optional N prefix) or a bare word. On any other shape, *ok is set false
// and an empty list is returned, so the caller runs the batch normally. Empty text gives no
// arguments with *ok true.
QList<CatalogArgument> parseExecArguments(const QString& text, bool* ok) {
    QList<CatalogArgument> args;
    *ok = true;
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && text[i].isSpace())
            ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        CatalogArgument a;
        // The argument name keeps its "@" and runs over letters, digits, "_" and "@". It must be
        // followed by "=", or the text is not a literal call.
        if (text[i] == u'@') {
            const qsizetype start = i;
            while (i < text.size() &&
                   (text[i].isLetterOrNumber() || text[i] == u'_' || text[i] == u'@'))
                ++i;
            a.name = text.mid(start, i - start);
            skipBlanks();
            if (i >= text.size() || text[i] != u'=') {
                *ok = false; // a variable as a value: not a literal call
                return {};
            }
            ++i;
            skipBlanks();
        }
        // The N of N'...' is skipped, so Unicode and plain literals give the same string.
        if (i < text.size() && (text[i] == u'N' || text[i] == u'n') && i + 1 < text.size() &&
            text[i + 1] == u'\'')
            ++i;
        if (i < text.size() && text[i] == u'\'') {
            QString value;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    *ok = false;
                    return {};
                }
                // A doubled quote stands for one quote, so 'O''Brien' gives O'Brien. Reaching the
                // end of the text before the closing quote fails the parse.
                if (text[i] == u'\'') {
                    if (i + 1 < text.size() && text[i + 1] == u'\'') {
                        value += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i++];
            }
            a.value = value;
        } else {
            // A bare word runs up to a comma, semicolon or blank. NULL and DEFAULT, in any case,
            // both become null and fall back to Args' empty handling. Any other word, such as 42,
            // stays text. An empty word, as in ",,", fails the parse.
            const qsizetype start = i;
            while (i < text.size() && text[i] != u',' && text[i] != u';' && !text[i].isSpace())
                ++i;
            const QString word = text.mid(start, i - start);
            if (word.isEmpty()) {
                *ok = false;
                return {};
            }
            if (word.compare(u"NULL", Qt::CaseInsensitive) == 0)
                a.value = QVariant();
            else if (word.compare(u"DEFAULT", Qt::CaseInsensitive) == 0)
                a.value = QVariant();
            else
                a.value = word;
        }
        args.append(a);
        skipBlanks();
        // One semicolon is allowed, and only at the very end apart from blanks. Text after it
        // fails the parse.
        if (i < text.size() && text[i] == u';') {
            ++i;
            skipBlanks();
            if (i < text.size()) {
                *ok = false;
                return {};
            }
            break;
        }
        // After a value, only a comma may follow. A trailing comma at the end of the text is
        // accepted and simply ends the list.
        if (i < text.size()) {
            if (text[i] != u',') {
                *ok = false;
                return {};
            }
            ++i;
            skipBlanks();
        }
    }
    return args;
}

bool runCatalogBatch(dbs::Session& session, const QString& batch, dbs::ResultSink& sink) {
    // Optional EXEC or EXECUTE, up to two dotted qualifiers with optional brackets, then a name
    // starting with sp_, then the arguments after whitespace. For example, "EXEC
    // [master].[dbo].[sp_columns] N'orders'" gives group 2 "sp_columns" and group 3 " N'orders'".
    // The qualifiers are ignored.
    static const QRegularExpression call(
        QStringLiteral(
            "^\\s*(?:exec(?:ute)?\\s+)?((?:\\[?\\w+\\]?\\.){0,2}\\[?(sp_\\w+)\\]?)(\\s.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const auto m = call.match(batch);
    // Returning false leaves the batch to the normal path. This happens when the batch is not one
    // call or the name is not a catalog procedure.
    if (!m.hasMatch() || !isCatalogProcedure(m.captured(2).toLower()))
        return false;
    bool ok = false;
    const QList<CatalogArgument> args = parseExecArguments(m.captured(3), &ok);
    if (!ok)
        return false;
    // Reaching here means the call was answered in full, result set and return status included.
    callCatalogProcedure(session, m.captured(2).toLower(), args, sink);
    return true;
}

} // namespace tds
