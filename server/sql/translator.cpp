/*
 * Turns the parsed T-SQL tree into SQLite SQL text, appending it to the member `sql`; expr() and
 * select() recurse into each other for subqueries, and the statement methods (insert, update,
 * remove, createTable, alterTable, createIndex, createView) build on both. Constant values either
 * go into the text as literals when `inline_` is set or are appended to `params` and written as
 * numbered ?N markers. Variables, globals, client parameters and session functions are resolved
 * through `context_` while translating and bound as values. Identifiers are double-quoted, and the
 * database part of a three-part name becomes an attached schema through context_.schemaFor. Where
 * the two languages differ, the text calls functions named tsql_*.
 */
#include "server/sql/translator.h"

#include "server/messages.h"

#include <QSet>

namespace dbs::sql {
namespace {

// Throws error 50000 with the message; it never returns, so a switch case that calls it needs no
// return after it.
[[noreturn]] void unsupported(const QString& what) {
    throw error(50000, {QStringLiteral("%1 is not supported by this server.").arg(what)});
}

// Gives the SQL literal of a value for inline text: invalid or null becomes NULL, whole numbers
// are written in decimal, byte arrays become a blob literal X'…', and anything else becomes quoted
// text with each quote doubled, e.g. O'Brien becomes 'O''Brien'.
QString literalText(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QStringLiteral("NULL");
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        // Seventeen significant digits reproduce any double exactly when read back; 0.1 is written
        // as 0.10000000000000001.
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return QStringLiteral("X'%1'").arg(QString::fromLatin1(v.toByteArray().toHex()));
    default: {
        QString s = v.toString();
        s.replace(u'\'', QStringLiteral("''"));
        return u'\'' + s + u'\'';
    }
    }
}

// An empty owner counts as dbo, so "sysobjects" and "dbo.sysobjects" match alike.
bool isDbo(const QString& s) {
    return s.isEmpty() || s.compare(u"dbo", Qt::CaseInsensitive) == 0;
}

// A table reference of FROM by its alias, or by its name when it has none.
const TableRef* findTable(const TableRef& t, const QString& name) {
    // The left side of a join is searched before the right, so the leftmost matching table wins;
    // derived tables never match.
    if (t.kind == TableRef::Join) {
        if (const TableRef* l = findTable(*t.left, name))
            return l;
        return findTable(*t.right, name);
    }
    if (t.kind != TableRef::Table)
        return nullptr;
    // Once a table has an alias only the alias matches: in FROM Orders o, the name "o" finds it
    // and "Orders" does not.
    if (!t.alias.isEmpty())
        return t.alias.compare(name, Qt::CaseInsensitive) == 0 ? &t : nullptr;
    // Only the last part of the name is compared, so dbo.T and db.dbo.T both match "T".
    return t.name.last().compare(name, Qt::CaseInsensitive) == 0 ? &t : nullptr;
}

} // namespace

