#include "server/tsql.h"

#include "server/messages.h"

#include <QRegularExpression>

namespace dbs::tsql {
namespace {

bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u'#';
}

bool isIdentPart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@';
}

[[noreturn]] void syntaxError(const QString& near) {
    throw error(170, {near});
}

[[noreturn]] void syntaxError(const QList<Token>& tokens, qsizetype i) {
    syntaxError(i < tokens.size() ? tokens[i].text : QString());
}

Token make(Token::Kind kind, const QString& text) {
    Token t;
    t.kind = kind;
    t.text = text;
    return t;
}

// Index just past the parenthesis matching the one at tokens[open].
qsizetype matching(const QList<Token>& tokens, qsizetype open) {
    int depth = 0;
    for (qsizetype i = open; i < tokens.size(); ++i) {
        if (tokens[i].isSymbol(u"("))
            ++depth;
        else if (tokens[i].isSymbol(u")") && --depth == 0)
            return i + 1;
    }
    syntaxError(tokens, tokens.size());
}

void expectWord(const QList<Token>& tokens, qsizetype& i, QStringView word) {
    if (i >= tokens.size() || !tokens[i].is(word))
        syntaxError(tokens, i);
    ++i;
}

void expectSymbol(const QList<Token>& tokens, qsizetype& i, QStringView symbol) {
    if (i >= tokens.size() || !tokens[i].isSymbol(symbol))
        syntaxError(tokens, i);
    ++i;
}

bool acceptSymbol(const QList<Token>& tokens, qsizetype& i, QStringView symbol) {
    if (i < tokens.size() && tokens[i].isSymbol(symbol)) {
        ++i;
        return true;
    }
    return false;
}

bool acceptWord(const QList<Token>& tokens, qsizetype& i, QStringView word) {
    if (i < tokens.size() && tokens[i].is(word)) {
        ++i;
        return true;
    }
    return false;
}

// A single name (the last part of a qualified one), trimmed.
QString objectName(const QList<Token>& tokens, qsizetype& i) {
    if (i >= tokens.size() || !tokens[i].isName())
        syntaxError(tokens, i);
    return nameParts(tokens, i).last().trimmed();
}

QString textValue(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    return literal(tokens, i, resolve).toString();
}

