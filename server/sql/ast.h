#pragma once
// The trees the parser makes of a batch: expressions, queries and one node per statement.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace dbs::sql {

// A Transact-SQL data type as written: name in lower case, length (-1 none, -2 max),
// precision and scale of decimal / numeric.
struct TypeSpec {
    QString name;
    int length = -1;
    int precision = -1;
    int scale = -1;
    bool isText() const;
    bool isWhole() const;
    QString text() const; // "varchar(20)", "decimal(5,2)", "int"
};

struct Select;
struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum Kind {
        Literal,  // value (NULL, number, string)
        Variable, // @x (name lower-cased in `name`)
        Global,   // @@x (name upper-cased)
        Param,    // a client's ? / ?N / :name marker (name as written)
        Column,   // parts: [table.]column, "*" for a star
        Unary,    // op: "-", "+", "~", "NOT"
        Binary,   // op: + - * / % & | ^ || = <> < > <= >= AND OR
        Function, // name (upper-cased), args; star for COUNT(*); distinct
        Case,     // args: [operand] when, then, ... [else]; hasOperand, hasElse
        Cast,     // type, args[0]; args[1] the style of CONVERT
        Subquery, // select
        Exists,   // select
        In,       // args[0] IN (args[1..]) or (select); negate
        Between,  // args[0] BETWEEN args[1] AND args[2]; negate
        Like,     // args[0] LIKE args[1] [ESCAPE args[2]]; negate
        IsNull,   // args[0] IS [NOT] NULL; negate
        Default,  // DEFAULT in VALUES / EXEC arguments
    };
    Kind kind = Literal;
    QString name; // op, function, variable or parameter name
    QVariant value;
    QStringList parts;
    std::vector<ExprPtr> args;
    std::unique_ptr<Select> select;
    TypeSpec type;
    bool negate = false;
    bool star = false;
    bool distinct = false;
    bool hasOperand = false;
    bool hasElse = false;
    bool national = false;
    bool quoted = false; // a Column written [x] or "x": never a keyword
};

struct TableRef;
using TableRefPtr = std::unique_ptr<TableRef>;

struct TableRef {
    enum Kind { Table, Derived, Join };
    Kind kind = Table;
    QStringList name; // parts as written: [db, schema, table], [schema, table] or [table]
    QString alias;
    std::unique_ptr<Select> derived;
    QString joinType; // "INNER", "LEFT", "RIGHT", "FULL", "CROSS"
    TableRefPtr left, right;
    ExprPtr on;
    bool call = false; // a table-valued function of the engine: name(args)
    std::vector<ExprPtr> args;
};

struct SelectItem {
    ExprPtr expr;
    QString alias;
    bool hasAlias = false;
    QString variable; // SELECT @v = expr: the variable (lower-cased)
};

struct OrderItem {
    ExprPtr expr;
    bool descending = false;
};

struct Select {
    bool distinct = false;
    ExprPtr top;
    bool topPercent = false;
    std::vector<SelectItem> items;
    QStringList into; // SELECT ... INTO table
    std::vector<TableRefPtr> from;
    ExprPtr where;
    std::vector<ExprPtr> groupBy;
    ExprPtr having;
    QString setOperator; // "UNION", "UNION ALL", "EXCEPT", "INTERSECT" joining `next`
    std::unique_ptr<Select> next;
    std::vector<OrderItem> orderBy; // of the whole query
};

struct ColumnDef {
    QString name;
    TypeSpec type;
    bool identity = false;
    int nullable = -1; // -1 not said, 0 NOT NULL, 1 NULL
    ExprPtr defaultValue;
    bool primaryKey = false;
    bool unique = false;
    QStringList references; // table, column
    QStringList referenceActions;
    ExprPtr check;
};

struct TableConstraint {
    QString kind; // "PRIMARY KEY", "UNIQUE", "FOREIGN KEY", "CHECK"
    QStringList columns;
    QStringList references; // table, columns...
    QStringList referenceActions;
    ExprPtr check;
};

struct ProcParamDef {
    QString name;     // lower-cased, with "@"
    QString declared; // as written, with "@"
    TypeSpec type;
    ExprPtr defaultValue;
    bool output = false;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;

struct Assignment {
    QString variable; // "@v" lower-cased, or empty
    QStringList column;
    ExprPtr value;
};

struct Declaration {
    QString name; // lower-cased, with "@"
    TypeSpec type;
    ExprPtr value;
};

struct ExecArgument {
    QString name; // "@p" lower-cased, or "" positional
    ExprPtr value;
    bool output = false;
};

struct Stmt {
    enum Kind {
        Select,
        Insert,
        Update,
        Delete,
        CreateTable,
        AlterTable,
        DropTable,
        CreateIndex,
        DropIndex,
        CreateView,
        DropView,
        Truncate,
        Declare,
        SetVariable,
        SetOption,
        If,
        While,
        Break,
        Continue,
        Block,
        Return,
        Print,
        Raiserror,
        BeginTran,
        CommitTran,
        RollbackTran,
        SaveTran,
        Exec,
        Use,
        CreateProcedure,
        DropProcedure,
        ServerStatement, // CREATE/DROP DATABASE, BACKUP, RESTORE: their text goes to the server
        Maintenance,     // bare REINDEX / ANALYZE of the current database
        Empty,
    };
    Kind kind = Empty;
    int line = 1;
    qsizetype begin = 0, end = 0; // the statement's text in its batch
    QString word;                 // ServerStatement: "CREATE DATABASE" ...; SetOption: option

    std::unique_ptr<sql::Select> select; // Select, Insert ... SELECT, CreateView
    QStringList target;                  // table / view / index / procedure / database
    QString alias;
    QStringList columns;                      // INSERT columns, index columns, view columns
    std::vector<std::vector<ExprPtr>> values; // INSERT VALUES rows
    bool defaultValues = false;
    std::vector<Assignment> sets; // UPDATE SET, SET @v
    std::vector<TableRefPtr> from;
    ExprPtr where;
    ExprPtr top;
    std::vector<ColumnDef> columnDefs;
    std::vector<TableConstraint> constraints;
    QStringList dropColumns;
    bool unique = false;
    bool alter = false;
    QStringList names; // DROP TABLE a, b
    std::vector<Declaration> declarations;
    ExprPtr condition;         // IF / WHILE; RETURN value; PRINT value; SET option value
    StmtPtr then, otherwise;   // IF; WHILE body in `then`
    std::vector<StmtPtr> body; // BEGIN ... END
    std::vector<ExprPtr> args; // RAISERROR
    QString optionValue;       // SET option ON/OFF or number
    // EXEC
    QString returnVariable;
    std::vector<ExecArgument> execArgs;
    std::unique_ptr<Stmt> insertExec; // INSERT ... EXEC
    // CREATE PROCEDURE
    QString paramsText, bodyText;
};

} // namespace dbs::sql