// Doubles any embedded double quote, so a"b becomes "a""b".
QString Translator::quote(const QString& name) {
    QString s = name;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

// In parameter mode the value's 1-based position in `params` is its marker number, so the third
// value appended is written as ?3 and binds by that number whatever order the text is read in.
void Translator::value(const QVariant& v) {
    if (inline_) {
        sql += literalText(v);
        return;
    }
    params << v;
    // Markers ?1 to ?64 are built once and reused; a statement with more values builds each marker
    // string when it is needed.
    static const QStringList markers = [] {
        QStringList m;
        for (int i = 1; i <= 64; ++i)
            m << u'?' + QString::number(i);
        return m;
    }();
    if (params.size() <= markers.size())
        sql += markers[params.size() - 1];
    else
        sql += u'?' + QString::number(params.size());
}

// Writes the arguments from index `from` on, comma-separated; IN passes 1 to skip its left
// operand.
void Translator::args(const Expr& e, size_t from) {
    for (size_t i = from; i < e.args.size(); ++i) {
        if (i > from)
            sql += QStringLiteral(", ");
        expr(*e.args[i]);
    }
}

// Compound forms are written inside their own parentheses, so the grouping of the tree holds
// whatever SQLite's operator precedence is.
void Translator::expr(const Expr& e) {
    switch (e.kind) {
    case Expr::Literal:
        value(e.value);
        return;
    case Expr::Default:
        // insert() drops DEFAULT from VALUES before it gets here, so DEFAULT anywhere else is
        // refused.
        unsupported(QStringLiteral("DEFAULT in this place"));
    case Expr::Variable:
        // Inline text has no parameter list to bind a variable's value to, so a variable there is
        // refused.
        if (inline_)
            unsupported(QStringLiteral("A variable in a definition"));
        value(context_.variable(e.name));
        return;
    // Globals and client parameters are looked up now and bound (or written inline) as constants,
    // so SQLite only ever sees their values.
    case Expr::Global:
        value(context_.global(e.name));
        return;
    case Expr::Param:
        value(context_.clientParameter(e.name));
        return;
    case Expr::Column: {
        // Unquoted one-part names that T-SQL reads as functions without parentheses; a quoted
        // "USER" stays a column. CURRENT_TIMESTAMP stays a call and is evaluated as the statement
        // runs, while the user names are computed now through context_.builtin and bound.
        if (e.parts.size() == 1 && e.parts[0] != u"*" && !e.quoted) {
            const QString upper = e.parts[0].toUpper();
            if (upper == u"CURRENT_TIMESTAMP") {
                sql += QStringLiteral("getdate()");
                return;
            }
            if (upper == u"CURRENT_USER" || upper == u"SESSION_USER" || upper == u"SYSTEM_USER" ||
                upper == u"USER") {
                // SYSTEM_USER is answered as SUSER_SNAME, and CURRENT_USER, SESSION_USER and USER
                // all as USER_NAME, each with no arguments.
                value(context_.builtin(upper == u"SYSTEM_USER" ? QStringLiteral("SUSER_SNAME")
                                                               : QStringLiteral("USER_NAME"),
                                       {}));
                return;
            }
        }
        QStringList parts = e.parts;
        // [db.]dbo.T.c -> "schema"."T"."c"
        QString schema;
        // Four parts are db.owner.table.column: the database becomes a schema and the owner is
        // dropped; three parts are owner.table.column and lose the owner. sales.dbo.T.c becomes
        // "s"."T"."c" where s is schemaFor("sales"), and no prefix is written if that is empty.
        if (parts.size() == 4) {
            schema = context_.schemaFor(parts[0]);
            parts = parts.mid(2);
        } else if (parts.size() == 3) {
            parts = parts.mid(1);
        }
        QStringList out;
        if (!schema.isEmpty())
            out << quote(schema);
        // A star is left unquoted, so T.* keeps its meaning.
        for (const QString& p : parts)
            out << (p == u"*" ? p : quote(p));
        sql += out.join(u'.');
        return;
    }
    case Expr::Unary:
        // Other unary operators are written as op(operand), so -x becomes -(x).
        if (e.name == u"NOT") {
            sql += QStringLiteral("NOT (");
            expr(*e.args[0]);
            sql += u')';
        } else {
            sql += e.name + u'(';
            expr(*e.args[0]);
            sql += u')';
        }
        return;
    case Expr::Binary: {
        const QString& op = e.name;
        // T-SQL's + also joins strings while SQLite's + only adds, so + is handed to tsql_add
        // instead of SQLite's operator.
        if (op == u"+") {
            sql += QStringLiteral("tsql_add(");
            expr(*e.args[0]);
            sql += QStringLiteral(", ");
            expr(*e.args[1]);
            sql += u')';
            return;
        }
        // Division and modulo go through tsql_div and tsql_mod rather than SQLite's own operators.
        if (op == u"/" || op == u"%") {
            sql += op == u"/" ? QStringLiteral("tsql_div(") : QStringLiteral("tsql_mod(");
            expr(*e.args[0]);
            sql += QStringLiteral(", ");
            expr(*e.args[1]);
            sql += u')';
            return;
        }
        // SQLite has no exclusive-or operator, so a ^ b is written as (a | b) - (a & b): for 6 ^
        // 3, 7 - 2 gives 5. Each operand is written twice, so its values are bound twice as well.
        if (op == u"^") {
            sql += QStringLiteral("((");
            expr(*e.args[0]);
            sql += QStringLiteral(") | (");
            expr(*e.args[1]);
            sql += QStringLiteral(")) - ((");
            expr(*e.args[0]);
            sql += QStringLiteral(") & (");
            expr(*e.args[1]);
            sql += QStringLiteral("))");
            return;
        }
        const bool comparison =
            op == u"=" || op == u"<>" || op == u"<" || op == u">" || op == u"<=" || op == u">=";
        // Only when neither side is a column; with a column on either side the plain operator is
        // written below.
        if (comparison && e.args[0]->kind != Expr::Column && e.args[1]->kind != Expr::Column) {
            // Between two values the comparison follows data type precedence and compares
            // text without letter case or trailing blanks; a column brings its own collation
            // (and keeps its indexes usable).
            sql += QStringLiteral("(tsql_cmp(");
            expr(*e.args[0]);
            sql += QStringLiteral(", ");
            expr(*e.args[1]);
            // The original operator is applied to the result against 0, so a <= b becomes
            // (tsql_cmp(a, b) <= 0).
            sql += QStringLiteral(") ") + op + QStringLiteral(" 0)");
            return;
        }
        sql += u'(';
        expr(*e.args[0]);
        sql += u' ' + op + u' ';
        expr(*e.args[1]);
        sql += u')';
        return;
    }
    case Expr::Function:
        function(e);
        return;
    case Expr::Case: {
        // CASE x WHEN v ...: each WHEN compares as = does (data type precedence, text
        // without case or trailing blanks).
        sql += QStringLiteral("CASE");
        // The arguments are [operand], then WHEN/THEN pairs, then [else]. For CASE x WHEN 1 THEN
        // 'a' ELSE 'b' END they are x, 1, 'a', 'b': i starts at 1, pairsEnd is 3, one pair (1,
        // 'a') is written and args[3] is the ELSE.
        size_t i = e.hasOperand ? 1 : 0;
        const size_t pairsEnd = e.hasElse ? e.args.size() - 1 : e.args.size();
        for (; i + 2 <= pairsEnd; i += 2) {
            sql += QStringLiteral(" WHEN ");
            // The operand is written again for every WHEN, so its values are bound once per WHEN.
            if (e.hasOperand) {
                sql += QStringLiteral("tsql_cmp(");
                expr(*e.args[0]);
                sql += QStringLiteral(", ");
                expr(*e.args[i]);
                sql += QStringLiteral(") = 0");
            } else {
                expr(*e.args[i]);
            }
            sql += QStringLiteral(" THEN ");
            expr(*e.args[i + 1]);
        }
        if (e.hasElse) {
            sql += QStringLiteral(" ELSE ");
            expr(*e.args.back());
        }
        sql += QStringLiteral(" END");
        return;
    }
    case Expr::Cast:
        // The target type goes in as its name, length, precision and scale, followed by the
        // optional second argument, or NULL when there is none.
        sql += QStringLiteral("tsql_cast(");
        expr(*e.args[0]);
        sql += QStringLiteral(", '%1', %2, %3, %4, ")
                   .arg(e.type.name)
                   .arg(e.type.length)
                   .arg(e.type.precision)
                   .arg(e.type.scale);
        if (e.args.size() > 1)
            expr(*e.args[1]);
        else
            sql += QStringLiteral("NULL");
        sql += u')';
        return;
    case Expr::Subquery:
        sql += u'(';
        select(*e.select);
        sql += u')';
        return;
    case Expr::Exists:
        sql += QStringLiteral("EXISTS (");
        select(*e.select);
        sql += u')';
        return;
    case Expr::In:
        // Only for a list of values with a non-column left side. 'a' IN ('A', 'b') becomes
        // ((tsql_cmp(?1, ?2) = 0 OR tsql_cmp(?3, ?4) = 0)), binding 'a' once for each item; NOT
        // negates the whole OR.
        if (!e.select && e.args[0]->kind != Expr::Column) {
            // a value IN a list of values: compared as = compares them
            sql += e.negate ? QStringLiteral("(NOT (") : QStringLiteral("((");
            for (size_t i = 1; i < e.args.size(); ++i) {
                if (i > 1)
                    sql += QStringLiteral(" OR ");
                sql += QStringLiteral("tsql_cmp(");
                expr(*e.args[0]);
                sql += QStringLiteral(", ");
                expr(*e.args[i]);
                sql += QStringLiteral(") = 0");
            }
            sql += QStringLiteral("))");
            return;
        }
        // With a column on the left, or with a subquery, SQLite's own IN is used, so the column's
        // collation applies.
        sql += u'(';
        expr(*e.args[0]);
        sql += e.negate ? QStringLiteral(" NOT IN (") : QStringLiteral(" IN (");
        if (e.select)
            select(*e.select);
        else
            args(e, 1);
        sql += QStringLiteral("))");
        return;
    case Expr::Between:
        sql += u'(';
        expr(*e.args[0]);
        sql += e.negate ? QStringLiteral(" NOT BETWEEN ") : QStringLiteral(" BETWEEN ");
        expr(*e.args[1]);
        sql += QStringLiteral(" AND ");
        expr(*e.args[2]);
        sql += u')';
        return;
    case Expr::Like:
        sql += u'(';
        expr(*e.args[0]);
        sql += e.negate ? QStringLiteral(" NOT LIKE ") : QStringLiteral(" LIKE ");
        expr(*e.args[1]);
        // A third argument, when present, is the escape character.
        if (e.args.size() > 2) {
            sql += QStringLiteral(" ESCAPE ");
            expr(*e.args[2]);
        }
        sql += u')';
        return;
    case Expr::IsNull:
        sql += u'(';
        expr(*e.args[0]);
        sql += e.negate ? QStringLiteral(" IS NOT NULL)") : QStringLiteral(" IS NULL)");
        return;
    }
}

// Session functions are computed now and bound; COUNT(*) and DISTINCT aggregates are handled
// first; then known names are mapped, and any other name is written in lower case with its
// arguments unchanged.
void Translator::function(const Expr& e) {
    const QString& fn = e.name;
    auto call = [&](const char* name, size_t from = 0) {
        sql += QLatin1String(name) + u'(';
        args(e, from);
        sql += u')';
    };
    // Throws error 174 with the function's name and its lower bound. Only the functions that call
    // it get their argument count checked.
    auto arity = [&](size_t low, size_t high) {
        if (e.args.size() < low || e.args.size() > high)
            throw error(174, {fn.toLower(), QString::number(low)});
    };
    // Values the session knows: taken when the statement runs.
    static const QSet<QString> sessionValues = {
        "DB_NAME",  "DB_ID",          "SUSER_SNAME",   "SUSER_NAME", "USER_NAME", "HOST_NAME",
        "APP_NAME", "SCOPE_IDENTITY", "IDENT_CURRENT", "USER_ID",    "SUSER_SID", "@@SPID"};
    // The value is computed while translating, so each argument must already be known: a literal,
    // a variable or a client parameter. DB_ID('x') passes, but DB_ID(some column) is refused.
    if (sessionValues.contains(fn)) {
        QVariantList values;
        for (const ExprPtr& a : e.args) {
            if (a->kind == Expr::Literal)
                values << a->value;
            else if (a->kind == Expr::Variable)
                values << context_.variable(a->name);
            else if (a->kind == Expr::Param)
                values << context_.clientParameter(a->name);
            else
                unsupported(QStringLiteral("%1 of an expression").arg(fn));
        }
        value(context_.builtin(fn, values));
        return;
    }
    // A star argument is accepted only by COUNT and COUNT_BIG, and both become count(*).
    if (e.star) {
        if (fn != u"COUNT" && fn != u"COUNT_BIG")
            throw SqlError(170, 15, QStringLiteral("Line 1: Incorrect syntax near '*'."));
        sql += QStringLiteral("count(*)");
        return;
    }
    // COUNT_BIG(DISTINCT …) is written as COUNT(DISTINCT …); other aggregates keep their name.
    if (e.distinct) {
        sql += (fn == u"COUNT_BIG" ? QStringLiteral("COUNT") : fn) + QStringLiteral("(DISTINCT ");
        args(e);
        sql += u')';
        return;
    }
    // SUBSTRING and substr both take the text, a 1-based start and a length, in that order.
    if (fn == u"SUBSTRING") {
        arity(3, 3);
        call("substr");
    } else if (fn == u"LEFT") {
        arity(2, 2);
        call("tsql_left");
    } else if (fn == u"RIGHT") {
        arity(2, 2);
        call("tsql_right");
    } else if (fn == u"CHARINDEX") {
        arity(2, 3);
        call("tsql_charindex");
    } else if (fn == u"PATINDEX") {
        arity(2, 2);
        call("tsql_patindex");
    } else if (fn == u"REPLACE") {
        arity(3, 3);
        call("tsql_replace");
    } else if (fn == u"DATEADD" || fn == u"DATEDIFF" || fn == u"DATEPART" || fn == u"DATENAME") {
        call(fn == u"DATEADD"    ? "tsql_dateadd"
             : fn == u"DATEDIFF" ? "tsql_datediff"
             : fn == u"DATEPART" ? "tsql_datepart"
                                 : "tsql_datename");
    } else if (fn == u"YEAR" || fn == u"MONTH" || fn == u"DAY") {
        // YEAR(d) becomes tsql_datepart('year', d), and MONTH and DAY likewise.
        arity(1, 1);
        sql += QStringLiteral("tsql_datepart('%1', ").arg(fn.toLower());
        expr(*e.args[0]);
        sql += u')';
    } else if (fn == u"ISNULL") {
        // ISNULL(a, b) becomes SQLite's ifnull(a, b), which returns b only when a is NULL.
        arity(2, 2);
        call("ifnull");
    } else if (fn == u"COUNT_BIG") {
        call("count");
    } else if (fn == u"CEILING") {
        call("ceil");
    } else if (fn == u"SPACE" || fn == u"REPLICATE" || fn == u"STR" || fn == u"CHAR" ||
               fn == u"NCHAR" || fn == u"ASCII" || fn == u"UNICODE" || fn == u"NEWID" ||
               fn == u"OBJECT_ID" || fn == u"ISNUMERIC" || fn == u"ISDATE" || fn == u"DATALENGTH" ||
               fn == u"REVERSE" || fn == u"STUFF" || fn == u"OBJECT_NAME" || fn == u"COL_LENGTH") {
        // These keep their T-SQL meaning through a function named after them in lower case:
        // STUFF(…) becomes tsql_stuff(…).
        sql += QStringLiteral("tsql_") + fn.toLower() + u'(';
        args(e);
        sql += u')';
    } else if (fn == u"COALESCE" && e.args.size() == 1) {
        expr(*e.args[0]);
    } else {
        // Same name and meaning in both languages (COUNT, SUM, ABS, ROUND, UPPER, LTRIM,
        // COALESCE, NULLIF, LEN, GETDATE ...); an unknown one is reported by the engine.
        sql += fn.toLower() + u'(';
        args(e);
        sql += u')';
    }
}

// ---- tables ----------------------------------------------------------------------------------

bool Translator::catalogView(const QStringList& parts, const QString& alias) {
    // Splits the name into [db.]owner.table, turning db into a schema. Only
    // INFORMATION_SCHEMA.TABLES, COLUMNS, VIEWS and [dbo.]sysobjects are answered; any other name
    // returns false with nothing written, and tableRef writes it as a table.
    QString schema, owner, table;
    if (parts.size() >= 3) {
        schema = context_.schemaFor(parts[0]);
        owner = parts[1];
        table = parts[2];
    } else if (parts.size() == 2) {
        owner = parts[0];
        table = parts[1];
    } else {
        table = parts[0];
    }
    const QString t = table.toUpper();
    const QString o = owner.toUpper();
    const bool informationSchema = o == u"INFORMATION_SCHEMA";
    if (!(informationSchema && (t == u"TABLES" || t == u"COLUMNS" || t == u"VIEWS")) &&
        !(isDbo(owner) && t == u"SYSOBJECTS"))
        return false;
    // An empty schema means SQLite's "main". The database name is written as a literal for
    // TABLE_CATALOG.
    const QString s = quote(schema.isEmpty() ? QStringLiteral("main") : schema);
    const QString db = literalText(context_.databaseName(schema));
    // Keeps tables and views, leaving out SQLite's own sqlite_ objects and this server's sys_
    // tables. The '!' escape makes '_' literal: unescaped, 'sys_%' would also hide a user table
    // named "system".
    const QString userObjects =
        QStringLiteral("m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite!_%' ESCAPE '!' "
                       "AND m.name NOT LIKE 'sys!_%' ESCAPE '!'");
    QString q;
    if (t == u"SYSOBJECTS") {
        q = QStringLiteral(
                "SELECT m.name AS name, m.rowid AS id, CASE m.type WHEN 'view' THEN "
                "'V' ELSE 'U' END AS xtype, CASE m.type WHEN 'view' THEN 'V' ELSE 'U' "
                "END AS type, 1 AS uid, 0 AS parent_obj, NULL AS crdate FROM %1.sqlite_master m "
                "WHERE %2")
                .arg(s, userObjects);
        // Procedures are added only when the schema has a sys_procedures table, which is what a
        // non-empty column list shows; a procedure's id is its rowid plus 1000000, so row 1 gets
        // 1000001.
        if (!context_
                 .tableColumns(schema.isEmpty() ? QStringLiteral("main") : schema,
                               QStringLiteral("sys_procedures"))
                 .isEmpty())
            q += QStringLiteral(" UNION ALL SELECT p.name, 1000000 + p.rowid, 'P', 'P', 1, 0, NULL "
                                "FROM %1.sys_procedures p")
                     .arg(s);
    } else if (t == u"TABLES") {
        q = QStringLiteral("SELECT %1 AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, m.name AS "
                           "TABLE_NAME, CASE m.type WHEN 'view' THEN 'VIEW' ELSE 'BASE TABLE' END "
                           "AS TABLE_TYPE FROM %2.sqlite_master m WHERE %3")
                .arg(db, s, userObjects);
    } else if (t == u"VIEWS") {
        q = QStringLiteral("SELECT %1 AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, m.name AS "
                           "TABLE_NAME, m.sql AS VIEW_DEFINITION FROM %2.sqlite_master m WHERE "
                           "m.type = 'view'")
                .arg(db, s);
    } else {
        q = QStringLiteral(
                "SELECT %1 AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, m.name AS TABLE_NAME, c.name "
                "AS COLUMN_NAME, c.cid + 1 AS ORDINAL_POSITION, c.dflt_value AS COLUMN_DEFAULT, "
                "CASE WHEN c.\"notnull\" OR c.pk THEN 'NO' ELSE 'YES' END AS IS_NULLABLE, "
                "tsql_typename(c.type) AS DATA_TYPE, tsql_typelength(c.type) AS "
                "CHARACTER_MAXIMUM_LENGTH, tsql_typeprecision(c.type) AS NUMERIC_PRECISION, "
                "tsql_typescale(c.type) AS NUMERIC_SCALE FROM %2.sqlite_master m, "
                "pragma_table_info(m.name, %3) c WHERE %4")
                .arg(db, s, literalText(schema.isEmpty() ? QStringLiteral("main") : schema),
                     userObjects);
    }
    // The query stands in as a derived table named by the alias or by the name as written, so FROM
    // INFORMATION_SCHEMA.TABLES becomes FROM (SELECT …) AS "TABLES".
    sql += u'(' + q + QStringLiteral(") AS ") + quote(alias.isEmpty() ? table : alias);
    return true;
}

// The owner part is always dropped. tempdb names are written unqualified so that SQLite finds the
// temporary table, and another database is qualified with its schema: sales.dbo.Orders becomes
// "s"."Orders", where s is schemaFor("sales").
QString Translator::tableName(const QStringList& parts) {
    if (parts.size() >= 3) {
        if (parts[0].compare(u"tempdb", Qt::CaseInsensitive) == 0)
            return quote(parts.last());
        const QString schema = context_.schemaFor(parts[0]);
        return schema.isEmpty() ? quote(parts.last()) : quote(schema) + u'.' + quote(parts.last());
    }
    return quote(parts.last());
}

void Translator::tableRef(const TableRef& t) {
    switch (t.kind) {
    case TableRef::Table:
        // A table-valued function: the last part of its name is written as given, followed by its
        // arguments and optional alias.
        if (t.call) {
            sql += t.name.last() + u'(';
            for (size_t i = 0; i < t.args.size(); ++i) {
                if (i > 0)
                    sql += QStringLiteral(", ");
                expr(*t.args[i]);
            }
            sql += u')';
            if (!t.alias.isEmpty())
                sql += QStringLiteral(" AS ") + quote(t.alias);
            return;
        }
        // The catalog views are checked first, so a one- or two-part name sysobjects always means
        // the view, even when a user table has that name.
        if (catalogView(t.name, t.alias))
            return;
        sql += tableName(t.name);
        if (!t.alias.isEmpty())
            sql += QStringLiteral(" AS ") + quote(t.alias);
        return;
    case TableRef::Derived:
        sql += u'(';
        select(*t.derived);
        sql += QStringLiteral(") AS ") + quote(t.alias);
        return;
    case TableRef::Join:
        tableRef(*t.left);
        // Only the left side has been written when a RIGHT or FULL join is refused.
        if (t.joinType == u"RIGHT" || t.joinType == u"FULL")
            unsupported(QStringLiteral("%1 OUTER JOIN").arg(t.joinType));
        sql += u' ' + t.joinType + QStringLiteral(" JOIN ");
        // A right side that is itself a join is put in parentheses, so A JOIN (B JOIN C ON …) ON …
        // keeps its nesting.
        if (t.right->kind == TableRef::Join) {
            sql += u'(';
            tableRef(*t.right);
            sql += u')';
        } else {
            tableRef(*t.right);
        }
        if (t.on) {
            sql += QStringLiteral(" ON ");
            expr(*t.on);
        }
        return;
    }
}

// Writes one SELECT without ORDER BY or TOP, which select() adds once for the whole chain.
void Translator::selectCore(const Select& s) {
    sql += QStringLiteral("SELECT ");
    if (s.distinct)
        sql += QStringLiteral("DISTINCT ");
    for (size_t i = 0; i < s.items.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        const SelectItem& item = s.items[i];
        expr(*item.expr);
        // A column reference without an alias keeps the name SQLite gives it.
        if (item.hasAlias)
            sql += QStringLiteral(" AS ") + quote(item.alias);
        else if (item.expr->kind != Expr::Column)
            sql += QStringLiteral(" AS \"\""); // an expression has no name
    }
    // Several FROM items are comma-separated, which makes a cross product as in T-SQL.
    if (!s.from.empty()) {
        sql += QStringLiteral(" FROM ");
        for (size_t i = 0; i < s.from.size(); ++i) {
            if (i > 0)
                sql += QStringLiteral(", ");
            tableRef(*s.from[i]);
        }
    }
    if (s.where) {
        sql += QStringLiteral(" WHERE ");
        expr(*s.where);
    }
    if (!s.groupBy.empty()) {
        sql += QStringLiteral(" GROUP BY ");
        for (size_t i = 0; i < s.groupBy.size(); ++i) {
            if (i > 0)
                sql += QStringLiteral(", ");
            expr(*s.groupBy[i]);
        }
    }
    if (s.having) {
        sql += QStringLiteral(" HAVING ");
        expr(*s.having);
    }
}

// ORDER BY and TOP are taken from the first part and written once after the whole chain, so they
// apply to the combined result; TOP together with a set operator is refused.
void Translator::select(const Select& s) {
    if (s.top && s.next)
        unsupported(QStringLiteral("TOP with UNION"));
    // Each part's setOperator joins it to the part after it, e.g. SELECT … UNION ALL SELECT ….
    for (const Select* part = &s; part; part = part->next.get()) {
        selectCore(*part);
        if (!part->setOperator.isEmpty())
            sql += u' ' + part->setOperator + u' ';
    }
    if (!s.orderBy.empty()) {
        sql += QStringLiteral(" ORDER BY ");
        for (size_t i = 0; i < s.orderBy.size(); ++i) {
            if (i > 0)
                sql += QStringLiteral(", ");
            const Expr& e = *s.orderBy[i].expr;
            // A whole-number literal is written into the text instead of being bound: SQLite reads
            // ORDER BY 2 as the second column, but a bound ?N would sort by a constant.
            if (e.kind == Expr::Literal && e.value.typeId() == QMetaType::LongLong)
                sql += QString::number(e.value.toLongLong()); // a column's position
            else
                expr(e);
            if (s.orderBy[i].descending)
                sql += QStringLiteral(" DESC");
        }
    }
    // TOP n becomes a LIMIT at the end.
    if (s.top) {
        sql += QStringLiteral(" LIMIT ");
        expr(*s.top);
    }
}

// ---- data changes ----------------------------------------------------------------------------

void Translator::insert(const Stmt& s) {
    // A DEFAULT in VALUES drops its column from the insert. With columns a, b, c, INSERT INTO T
    // VALUES (1, DEFAULT, 'x') becomes INSERT INTO "T" ("a", "c") VALUES (?1, ?2).
    const QString table = tableName(s.target);
    QStringList columns = s.columns;
    // DEFAULT in VALUES: the column is left out of that row's insert.
    bool hasDefault = false;
    for (const auto& row : s.values)
        for (const ExprPtr& v : row)
            hasDefault = hasDefault || v->kind == Expr::Default;
    // Only a single row may use DEFAULT, since the dropped columns would differ from row to row.
    if (hasDefault) {
        if (s.values.size() > 1)
            unsupported(QStringLiteral("DEFAULT in a VALUES list of several rows"));
        // Without a column list the table's columns are looked up in "main" or in the schema of
        // its database, so that positions can be matched to names.
        if (columns.isEmpty()) {
            QString schema;
            if (s.target.size() >= 3)
                schema = context_.schemaFor(s.target[0]);
            columns = context_.tableColumns(schema.isEmpty() ? QStringLiteral("main") : schema,
                                            s.target.last());
        }
    }
    sql += QStringLiteral("INSERT INTO ") + table;
    if (s.defaultValues) {
        sql += QStringLiteral(" DEFAULT VALUES");
        return;
    }
    if (hasDefault) {
        const auto& row = s.values[0];
        // Error 213 is raised when the values do not match the columns one to one.
        if (qsizetype(row.size()) != columns.size())
            throw error(213);
        QStringList kept;
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i]->kind != Expr::Default)
                kept << quote(columns[qsizetype(i)]);
        // When every value is DEFAULT, no column is left, and DEFAULT VALUES is written instead.
        if (kept.isEmpty()) {
            sql += QStringLiteral(" DEFAULT VALUES");
            return;
        }
        sql +=
            QStringLiteral(" (") + kept.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (");
        bool first = true;
        for (const ExprPtr& v : row) {
            if (v->kind == Expr::Default)
                continue;
            if (!first)
                sql += QStringLiteral(", ");
            first = false;
            expr(*v);
        }
        sql += u')';
        return;
    }
    if (!columns.isEmpty()) {
        QStringList quoted;
        for (const QString& c : columns)
            quoted << quote(c);
        sql += QStringLiteral(" (") + quoted.join(QStringLiteral(", ")) + u')';
    }
    // INSERT … SELECT takes the query in place of VALUES, after the column list if there is one.
    if (s.select) {
        sql += u' ';
        select(*s.select);
        return;
    }
    sql += QStringLiteral(" VALUES ");
    for (size_t r = 0; r < s.values.size(); ++r) {
        if (r > 0)
            sql += QStringLiteral(", ");
        sql += u'(';
        for (size_t i = 0; i < s.values[r].size(); ++i) {
            if (i > 0)
                sql += QStringLiteral(", ");
            expr(*s.values[r][i]);
        }
        sql += u')';
    }
}