QString quoteIdent(const QString& name) {
    QString s = name;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

QString quoteString(const QString& value) {
    QString s = value;
    s.replace(u'\'', QStringLiteral("''"));
    return u'\'' + s + u'\'';
}

// ---- CREATE TABLE ----------------------------------------------------------------------

const QStringList TextTypes = {QStringLiteral("char"),   QStringLiteral("varchar"),
                               QStringLiteral("nchar"),  QStringLiteral("nvarchar"),
                               QStringLiteral("text"),   QStringLiteral("ntext"),
                               QStringLiteral("sysname")};
const QStringList BinaryTypes = {QStringLiteral("binary"), QStringLiteral("varbinary"),
                                 QStringLiteral("image")};

QList<QList<Token>> splitAtCommas(const QList<Token>& tokens, qsizetype from, qsizetype to) {
    QList<QList<Token>> parts(1);
    int depth = 0;
    for (qsizetype i = from; i < to; ++i) {
        const Token& t = tokens[i];
        if (t.isSymbol(u"("))
            ++depth;
        else if (t.isSymbol(u")"))
            --depth;
        if (depth == 0 && t.isSymbol(u",")) {
            parts.append(QList<Token>());
            continue;
        }
        parts.last().append(t);
    }
    return parts;
}

// One column definition: types mapped, IDENTITY made an auto-increment key, text compared
// without case, DEFAULT of a function call put between parentheses.
QList<Token> rewriteColumn(const QList<Token>& def, QStringList& identityColumns) {
    if (def.size() < 2 || !def[1].isName())
        return def;
    QList<Token> out{def[0]};
    qsizetype i = 1;
    const Token typeWord = make(Token::Word, def[1].text); // [int] is the type int
    const QString type = typeWord.text.toLower();
    QList<Token> typeArgs;
    ++i;
    if (i < def.size() && def[i].isSymbol(u"(")) {
        const qsizetype end = matching(def, i);
        typeArgs = def.mid(i, end - i);
        i = end;
    }
    QList<Token> rest;
    bool identity = false;
    bool primaryKey = false;
    for (; i < def.size(); ++i) {
        if (def[i].is(u"IDENTITY")) {
            identity = true;
            if (i + 1 < def.size() && def[i + 1].isSymbol(u"("))
                i = matching(def, i + 1) - 1;
        } else if (def[i].is(u"COLLATE") && i + 1 < def.size()) {
            ++i; // every text column compares without case
        } else if (def[i].is(u"PRIMARY") && i + 1 < def.size() && def[i + 1].is(u"KEY")) {
            primaryKey = true;
            ++i;
        } else if (def[i].is(u"DEFAULT") && i + 2 < def.size() && def[i + 1].kind == Token::Word &&
                   def[i + 2].isSymbol(u"(")) {
            const qsizetype end = matching(def, i + 2);
            rest << def[i] << make(Token::Symbol, QStringLiteral("("));
            rest << def.mid(i + 1, end - i - 1);
            rest << make(Token::Symbol, QStringLiteral(")"));
            i = end - 1;
        } else {
            rest << def[i];
        }
    }
    const bool isMax = typeArgs.size() == 3 && typeArgs[1].is(u"max");
    if (identity) {
        identityColumns << def[0].text;
        primaryKey = false;
        out << make(Token::Word, QStringLiteral("INTEGER"))
            << make(Token::Word, QStringLiteral("PRIMARY"))
            << make(Token::Word, QStringLiteral("KEY"))
            << make(Token::Word, QStringLiteral("AUTOINCREMENT"));
    } else if (TextTypes.contains(type) || type == u"uniqueidentifier") {
        out << typeWord;
        if (!isMax)
            out << typeArgs;
        if (primaryKey)
            out << make(Token::Word, QStringLiteral("PRIMARY"))
                << make(Token::Word, QStringLiteral("KEY"));
        out << make(Token::Word, QStringLiteral("COLLATE"))
            << make(Token::Word, QStringLiteral("NOCASE"));
        primaryKey = false;
    } else if (BinaryTypes.contains(type)) {
        out << make(Token::Word, QStringLiteral("BLOB"));
    } else {
        out << typeWord << typeArgs;
    }
    if (primaryKey)
        out << make(Token::Word, QStringLiteral("PRIMARY"))
            << make(Token::Word, QStringLiteral("KEY"));
    out << rest;
    return out;
}

bool isTableConstraint(const QList<Token>& def) {
    return !def.isEmpty() && (def[0].is(u"CONSTRAINT") || def[0].is(u"PRIMARY") ||
                              def[0].is(u"FOREIGN") || def[0].is(u"UNIQUE") || def[0].is(u"CHECK"));
}

// A PRIMARY KEY (c) table constraint on a column already made the key by IDENTITY.
bool isIdentityKey(const QList<Token>& def, const QStringList& identityColumns) {
    qsizetype i = 0;
    if (acceptWord(def, i, u"CONSTRAINT"))
        ++i;
    if (!acceptWord(def, i, u"PRIMARY") || !acceptWord(def, i, u"KEY"))
        return false;
    acceptWord(def, i, u"CLUSTERED");
    acceptWord(def, i, u"NONCLUSTERED");
    if (!acceptSymbol(def, i, u"(") || i >= def.size() || !def[i].isName())
        return false;
    const QString column = def[i++].text;
    acceptWord(def, i, u"ASC");
    acceptWord(def, i, u"DESC");
    return acceptSymbol(def, i, u")") && i == def.size() &&
           identityColumns.contains(column, Qt::CaseInsensitive);
}

QList<Token> rewriteCreateTable(const QList<Token>& tokens) {
    qsizetype open = 2;
    while (open < tokens.size() && !tokens[open].isSymbol(u"("))
        ++open;
    if (open >= tokens.size())
        return tokens;
    const qsizetype close = matching(tokens, open) - 1;
    QStringList identity;
    QList<QList<Token>> columns, constraints;
    for (const QList<Token>& def : splitAtCommas(tokens, open + 1, close)) {
        if (isTableConstraint(def))
            constraints << def;
        else
            columns << rewriteColumn(def, identity);
    }
    for (const QList<Token>& c : constraints) {
        if (!isIdentityKey(c, identity))
            columns << c;
    }
    QList<Token> out = tokens.mid(0, open + 1);
    for (qsizetype k = 0; k < columns.size(); ++k) {
        if (k > 0)
            out << make(Token::Symbol, QStringLiteral(","));
        out << columns[k];
    }
    out << tokens[close]; // storage options after the list (ON [PRIMARY]) mean nothing here
    return out;
}

QList<Token> dropStorageWords(const QList<Token>& tokens) {
    QList<Token> out;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].is(u"CLUSTERED") || tokens[i].is(u"NONCLUSTERED"))
            continue;
        // "ON [PRIMARY]" / "TEXTIMAGE_ON [PRIMARY]" after a closing parenthesis: filegroups.
        if ((tokens[i].is(u"ON") || tokens[i].is(u"TEXTIMAGE_ON")) && i + 1 < tokens.size() &&
            tokens[i + 1].isName() &&
            tokens[i + 1].text.compare(u"PRIMARY", Qt::CaseInsensitive) == 0 && !out.isEmpty() &&
            out.last().isSymbol(u")")) {
            ++i;
            continue;
        }
        out << tokens[i];
    }
    return out;
}

