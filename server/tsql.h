#pragma once
// Transact-SQL text: tokens, splitting a batch into statements, parsing the statements the
// server runs itself (USE, CREATE DATABASE, BACKUP, RESTORE, EXEC, CREATE PROCEDURE) and
// translating everything else into the SQL dialect of the storage engine. Pure functions: no
// database is touched here.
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

// The statements of a batch, trimmed, empty ones dropped: separated by semicolons outside
// quotes, brackets and comments, and by lines holding only GO. CREATE/ALTER PROCEDURE takes
// the rest of its batch (its body holds semicolons).
QStringList splitBatch(const QString& batch);

// The first word of a statement, upper-cased ("" when it does not start with a word).
QString firstWord(const QList<Token>& tokens);

// Resolves a parameter token ("?", "@x", ":x") to its value.
using ParamResolver = std::function<QVariant(const Token&)>;

// A database qualifier of a three-part name -> the schema name to use for it ("" for the
// current database). May throw (unknown database, no access).
using SchemaResolver = std::function<QString(const QString& database)>;

// Translates one statement for the storage engine: [x] and "x" names, N'..' strings, dbo.T,
// db.dbo.T and db..T, UPDATE's qualified SET targets, CREATE TABLE column types (IDENTITY,
// text columns compared without case), SELECT TOP n, INSERT without INTO, DELETE without FROM,
// @@IDENTITY and @@ROWCOUNT.
QString translate(const QString& statement, const SchemaResolver& schemaFor);

// The value of a literal token (string, number, NULL, or a bare word taken as text);
// parameter tokens go to resolve. Throws 170 for anything else.
QVariant literal(const QList<Token>& tokens, qsizetype& i, const ParamResolver& resolve);

// USE [db]
QString parseUse(const QString& statement);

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
// EXEC[UTE] name args, or a statement that is only a procedure call (name args).
ExecCall parseExec(const QString& statement, const ParamResolver& resolve);

struct ProcParam {
    QString name; // without "@"
    QString type; // lower-case type name ("int", "datetime", "varchar")
    bool hasDefault = false;
    QVariant defaultValue;
};
// CREATE PROCEDURE / ALTER PROCEDURE name [@p type [= default] [OUTPUT], ...] AS body
struct ProcedureDefinition {
    bool alter = false;
    QString name;
    QString params; // the declaration text as written (parsed again by parseParams)
    QString body;
};
ProcedureDefinition parseCreateProcedure(const QString& statement);
QList<ProcParam> parseParams(const QString& params);

// DROP PROC[EDURE] a [, b]
QStringList parseDropProcedure(const QString& statement);

// Databases named by the three-part names of a statement (db.dbo.T, db..T); none when the
// statement cannot be read.
QStringList referencedDatabases(const QString& statement);

// Joined parts of a (possibly qualified) name starting at tokens[i]; advances i past it.
// Missing parts (db..T) are empty strings.
QStringList nameParts(const QList<Token>& tokens, qsizetype& i);

} // namespace dbs::tsql