// Writes SQLite's UPDATE … FROM. UPDATE o SET x = 1 FROM Orders o JOIN C c ON c.id = o.cid becomes
// UPDATE "Orders" AS "o" SET "x" = ?1 FROM "C" AS "c" WHERE (("c"."id" = "o"."cid")). When the
// target is not in FROM, every FROM item stays and the statement's own target is updated.
void Translator::update(const Stmt& s) {
    const QString targetName = s.target.last();
    QString table = tableName(s.target);
    QString alias;
    std::vector<const TableRef*> rest;
    QList<const Expr*> joinConditions;
    // The target named in FROM (by alias or name) is the table changed; it leaves FROM, and
    // the conditions of its inner joins join WHERE.
    const TableRef* target = nullptr;
    const TableRef* replacedJoin = nullptr;
    for (const TableRefPtr& t : s.from) {
        // A lone table matches when it is itself the target, found by its alias or, without one,
        // by its name.
        if (!target && t->kind == TableRef::Table && findTable(*t, targetName) == t.get()) {
            target = t.get();
            continue;
        }
        // For a join chain, `chain` collects the joins from the outermost inwards down to the
        // leftmost table, so chain.back() is the join that table starts.
        if (!target && t->kind == TableRef::Join && findTable(*t, targetName)) {
            // only the leftmost table of a chain of inner joins
            const TableRef* j = t.get();
            std::vector<const TableRef*> chain;
            while (j->kind == TableRef::Join) {
                chain.push_back(j);
                j = j->left.get();
            }
            // A target deeper in the join, or a leftmost item that is not a plain table, is
            // refused.
            if (findTable(*j, targetName) != j || j->kind != TableRef::Table)
                unsupported(QStringLiteral("UPDATE ... FROM with its table inside a join"));
            // Only an inner or cross first join can be dissolved, with its ON moving to WHERE
            // without changing which rows match.
            const TableRef* first = chain.back();
            if (first->joinType != u"INNER" && first->joinType != u"CROSS")
                unsupported(QStringLiteral("UPDATE ... FROM with its table in an outer join"));
            target = j;
            replacedJoin = first;
            if (first->on)
                joinConditions << first->on.get();
            rest.push_back(t.get());
            continue;
        }
        rest.push_back(t.get());
    }
    // The target's real name and alias replace the statement's target, which may only have named
    // the alias.
    if (target) {
        table = tableName(target->name);
        alias = target->alias;
    }
    sql += QStringLiteral("UPDATE ") + table;
    if (!alias.isEmpty())
        sql += QStringLiteral(" AS ") + quote(alias);
    sql += QStringLiteral(" SET ");
    for (size_t i = 0; i < s.sets.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        // Only the last part of the column name is written, because SQLite's SET takes bare column
        // names.
        sql += quote(s.sets[i].column.last()) + QStringLiteral(" = ");
        expr(*s.sets[i].value);
    }
    if (!rest.empty()) {
        sql += QStringLiteral(" FROM ");
        bool firstItem = true;
        for (const TableRef* t : rest) {
            if (!firstItem)
                sql += QStringLiteral(", ");
            firstItem = false;
            // Only the chain that held the target is rebuilt; other FROM items are written as they
            // are.
            if (replacedJoin && findTable(*t, targetName)) {
                // rebuild the chain without its first join: its right side starts it
                std::vector<const TableRef*> chain;
                // Gathers the joins above the dissolved one, from the outside in, and replays them
                // from the inside out after its right side, keeping each join's type and ON.
                for (const TableRef* j = t; j != replacedJoin; j = j->left.get())
                    chain.push_back(j);
                tableRef(*replacedJoin->right);
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    sql += u' ' + (*it)->joinType + QStringLiteral(" JOIN ");
                    tableRef(*(*it)->right);
                    if ((*it)->on) {
                        sql += QStringLiteral(" ON ");
                        expr(*(*it)->on);
                    }
                }
            } else {
                tableRef(*t);
            }
        }
    }
    QList<const Expr*> conditions = joinConditions;
    if (s.where)
        conditions << s.where.get();
    // UPDATE TOP(n) picks its rows through rowid with a LIMIT subquery; it is accepted only with
    // no join condition and no WHERE.
    if (s.top) {
        sql += QStringLiteral(" WHERE rowid IN (SELECT rowid FROM ") + table;
        if (!conditions.isEmpty())
            unsupported(QStringLiteral("UPDATE TOP with FROM"));
        sql += QStringLiteral(" LIMIT ");
        expr(*s.top);
        sql += u')';
        return;
    }
    // The join condition and WHERE are joined with AND, each in its own parentheses.
    for (qsizetype i = 0; i < conditions.size(); ++i) {
        sql += i == 0 ? QStringLiteral(" WHERE (") : QStringLiteral(" AND (");
        expr(*conditions[i]);
        sql += u')';
    }
}