QList<Token> rewriteTop(const QList<Token>& tokens) {
    qsizetype i = 1;
    if (i < tokens.size() && (tokens[i].is(u"DISTINCT") || tokens[i].is(u"ALL")))
        ++i;
    if (i >= tokens.size() || !tokens[i].is(u"TOP"))
        return tokens;
    QList<Token> limit;
    qsizetype after = i + 1;
    if (after < tokens.size() && tokens[after].isSymbol(u"(")) {
        const qsizetype end = matching(tokens, after);
        limit = tokens.mid(after, end - after);
        after = end;
    } else if (after < tokens.size()) {
        limit << tokens[after++];
    }
    QList<Token> out = tokens.mid(0, i);
    out << tokens.mid(after);
    out << make(Token::Word, QStringLiteral("LIMIT")) << limit;
    return out;
}

} // namespace

bool Token::is(QStringView word) const {
    return kind == Word && text.compare(word, Qt::CaseInsensitive) == 0;
}

QList<Token> tokenize(const QString& sql) {
    QList<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto push = [&](Token::Kind kind, qsizetype begin, qsizetype end, const QString& text) {
        Token t;
        t.kind = kind;
        t.text = text;
        t.begin = begin;
        t.end = end;
        out << t;
    };
    // The text up to the closing `close` (i is just past the opening one), where a doubled
    // `close` stands for one; leaves i past the closing one. Unclosed: 105.
    auto delimited = [&](QChar close) {
        QString value;
        while (i < n) {
            if (sql[i] == close) {
                if (i + 1 < n && sql[i + 1] == close) {
                    value += close;
                    i += 2;
                    continue;
                }
                ++i;
                return value;
            }
            value += sql[i++];
        }
        throw error(105, {value});
    };
    while (i < n) {
        const QChar c = sql[i];
        const qsizetype begin = i;
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0)
                throw error(113);
            i = end + 2;
        } else if (c == u'\'' || ((c == u'N' || c == u'n') && i + 1 < n && sql[i + 1] == u'\'')) {
            i += (c == u'\'') ? 1 : 2;
            const QString value = delimited(u'\'');
            push(Token::String, begin, i, value);
        } else if (c == u'[' || c == u'"') {
            ++i;
            const QString value = delimited(c == u'[' ? u']' : u'"');
            push(Token::Quoted, begin, i, value);
        } else if (c == u'@' || (c == u':' && i + 1 < n && isIdentStart(sql[i + 1]))) {
            ++i;
            if (c == u'@' && i < n && sql[i] == u'@')
                ++i;
            while (i < n && isIdentPart(sql[i]))
                ++i;
            push(Token::Param, begin, i, sql.mid(begin, i - begin));
        } else if (c == u'?') {
            ++i;
            while (i < n && sql[i].isDigit())
                ++i;
            push(Token::Param, begin, i, sql.mid(begin, i - begin));
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && sql[i + 1].isDigit())) {
            if (c == u'0' && i + 1 < n && (sql[i + 1] == u'x' || sql[i + 1] == u'X')) {
                i += 2;
                while (i < n && isxdigit(sql[i].toLatin1()))
                    ++i;
            } else {
                while (i < n && sql[i].isDigit())
                    ++i;
                if (i < n && sql[i] == u'.') {
                    ++i;
                    while (i < n && sql[i].isDigit())
                        ++i;
                }
                if (i < n && (sql[i] == u'e' || sql[i] == u'E') && i + 1 < n &&
                    (sql[i + 1].isDigit() || ((sql[i + 1] == u'+' || sql[i + 1] == u'-') &&
                                              i + 2 < n && sql[i + 2].isDigit()))) {
                    i += 2;
                    while (i < n && sql[i].isDigit())
                        ++i;
                }
            }
            push(Token::Number, begin, i, sql.mid(begin, i - begin));
        } else if (isIdentStart(c)) {
            while (i < n && isIdentPart(sql[i]))
                ++i;
            push(Token::Word, begin, i, sql.mid(begin, i - begin));
        } else {
            static const QStringList pairs = {QStringLiteral("<>"), QStringLiteral("!="),
                                              QStringLiteral(">="), QStringLiteral("<="),
                                              QStringLiteral("||"), QStringLiteral("!<"),
                                              QStringLiteral("!>"), QStringLiteral("=="),
                                              QStringLiteral("<<"), QStringLiteral(">>")};
            const QString two = sql.mid(i, 2);
            i += pairs.contains(two) ? 2 : 1;
            push(Token::Symbol, begin, i, sql.mid(begin, i - begin));
        }
    }
    return out;
}

