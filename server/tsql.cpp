/*
 * Turns the text of the server's own statements into plain structs. tokenize splits the text into
 * typed tokens that keep their source positions. Each parse function then walks that list with one
 * shared index i, which every helper advances past whatever it consumes. The expect* helpers throw
 * error 170 naming the token where they stopped, while the accept* helpers return false and leave
 * i unchanged. Values go through literal, which hands parameter tokens to the caller's resolver.
 * Every parser finishes with no tokens left: CREATE and DROP check this explicitly, and BACKUP and
 * RESTORE let parseOptions run to the end.
 */
#include "server/tsql.h"

#include "server/messages.h"

namespace dbs::tsql {
namespace {

// '#' may start a word, so #t is one Word token; the same test decides whether ':' begins a
// parameter.
bool isIdentStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u'#';
}

// '$' and '@' may continue a name but not start one, so a@b reads as a single word.
bool isIdentPart(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'#' || c == u'@';
}

// Every syntax error carries, as its only argument, the text near which parsing stopped.
[[noreturn]] void syntaxError(const QString& near) {
    throw error(170, {near});
}

// Past the end of the tokens the argument is an empty QString, so a statement cut short still
// reports 170.
[[noreturn]] void syntaxError(const QList<Token>& tokens, qsizetype i) {
    syntaxError(i < tokens.size() ? tokens[i].text : QString());
}

// The word is matched without letter case and stepped over; a missing or different token throws at
// that position.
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

// Consumes the symbol only if it is present, so callers can loop on it to read comma lists.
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
    // Only the last part is kept, so db.dbo.x yields x. A first token that is not a name is a
    // syntax error here, where nameParts would instead return an empty list.
    if (i >= tokens.size() || !tokens[i].isName())
        syntaxError(tokens, i);
    return nameParts(tokens, i).last().trimmed();
}

// Any literal taken as text: the number 5 becomes "5", and NULL gives an empty string through
// QVariant::toString.
QString textValue(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    return literal(tokens, i, resolve).toString();
}

} // namespace

// Only Word tokens match, so a quoted [ON] or a string 'ON' never counts as the keyword.
bool Token::is(QStringView word) const {
    return kind == Word && text.compare(word, Qt::CaseInsensitive) == 0;
}

QList<Token> tokenize(const QString& sql) {
    QList<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Each token records its source range from begin to just past end, including quotes or an N
    // prefix, while text holds the cleaned value.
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
                // An exponent is taken only when a digit follows the e or its sign. So 2.5E-3 is
                // one token, while in 1e the number ends at 1 and e starts a word.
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
            // Two-character operators are matched first. Any other character becomes a
            // one-character Symbol, so stray punctuation never makes tokenize fail.
            static const QStringList pairs = {QStringLiteral("<>"), QStringLiteral("!="),
                                              QStringLiteral(">="), QStringLiteral("<="),
                                              QStringLiteral("||"), QStringLiteral("!<"),
                                              QStringLiteral("!>"), QStringLiteral("=="),
                                              QStringLiteral("<<"), QStringLiteral(">>")};
            const QString two = sql.mid(i, 2);
            // At the last character mid returns a single character, which no pair matches.
            i += pairs.contains(two) ? 2 : 1;
            push(Token::Symbol, begin, i, sql.mid(begin, i - begin));
        }
    }
    return out;
}

QStringList nameParts(const QList<Token>& tokens, qsizetype& i) {
    QStringList parts;
    if (i >= tokens.size() || !tokens[i].isName())
        return parts;
    parts << tokens[i++].text;
    // Each dot adds a part. A dot followed by neither a name nor * adds an empty part, so db..T
    // gives db, empty, T, and a trailing dot leaves an empty last part.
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

QVariant literal(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    if (i >= tokens.size())
        syntaxError(tokens, i);
    const Token& t = tokens[i];
    // A sign binds only to a directly following Number token, so -5 gives -5. A sign before
    // anything else lands in the Symbol case and is a syntax error.
    if (t.kind == Token::Symbol && (t.text == u"-" || t.text == u"+") && i + 1 < tokens.size() &&
        tokens[i + 1].kind == Token::Number) {
        ++i;
        const QVariant v = literal(tokens, i, resolve);
        if (t.text == u"+")
            return v;
        // Negation keeps the type: a whole number stays qlonglong and a fraction stays double.
        return v.typeId() == QMetaType::Double ? QVariant(-v.toDouble())
                                               : QVariant(-v.toLongLong());
    }
    ++i;
    switch (t.kind) {
    case Token::String:
        return t.text;
    case Token::Number: {
        bool ok = false;
        // Plain digits give qlonglong. Anything toLongLong rejects, such as a fraction, an
        // exponent or a value beyond 64 bits, is read as a double.
        const qlonglong whole = t.text.toLongLong(&ok);
        if (ok)
            return whole;
        return t.text.toDouble();
    }
    case Token::Param:
        // Without a resolver, a parameter is a syntax error reported near its own text.
        if (!resolve)
            syntaxError(t.text);
        return resolve(t);
    case Token::Word:
        // NULL is the only word with a meaning of its own; any other bare word, such as master,
        // stands for its own text.
        if (t.is(u"NULL"))
            return QVariant();
        return t.text;
    case Token::Quoted:
        return t.text;
    default:
        syntaxError(t.text);
    }
}

namespace {

// ( NAME = x, FILENAME = 'p', SIZE = .., ... )
FileSpec parseFileSpec(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    expectSymbol(tokens, i, u"(");
    FileSpec file;
    // Keys may come in any order and may repeat, with a later NAME or FILENAME overwriting an
    // earlier one. An empty () leaves both fields empty.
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
            // After the size value, one word is dropped as its unit (10 MB), and so is a % symbol
            // (FILEGROWTH = 10%).
            if (i < tokens.size() && tokens[i].kind == Token::Word && !tokens[i].isSymbol(u","))
                ++i; // a unit such as MB or %
            if (i < tokens.size() && tokens[i].isSymbol(u"%"))
                ++i;
        }
        // The comma between entries is optional, so NAME = a FILENAME = 'b' is also accepted.
        acceptSymbol(tokens, i, u",");
    }
    expectSymbol(tokens, i, u")");
    return file;
}