// With no FROM a plain DELETE is written, and TOP picks its rows through rowid with the WHERE
// inside the subquery. With FROM, the rows to delete are the target's rowids found by the joined
// query.
void Translator::remove(const Stmt& s) {
    const QString table = tableName(s.target);
    sql += QStringLiteral("DELETE FROM ") + table;
    if (s.from.empty()) {
        // DELETE TOP(2) FROM T WHERE c becomes DELETE FROM "T" WHERE rowid IN (SELECT rowid FROM
        // "T" WHERE c LIMIT ?1).
        if (s.top) {
            sql += QStringLiteral(" WHERE rowid IN (SELECT rowid FROM ") + table;
            if (s.where) {
                sql += QStringLiteral(" WHERE ");
                expr(*s.where);
            }
            sql += QStringLiteral(" LIMIT ");
            expr(*s.top);
            sql += u')';
        } else if (s.where) {
            sql += QStringLiteral(" WHERE ");
            expr(*s.where);
        }
        return;
    }
    // DELETE T FROM T JOIN U ...: the rows of T the query finds.
    const QString targetName = s.target.last();
    // The first FROM item that holds the target, by alias or by name, gives the rowids.
    const TableRef* target = nullptr;
    for (const TableRefPtr& t : s.from)
        if (!target)
            target = findTable(*t, targetName);
    // DELETE o FROM Orders o JOIN X x ON … becomes DELETE FROM "Orders" WHERE rowid IN (SELECT
    // "o".rowid FROM "Orders" AS "o" INNER JOIN "X" AS "x" ON …).
    sql += QStringLiteral(" WHERE rowid IN (SELECT ");
    if (target)
        sql += quote(target->alias.isEmpty() ? target->name.last() : target->alias);
    else
        sql += table;
    sql += QStringLiteral(".rowid FROM ");
    // When the target is not in FROM, it is added as the first item, crossed with the others.
    if (!target)
        sql += table + QStringLiteral(", ");
    for (size_t i = 0; i < s.from.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        tableRef(*s.from[i]);
    }
    if (s.where) {
        sql += QStringLiteral(" WHERE ");
        expr(*s.where);
    }
    if (s.top) {
        sql += QStringLiteral(" LIMIT ");
        expr(*s.top);
    }
    sql += u')';
}