QStringList splitBatch(const QString& batch) {
    // Batches first: a line holding only GO ends one.
    QStringList batches{QString()};
    for (const QString& line : batch.split(u'\n')) {
        if (line.trimmed().compare(u"GO", Qt::CaseInsensitive) == 0)
            batches << QString();
        else
            batches.last() += line + u'\n';
    }
    QStringList statements;
    for (const QString& part : batches) {
        const QList<Token> tokens = tokenize(part);
        if (tokens.isEmpty())
            continue;
        if (tokens.size() > 1 && (tokens[0].is(u"CREATE") || tokens[0].is(u"ALTER")) &&
            (tokens[1].is(u"PROC") || tokens[1].is(u"PROCEDURE"))) {
            statements << part.mid(tokens[0].begin).trimmed();
            continue;
        }
        qsizetype start = 0;
        for (const Token& t : tokens) {
            if (t.isSymbol(u";")) {
                const QString s = part.mid(start, t.begin - start).trimmed();
                if (!s.isEmpty())
                    statements << s;
                start = t.end;
            }
        }
        const QString s = part.mid(start).trimmed();
        if (!s.isEmpty() && !tokenize(s).isEmpty())
            statements << s;
    }
    return statements;
}

QString firstWord(const QList<Token>& tokens) {
    return !tokens.isEmpty() && tokens[0].kind == Token::Word ? tokens[0].text.toUpper()
                                                              : QString();
}

QStringList nameParts(const QList<Token>& tokens, qsizetype& i) {
    QStringList parts;
    if (i >= tokens.size() || !tokens[i].isName())
        return parts;
    parts << tokens[i++].text;
    while (i < tokens.size() && tokens[i].isSymbol(u".")) {
        ++i;
        if (i < tokens.size() && tokens[i].isName())
            parts << tokens[i++].text;
        else if (i < tokens.size() && tokens[i].isSymbol(u"*"))
            parts << tokens[i++].text;
        else
            parts << QString();
    }
    return parts;
}

QStringList referencedDatabases(const QString& statement) {
    QStringList out;
    try {
        const QList<Token> tokens = tokenize(statement);
        for (qsizetype i = 0; i < tokens.size();) {
            if (!tokens[i].isName()) {
                ++i;
                continue;
            }
            const QStringList parts = nameParts(tokens, i);
            if (parts.size() >= 3 && !parts[0].isEmpty() &&
                parts[0].compare(u"dbo", Qt::CaseInsensitive) != 0 &&
                !out.contains(parts[0], Qt::CaseInsensitive))
                out << parts[0];
        }
    } catch (const SqlError&) {
    }
    return out;
}