// [WITH] a, b = x, ...: the options of BACKUP and RESTORE, each handled by fn(name, i).
template <typename Fn> void parseOptions(const QList<Token>& tokens, qsizetype& i, Fn fn) {
    // With no tokens left there are no options. Otherwise WITH must come next, so any other
    // trailing token is a syntax error.
    if (i >= tokens.size())
        return;
    expectWord(tokens, i, u"WITH");
    // fn consumes the option's own value by advancing i; after that only a comma or the end may
    // follow, as in WITH INIT, STATS = 10.
    while (i < tokens.size()) {
        if (tokens[i].kind != Token::Word)
            syntaxError(tokens, i);
        const QString option = tokens[i++].text.toUpper();
        fn(option, i);
        if (i < tokens.size())
            expectSymbol(tokens, i, u",");
    }
}

// Only DISK = value is read; the value may be a string, a parameter or a bare word.
QString parseDevice(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    expectWord(tokens, i, u"DISK");
    expectSymbol(tokens, i, u"=");
    return textValue(tokens, i, resolve);
}

// An option without = is a flag and consumes nothing; with = it skips exactly one literal.
void skipOptionValue(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve) {
    if (acceptSymbol(tokens, i, u"="))
        literal(tokens, i, resolve);
}

} // namespace

CreateDatabase parseCreateDatabase(const QString& statement, const ParamResolver& resolve) {
    const QList<Token> tokens = tokenize(statement);
    // Index 2 skips the first two tokens without checking them.
    qsizetype i = 2;
    CreateDatabase out;
    out.name = objectName(tokens, i);
    if (acceptWord(tokens, i, u"ON")) {
        acceptWord(tokens, i, u"PRIMARY");
        out.data = parseFileSpec(tokens, i, resolve);
        // A second data file after a comma is refused with its own message rather than a syntax
        // error.
        if (i < tokens.size() && tokens[i].isSymbol(u","))
            throw error(50000, {QStringLiteral("A database has one data file here.")});
    }
    // LOG ON may appear with or without the ON part. Whichever part is absent leaves its optional
    // empty.
    if (acceptWord(tokens, i, u"LOG")) {
        expectWord(tokens, i, u"ON");
        out.log = parseFileSpec(tokens, i, resolve);
        if (i < tokens.size() && tokens[i].isSymbol(u","))
            throw error(50000, {QStringLiteral("A database has one log file here.")});
    }
    // Any leftover token, such as a COLLATE clause, is a syntax error.
    if (i != tokens.size())
        syntaxError(tokens, i);
    return out;
}

namespace {

// "DROP <kind> name [, name ...]": the names.
QStringList droppedNames(const QString& statement) {
    const QList<Token> tokens = tokenize(statement);
    // Tokens 0 and 1 are skipped unchecked. At least one name is required, and duplicates are kept
    // in the order written.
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
    // If a second token exists and is not DATABASE, the statement gets the not-supported message.
    // If there is no second token, expectWord raises a syntax error instead.
    if (i < tokens.size() && !tokens[i].is(u"DATABASE"))
        throw error(50000, {QStringLiteral("Only BACKUP DATABASE is supported.")});
    expectWord(tokens, i, u"DATABASE");
    Backup out;
    out.database = objectName(tokens, i);
    expectWord(tokens, i, u"TO");
    out.device = parseDevice(tokens, i, resolve);
    if (i < tokens.size() && tokens[i].isSymbol(u","))
        throw error(50000, {QStringLiteral("A backup goes to one device here.")});
    // Options apply left to right, so the last of INIT and NOINIT wins; init stays false if
    // neither appears.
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
    // The kind word decides whether a database name follows. The *ONLY forms take none, but after
    // that they accept the same options as RESTORE DATABASE.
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
        // FILE takes = and a value converted by QVariant::toInt, so a value that is not numeric
        // yields 0.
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

} // namespace dbs::tsql