// ---- definitions -----------------------------------------------------------------------------

void Translator::columnDef(const ColumnDef& c, bool pkFromTable) {
    // Writes one column for CREATE TABLE or ADD COLUMN; pkFromTable says that a table-level
    // PRIMARY KEY names this column.
    sql += quote(c.name) + u' ';
    // An identity becomes SQLite's INTEGER PRIMARY KEY AUTOINCREMENT, which numbers the rows
    // itself; its T-SQL type is checked but not written.
    if (c.identity) {
        if (!c.type.isWhole() && c.type.name != u"decimal" && c.type.name != u"numeric")
            throw error(50000, {QStringLiteral("Identity column '%1' must be of a whole number "
                                               "type.")
                                    .arg(c.name)});
        sql += QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    } else {
        TypeSpec t = c.type;
        if (t.length == -2)
            t.length = -1;
        sql += t.text();
        // A text column gets COLLATE NOCASE, so comparisons against it ignore letter case.
        if (c.type.isText())
            sql += QStringLiteral(" COLLATE NOCASE");
        if (c.primaryKey)
            sql += QStringLiteral(" PRIMARY KEY");
    }
    // nullable is 0 for NOT NULL and 1 for NULL. A key column that is neither marked NULL nor an
    // identity also gets NOT NULL, because SQLite lets NULL into a primary key that is not INTEGER
    // PRIMARY KEY.
    if (c.nullable == 0 || ((c.primaryKey || pkFromTable) && c.nullable != 1 && !c.identity))
        sql += QStringLiteral(" NOT NULL");
    if (c.unique)
        sql += QStringLiteral(" UNIQUE");
    if (c.defaultValue) {
        sql += QStringLiteral(" DEFAULT ");
        // SQLite takes a literal default bare but needs any other expression in parentheses, e.g.
        // DEFAULT (getdate()).
        if (c.defaultValue->kind == Expr::Literal) {
            expr(*c.defaultValue);
        } else {
            sql += u'(';
            expr(*c.defaultValue);
            sql += u')';
        }
    }
    // references[0] is the table and the other entries are its columns; the actions are written as
    // given.
    if (!c.references.isEmpty()) {
        sql += QStringLiteral(" REFERENCES ") + quote(c.references[0]);
        if (c.references.size() > 1) {
            QStringList cols;
            for (qsizetype i = 1; i < c.references.size(); ++i)
                cols << quote(c.references[i]);
            sql += QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + u')';
        }
        for (const QString& a : c.referenceActions)
            sql += u' ' + a;
    }
    if (c.check) {
        sql += QStringLiteral(" CHECK (");
        expr(*c.check);
        sql += u')';
    }
}

