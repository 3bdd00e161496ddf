#pragma once
// The server's own statements read from their text: CREATE DATABASE, DROP DATABASE, BACKUP and
// RESTORE (the front end in server/sql/ finds where they end and hands their text here), and
// the call of a procedure the server carries itself. Pure functions: no database is touched.
#include "server/error.h"
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace dbs::tsql {

struct Token {
    enum Kind { Word, Quoted, String, Number, Param, Symbol };
    Kind kind = Symbol;
    QString text;        // Quoted: the name without its quotes; String: the value unescaped
    qsizetype begin = 0; // position in the source text
    qsizetype end = 0;
    bool is(QStringView word) const; // a Word, without letter case
    bool isSymbol(QStringView symbol) const { return kind == Symbol && text == symbol; }
    bool isName() const { return kind == Word || kind == Quoted; }
};

// Tokens of sql without blanks and comments. Throws 105 for an unclosed quote or bracket.
QList<Token> tokenize(const QString& sql);

// Resolves a parameter token ("?", "@x", ":x") to its value.
using ParamResolver = std::function<QVariant(const Token&)>;

// The value of a literal token (string, number, NULL, or a bare word taken as text);
// parameter tokens go to resolve. Throws 170 for anything else.
QVariant literal(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve);

struct FileSpec {
    QString logicalName;
    QString fileName;
};
// CREATE DATABASE [x] [ON [PRIMARY] (NAME = .., FILENAME = .., ...)] [LOG ON (...)]
struct CreateDatabase {
    QString name;
    std::optional<FileSpec> data;
    std::optional<FileSpec> log;
};
CreateDatabase parseCreateDatabase(const QString& statement, const ParamResolver& resolve);

// DROP DATABASE a [, b ...]
QStringList parseDropDatabase(const QString& statement);

// BACKUP DATABASE [x] TO DISK = N'..' [WITH INIT | NOINIT | FORMAT | NAME = .., ...]
struct Backup {
    QString database;
    QString device;
    bool init = false;
};
Backup parseBackup(const QString& statement, const ParamResolver& resolve);

// RESTORE DATABASE [x] FROM DISK = .. [WITH FILE = n, MOVE 'l' TO 'p', REPLACE, ...]
// RESTORE FILELISTONLY | HEADERONLY | VERIFYONLY FROM DISK = .. [WITH FILE = n]
struct Restore {
    enum Kind { Database, FileListOnly, HeaderOnly, VerifyOnly };
    Kind kind = Database;
    QString database;
    QString device;
    int file = 1;
    QList<QPair<QString, QString>> moves; // in the order written
    bool replace = false;
};
Restore parseRestore(const QString& statement, const ParamResolver& resolve);

// Arguments of EXEC: positional or @name = value.
struct ExecArg {
    QString name; // without "@"; empty for a positional argument
    QVariant value;
    bool isDefault = false; // DEFAULT: the procedure's own default
};
struct ExecCall {
    QString database;  // of a qualified name (db.dbo.proc), else empty
    QString procedure; // trimmed
    QList<ExecArg> args;
};
// Joined parts of a (possibly qualified) name starting at tokens[i]; advances i past it.
// Missing parts (db..T) are empty strings.
QStringList nameParts(const QList<Token>& tokens, qsizetype& i);

} // namespace dbs::tsql