QString translate(const QString& statement, const SchemaResolver& schemaFor) {
    QList<Token> tokens = tokenize(statement);
    if (tokens.isEmpty())
        return {};
    const QString first = firstWord(tokens);
    if (first == u"CREATE" && tokens.size() > 1 && tokens[1].is(u"TABLE")) {
        tokens = rewriteCreateTable(tokens);
    } else if (first == u"ALTER" && tokens.size() > 4 && tokens[1].is(u"TABLE")) {
        qsizetype i = 2;
        nameParts(tokens, i);
        if (i < tokens.size() && tokens[i].is(u"ADD") && i + 1 < tokens.size() &&
            !tokens[i + 1].is(u"CONSTRAINT") && !tokens[i + 1].is(u"COLUMN")) {
            QStringList identity;
            QList<Token> out = tokens.mid(0, i + 1);
            out << rewriteColumn(tokens.mid(i + 1), identity);
            tokens = out;
        }
    } else if (first == u"SELECT") {
        tokens = rewriteTop(tokens);
    } else if (first == u"INSERT" && tokens.size() > 1 && !tokens[1].is(u"INTO")) {
        tokens.insert(1, make(Token::Word, QStringLiteral("INTO")));
    } else if (first == u"DELETE" && tokens.size() > 1 && !tokens[1].is(u"FROM")) {
        tokens.insert(1, make(Token::Word, QStringLiteral("FROM")));
    }
    if (first == u"CREATE" || first == u"ALTER")
        tokens = dropStorageWords(tokens);

    const bool isUpdate = first == u"UPDATE";
    bool inSet = false;
    bool setTarget = false;
    int depth = 0;
    QStringList out;
    for (qsizetype i = 0; i < tokens.size();) {
        const Token& t = tokens[i];
        if (t.isName()) {
            if (isUpdate && depth == 0 && t.kind == Token::Word) {
                if (t.is(u"SET")) {
                    inSet = setTarget = true;
                    out << t.text;
                    ++i;
                    continue;
                }
                if (t.is(u"WHERE") || t.is(u"FROM"))
                    inSet = setTarget = false;
            }
            QStringList parts = nameParts(tokens, i);
            if (setTarget) {
                // SET [T].[c] = ...: the target column stands alone.
                out << quoteIdent(parts.last());
                setTarget = false;
                continue;
            }
            if (parts.size() == 1) {
                out << (t.kind == Token::Quoted ? quoteIdent(parts[0]) : parts[0]);
                continue;
            }
            // schema.table[.column] with the dbo schema, or database.schema.table[.column].
            QString schema;
            if (parts.size() >= 3 && parts[0].compare(u"dbo", Qt::CaseInsensitive) != 0) {
                schema = schemaFor(parts[0]);
                parts = parts.mid(2);
            } else if (parts[0].compare(u"dbo", Qt::CaseInsensitive) == 0 ||
                       (parts.size() >= 3 && parts[0].isEmpty())) {
                parts = parts.mid(1);
            }
            QStringList quotedParts;
            if (!schema.isEmpty())
                quotedParts << quoteIdent(schema);
            for (const QString& p : parts)
                quotedParts << (p == u"*" ? p : quoteIdent(p));
            out << quotedParts.join(u'.');
            continue;
        }
        switch (t.kind) {
        case Token::String:
            out << quoteString(t.text);
            break;
        case Token::Number:
            if (t.text.startsWith(u"0x", Qt::CaseInsensitive))
                out << QStringLiteral("X'%1'").arg(t.text.mid(2).size() % 2 ? u'0' + t.text.mid(2)
                                                                            : t.text.mid(2));
            else
                out << t.text;
            break;
        case Token::Param:
            if (t.text.compare(u"@@IDENTITY", Qt::CaseInsensitive) == 0)
                out << QStringLiteral("last_insert_rowid()");
            else if (t.text.compare(u"@@ROWCOUNT", Qt::CaseInsensitive) == 0)
                out << QStringLiteral("changes()");
            else
                out << t.text;
            break;
        default:
            if (t.isSymbol(u"("))
                ++depth;
            else if (t.isSymbol(u")"))
                --depth;
            else if (inSet && depth == 0 && t.isSymbol(u","))
                setTarget = true;
            out << t.text;
            break;
        }
        ++i;
    }
    return out.join(u' ');
}