// A #name becomes a TEMP table that keeps its name, #t included. CREATE TABLE #t (id int IDENTITY,
// PRIMARY KEY (id)) becomes CREATE TEMP TABLE "#t" ("id" INTEGER PRIMARY KEY AUTOINCREMENT).
void Translator::createTable(const Stmt& s) {
    const bool temporary = s.target.last().startsWith(u'#');
    sql += temporary ? QStringLiteral("CREATE TEMP TABLE ") : QStringLiteral("CREATE TABLE ");
    sql += temporary ? quote(s.target.last()) : tableName(s.target);
    sql += QStringLiteral(" (");
    QStringList identity;
    QStringList tableKey;
    // The table-level key is collected first so that columnDef can mark its columns NOT NULL; when
    // several are given, the last one is used.
    for (const TableConstraint& k : s.constraints)
        if (k.kind == u"PRIMARY KEY")
            tableKey = k.columns;
    for (size_t i = 0; i < s.columnDefs.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        const ColumnDef& c = s.columnDefs[i];
        if (c.identity)
            identity << c.name;
        columnDef(c, tableKey.contains(c.name, Qt::CaseInsensitive));
    }
    for (const TableConstraint& k : s.constraints) {
        auto list = [&](const QStringList& names) {
            QStringList q;
            for (const QString& n : names)
                q << quote(n);
            return QStringLiteral("(") + q.join(QStringLiteral(", ")) + u')';
        };
        // A second key declaration of the identity column would give the table two primary keys in
        // SQLite, so it is skipped.
        if (k.kind == u"PRIMARY KEY" && k.columns.size() == 1 &&
            identity.contains(k.columns[0], Qt::CaseInsensitive))
            continue; // the identity column is the key already
        sql += QStringLiteral(", ") + k.kind + u' ';
        if (k.kind == u"CHECK") {
            sql += u'(';
            expr(*k.check);
            sql += u')';
            continue;
        }
        sql += list(k.columns);
        if (k.kind == u"FOREIGN KEY") {
            sql += QStringLiteral(" REFERENCES ") + quote(k.references.value(0));
            if (k.references.size() > 1)
                sql += u' ' + list(k.references.mid(1));
            for (const QString& a : k.referenceActions)
                sql += u' ' + a;
        }
    }
    sql += u')';
}

// SQLite's ALTER TABLE makes one change per statement, so `column` picks one: indexes below the
// number of added columns select an ADD, and the rest count into dropColumns; with two added
// columns, index 2 drops dropColumns[0].
void Translator::alterTable(const Stmt& s, int column) {
    sql += QStringLiteral("ALTER TABLE ") + tableName(s.target);
    // An IDENTITY column cannot be added, since SQLite cannot add a primary key column to an
    // existing table.
    if (column < int(s.columnDefs.size())) {
        if (s.columnDefs[size_t(column)].identity)
            unsupported(QStringLiteral("ALTER TABLE ... ADD of an IDENTITY column"));
        sql += QStringLiteral(" ADD COLUMN ");
        columnDef(s.columnDefs[size_t(column)], false);
    } else {
        sql += QStringLiteral(" DROP COLUMN ") +
               quote(s.dropColumns[column - int(s.columnDefs.size())]);
    }
}

// SQLite writes the schema on the index name and never on the table, as in CREATE INDEX "s"."ix"
// ON "T" (…).
void Translator::createIndex(const Stmt& s) {
    sql += s.unique ? QStringLiteral("CREATE UNIQUE INDEX ") : QStringLiteral("CREATE INDEX ");
    const bool temporary = s.target.last().startsWith(u'#');
    QString schema;
    if (s.target.size() >= 3 && !temporary)
        schema = context_.schemaFor(s.target[0]);
    // An index on a #table goes into the temp schema.
    if (temporary)
        sql += QStringLiteral("temp.");
    else if (!schema.isEmpty())
        sql += quote(schema) + u'.';
    // The index name is names[0], and the empty name when there is none.
    sql += quote(s.names.value(0)) + QStringLiteral(" ON ") + quote(s.target.last()) +
           QStringLiteral(" (");
    QStringList cols;
    for (const QString& c : s.columns)
        cols << quote(c);
    sql += cols.join(QStringLiteral(", ")) + u')';
}

// Writes CREATE VIEW with the optional column list, then the view's query.
void Translator::createView(const Stmt& s) {
    sql += QStringLiteral("CREATE VIEW ") + tableName(s.target);
    if (!s.columns.isEmpty()) {
        QStringList cols;
        for (const QString& c : s.columns)
            cols << quote(c);
        sql += QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + u')';
    }
    sql += QStringLiteral(" AS ");
    select(*s.select);
}

} // namespace dbs::sql