QVariant literal(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    if (i >= tokens.size())
        syntaxError(tokens, i);
    const Token& t = tokens[i];
    if (t.kind == Token::Symbol && (t.text == u"-" || t.text == u"+") && i + 1 < tokens.size() &&
        tokens[i + 1].kind == Token::Number) {
        ++i;
        const QVariant v = literal(tokens, i, resolve);
        if (t.text == u"+")
            return v;
        return v.typeId() == QMetaType::Double ? QVariant(-v.toDouble())
                                               : QVariant(-v.toLongLong());
    }
    ++i;
    switch (t.kind) {
    case Token::String:
        return t.text;
    case Token::Number: {
        bool ok = false;
        const qlonglong whole = t.text.toLongLong(&ok);
        if (ok)
            return whole;
        return t.text.toDouble();
    }
    case Token::Param:
        if (!resolve)
            syntaxError(t.text);
        return resolve(t);
    case Token::Word:
        if (t.is(u"NULL"))
            return QVariant();
        return t.text;
    case Token::Quoted:
        return t.text;
    default:
        syntaxError(t.text);
    }
}

QString parseUse(const QString& statement) {
    const QList<Token> tokens = tokenize(statement);
    qsizetype i = 1;
    const QString name = objectName(tokens, i);
    if (i != tokens.size())
        syntaxError(tokens, i);
    return name;
}

namespace {

// ( NAME = x, FILENAME = 'p', SIZE = .., ... )
FileSpec parseFileSpec(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    expectSymbol(tokens, i, u"(");
    FileSpec file;
    while (i < tokens.size() && !tokens[i].isSymbol(u")")) {
        if (tokens[i].kind != Token::Word)
            syntaxError(tokens, i);
        const QString key = tokens[i++].text.toUpper();
        expectSymbol(tokens, i, u"=");
        if (key == u"NAME") {
            file.logicalName = textValue(tokens, i, resolve);
        } else if (key == u"FILENAME") {
            file.fileName = textValue(tokens, i, resolve);
        } else {
            // SIZE, MAXSIZE, FILEGROWTH: sizes mean nothing for these files.
            literal(tokens, i, resolve);
            if (i < tokens.size() && tokens[i].kind == Token::Word && !tokens[i].isSymbol(u","))
                ++i; // a unit such as MB or %
            if (i < tokens.size() && tokens[i].isSymbol(u"%"))
                ++i;
        }
        acceptSymbol(tokens, i, u",");
    }
    expectSymbol(tokens, i, u")");
    return file;
}

// [WITH] a, b = x, ...: the options of BACKUP and RESTORE, each handled by fn(name, i).
template <typename Fn> void parseOptions(const QList<Token>& tokens, qsizetype& i, Fn fn) {
    if (i >= tokens.size())
        return;
    expectWord(tokens, i, u"WITH");
    while (i < tokens.size()) {
        if (tokens[i].kind != Token::Word)
            syntaxError(tokens, i);
        const QString option = tokens[i++].text.toUpper();
        fn(option, i);
        if (i < tokens.size())
            expectSymbol(tokens, i, u",");
    }
}

QString parseDevice(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    expectWord(tokens, i, u"DISK");
    expectSymbol(tokens, i, u"=");
    return textValue(tokens, i, resolve);
}

void skipOptionValue(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    if (acceptSymbol(tokens, i, u"="))
        literal(tokens, i, resolve);
}

} // namespace

CreateDatabase parseCreateDatabase(const QString& statement, const ParamResolver& resolve) {
    const QList<Token> tokens = tokenize(statement);
    qsizetype i = 2;
    CreateDatabase out;
    out.name = objectName(tokens, i);
    if (acceptWord(tokens, i, u"ON")) {
        acceptWord(tokens, i, u"PRIMARY");
        out.data = parseFileSpec(tokens, i, resolve);
        if (i < tokens.size() && tokens[i].isSymbol(u","))
            throw error(50000, {QStringLiteral("A database has one data file here.")});
    }
    if (acceptWord(tokens, i, u"LOG")) {
        expectWord(tokens, i, u"ON");
        out.log = parseFileSpec(tokens, i, resolve);
        if (i < tokens.size() && tokens[i].isSymbol(u","))
            throw error(50000, {QStringLiteral("A database has one log file here.")});
    }
    if (i != tokens.size())
        syntaxError(tokens, i);
    return out;
}

namespace {

// "DROP <kind> name [, name ...]": the names.
QStringList droppedNames(const QString& statement) {
    const QList<Token> tokens = tokenize(statement);
    qsizetype i = 2;
    QStringList names{objectName(tokens, i)};
    while (acceptSymbol(tokens, i, u","))
        names << objectName(tokens, i);
    if (i != tokens.size())
        syntaxError(tokens, i);
    return names;
}

} // namespace

QStringList parseDropDatabase(const QString& statement) {
    return droppedNames(statement);
}

Backup parseBackup(const QString& statement, const ParamResolver& resolve) {
    const QList<Token> tokens = tokenize(statement);
    qsizetype i = 1;
    if (i < tokens.size() && !tokens[i].is(u"DATABASE"))
        throw error(50000, {QStringLiteral("Only BACKUP DATABASE is supported.")});
    expectWord(tokens, i, u"DATABASE");
    Backup out;
    out.database = objectName(tokens, i);
    expectWord(tokens, i, u"TO");
    out.device = parseDevice(tokens, i, resolve);
    if (i < tokens.size() && tokens[i].isSymbol(u","))
        throw error(50000, {QStringLiteral("A backup goes to one device here.")});
    parseOptions(tokens, i, [&](const QString& option, qsizetype& k) {
        if (option == u"INIT" || option == u"FORMAT")
            out.init = true;
        else if (option == u"NOINIT" || option == u"NOFORMAT")
            out.init = false;
        else if (option == u"DIFFERENTIAL")
            throw error(50000, {QStringLiteral("Differential backups are not supported.")});
        else
            skipOptionValue(tokens, k, resolve); // NAME, DESCRIPTION, STATS, SKIP, ...
    });
    return out;
}

Restore parseRestore(const QString& statement, const ParamResolver& resolve) {
    const QList<Token> tokens = tokenize(statement);
    qsizetype i = 1;
    Restore out;
    if (acceptWord(tokens, i, u"DATABASE")) {
        out.kind = Restore::Database;
        out.database = objectName(tokens, i);
    } else if (acceptWord(tokens, i, u"FILELISTONLY")) {
        out.kind = Restore::FileListOnly;
    } else if (acceptWord(tokens, i, u"HEADERONLY")) {
        out.kind = Restore::HeaderOnly;
    } else if (acceptWord(tokens, i, u"VERIFYONLY")) {
        out.kind = Restore::VerifyOnly;
    } else {
        throw error(50000, {QStringLiteral("Only RESTORE DATABASE, FILELISTONLY, HEADERONLY and "
                                           "VERIFYONLY are supported.")});
    }
    expectWord(tokens, i, u"FROM");
    out.device = parseDevice(tokens, i, resolve);
    if (i < tokens.size() && tokens[i].isSymbol(u","))
        throw error(50000, {QStringLiteral("A restore reads one device here.")});
    parseOptions(tokens, i, [&](const QString& option, qsizetype& k) {
        if (option == u"FILE") {
            expectSymbol(tokens, k, u"=");
            out.file = literal(tokens, k, resolve).toInt();
        } else if (option == u"MOVE") {
            const QString logical = textValue(tokens, k, resolve);
            expectWord(tokens, k, u"TO");
            out.moves.append({logical, textValue(tokens, k, resolve)});
        } else if (option == u"REPLACE") {
            out.replace = true;
        } else if (option == u"NORECOVERY" || option == u"STANDBY") {
            throw error(50000, {QStringLiteral("RESTORE WITH %1 is not supported.").arg(option)});
        } else {
            skipOptionValue(tokens, k, resolve); // RECOVERY, STATS, NOUNLOAD, ...
        }
    });
    return out;
}

ExecCall parseExec(const QString& statement, const ParamResolver& resolve) {
    const QList<Token> tokens = tokenize(statement);
    qsizetype i = 0;
    if (acceptWord(tokens, i, u"EXEC") || acceptWord(tokens, i, u"EXECUTE")) {
        // EXEC @status = proc ...: the status is not kept.
        if (i + 1 < tokens.size() && tokens[i].kind == Token::Param && tokens[i + 1].isSymbol(u"="))
            i += 2;
    }
    if (i < tokens.size() && tokens[i].isSymbol(u"("))
        throw error(50000, {QStringLiteral("EXEC of a statement text is not supported.")});
    if (i >= tokens.size() || !tokens[i].isName())
        syntaxError(tokens, i);
    ExecCall call;
    const QStringList parts = nameParts(tokens, i);
    call.procedure = parts.last().trimmed();
    if (parts.size() >= 3)
        call.database = parts.first();
    while (i < tokens.size()) {
        ExecArg arg;
        if (tokens[i].kind == Token::Param && tokens[i].text.startsWith(u'@') &&
            i + 1 < tokens.size() && tokens[i + 1].isSymbol(u"=")) {
            arg.name = tokens[i].text.mid(1);
            i += 2;
        }
        if (i < tokens.size() && tokens[i].is(u"DEFAULT")) {
            arg.isDefault = true;
            ++i;
        } else {
            arg.value = literal(tokens, i, resolve);
        }
        if (i < tokens.size() && (tokens[i].is(u"OUTPUT") || tokens[i].is(u"OUT")))
            ++i;
        call.args << arg;
        if (i < tokens.size())
            expectSymbol(tokens, i, u",");
    }
    return call;
}

ProcedureDefinition parseCreateProcedure(const QString& statement) {
    const QList<Token> tokens = tokenize(statement);
    ProcedureDefinition out;
    qsizetype i = 0;
    out.alter = tokens.value(0).is(u"ALTER");
    i = 2;
    out.name = objectName(tokens, i);
    qsizetype as = i;
    int depth = 0;
    while (as < tokens.size() && !(depth == 0 && tokens[as].is(u"AS"))) {
        if (tokens[as].isSymbol(u"("))
            ++depth;
        else if (tokens[as].isSymbol(u")"))
            --depth;
        ++as;
    }
    if (as >= tokens.size() || as + 1 >= tokens.size())
        syntaxError(tokens, as);
    qsizetype paramsEnd = as;
    // WITH RECOMPILE / ENCRYPTION before AS changes nothing here.
    for (qsizetype k = i; k < as; ++k) {
        if (tokens[k].is(u"WITH")) {
            paramsEnd = k;
            break;
        }
    }
    if (paramsEnd > i) {
        qsizetype from = tokens[i].begin;
        qsizetype to = tokens[paramsEnd - 1].end;
        if (tokens[i].isSymbol(u"(") && tokens[paramsEnd - 1].isSymbol(u")")) {
            from = tokens[i].end;
            to = tokens[paramsEnd - 1].begin;
        }
        out.params = statement.mid(from, to - from).trimmed();
    }
    out.body = statement.mid(tokens[as + 1].begin).trimmed();
    parseParams(out.params); // refuse a malformed list now rather than at the first EXEC
    return out;
}

QList<ProcParam> parseParams(const QString& params) {
    const QList<Token> tokens = tokenize(params);
    QList<ProcParam> out;
    qsizetype i = 0;
    while (i < tokens.size()) {
        if (tokens[i].kind != Token::Param || !tokens[i].text.startsWith(u'@'))
            syntaxError(tokens, i);
        ProcParam p;
        p.name = tokens[i++].text.mid(1);
        acceptWord(tokens, i, u"AS");
        if (i >= tokens.size() || tokens[i].kind != Token::Word)
            syntaxError(tokens, i);
        p.type = tokens[i++].text.toLower();
        if (i < tokens.size() && tokens[i].isSymbol(u"("))
            i = matching(tokens, i);
        if (acceptSymbol(tokens, i, u"=")) {
            p.hasDefault = true;
            p.defaultValue = literal(tokens, i, {});
        }
        while (i < tokens.size() &&
               (tokens[i].is(u"OUTPUT") || tokens[i].is(u"OUT") || tokens[i].is(u"READONLY")))
            ++i;
        out << p;
        if (i < tokens.size())
            expectSymbol(tokens, i, u",");
    }
    return out;
}

QStringList parseDropProcedure(const QString& statement) {
    return droppedNames(statement);
}

} // namespace dbs::tsql
