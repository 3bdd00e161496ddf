/*
 * Builds statement trees from the text of a Transact-SQL batch by recursive descent over the
 * Lexer's tokens, peeking at most a few tokens ahead. next() is the entry point: it skips
 * semicolons, signals the end of the text or a GO by returning null, and records each statement's
 * line and text span. Expressions descend by precedence from OR through AND, NOT, comparisons and
 * predicates, additive and multiplicative operators and unary signs down to primaries; DepthGuard
 * counts nesting in depth_ on the recursive paths and stops past 200. Syntax errors throw error
 * 170 with the line and the token; constructs the server does not run throw 50000. Procedure
 * bodies are kept as text and parsed again by a nested Parser to check them.
 */
#include "server/sql/parser.h"

#include "server/messages.h"

#include <QSet>

namespace dbs::sql {
namespace {

// Words that never stand for a name where a name could end a statement or a clause.
const QSet<QStringView>& reserved() {
    // Upper-case words looked up by isReserved. The parser uses them to decide whether a word may
    // be an alias, a function or procedure name, or the start of the next statement, so a word
    // added here stops being read as a name in those places.
    static const QSet<QStringView> words = {
        u"ADD",        u"ALL",      u"ALTER",       u"AND",       u"ANY",       u"AS",
        u"ASC",        u"BACKUP",   u"BEGIN",       u"BETWEEN",   u"BREAK",     u"BY",
        u"CASE",       u"CHECK",    u"CHECKPOINT",  u"CLOSE",     u"COMMIT",    u"COMPUTE",
        u"CONSTRAINT", u"CONTINUE", u"CREATE",      u"CROSS",     u"DBCC",      u"DEALLOCATE",
        u"DECLARE",    u"DEFAULT",  u"DELETE",      u"DENY",      u"DESC",      u"DISTINCT",
        u"DROP",       u"ELSE",     u"END",         u"ESCAPE",    u"EXCEPT",    u"EXEC",
        u"EXECUTE",    u"EXISTS",   u"FETCH",       u"FOR",       u"FOREIGN",   u"FROM",
        u"FULL",       u"GOTO",     u"GRANT",       u"GROUP",     u"HAVING",    u"IF",
        u"IN",         u"INNER",    u"INSERT",      u"INTERSECT", u"INTO",      u"IS",
        u"JOIN",       u"KILL",     u"LEFT",        u"LIKE",      u"NOT",       u"NULL",
        u"ON",         u"OPEN",     u"OPTION",      u"OR",        u"ORDER",     u"OUTER",
        u"PRIMARY",    u"PRINT",    u"PROC",        u"PROCEDURE", u"RAISERROR", u"REFERENCES",
        u"RESTORE",    u"RETURN",   u"REVOKE",      u"RIGHT",     u"ROLLBACK",  u"SAVE",
        u"SELECT",     u"SET",      u"SHUTDOWN",    u"TABLE",     u"THEN",      u"TO",
        u"TOP",        u"TRAN",     u"TRANSACTION", u"TRUNCATE",  u"UNION",     u"UNIQUE",
        u"UPDATE",     u"USE",      u"VALUES",      u"WAITFOR",   u"WHEN",      u"WHERE",
        u"WHILE",      u"WITH",     u"REINDEX",     u"ANALYZE"};
    return words;
}

bool isReserved(const Token& t) {
    // Keywords are short and plain ASCII: upper-cased on the stack, no allocation.
    if (t.kind != Token::Word || t.text.size() > 12)
        return false;
    char16_t upper[12];
    for (qsizetype i = 0; i < t.text.size(); ++i) {
        const char16_t c = t.text[i].unicode();
        if (c >= 0x80)
            return false;
        upper[i] = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    }
    // The view over the stack buffer is used only for this lookup and does not outlive the call.
    return reserved().contains(QStringView(upper, t.text.size()));
}

// Statements of the language this server does not run.
const QSet<QString>& unsupportedStatements() {
    // statement() checks the upper-cased first word against these. Without this list, a
    // non-reserved word such as MERGE or BULK would be taken as the name of a procedure to call.
    static const QSet<QString> words = {
        "GOTO",        "WAITFOR", "OPEN",     "FETCH",     "CLOSE",      "DEALLOCATE",
        "GRANT",       "REVOKE",  "DENY",     "DBCC",      "CHECKPOINT", "KILL",
        "SHUTDOWN",    "BULK",    "READTEXT", "WRITETEXT", "UPDATETEXT", "MERGE",
        "RECONFIGURE", "DUMP",    "LOAD",     "SETUSER",   "DISK",       "PRAGMA",
        "ATTACH",      "DETACH",  "VACUUM",   "REPLACE",   "EXPLAIN",    "WITH",
        "OPENXML",     "DISABLE", "ENABLE",   "RECEIVE",   "SEND",       "THROW"};
    return words;
}

// A copy of a token's text that owns its characters (tokens refer to the batch).
QString owned(const QString& text) {
    // Copies the characters, so the result no longer depends on the batch text; procedure
    // parameter names and EXEC argument literals outlive that text.
    return QString(text.constData(), text.size());
}

ExprPtr make(Expr::Kind kind) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    return e;
}

// A binary node keeps the operator text in name and exactly two args, left then right.
ExprPtr binary(const QString& op, ExprPtr l, ExprPtr r) {
    ExprPtr e = make(Expr::Binary);
    e->name = op;
    e->args.push_back(std::move(l));
    e->args.push_back(std::move(r));
    return e;
}

constexpr int MaxDepth = 200;

} // namespace

// Raises depth_ through enter(), which throws past MaxDepth, and lowers it when the scope ends. If
// enter() throws, the destructor does not run; next() resets depth_ before each statement.
struct DepthGuard {
    explicit DepthGuard(Parser& p) : p_(p) { p_.enter(); }
    ~DepthGuard() { --p_.depth_; }
    Parser& p_;
};

// uniqueidentifier is counted as text along with the character types.
bool TypeSpec::isText() const {
    static const QSet<QString> text = {"char", "varchar", "nchar",   "nvarchar",
                                       "text", "ntext",   "sysname", "uniqueidentifier"};
    return text.contains(name);
}

bool TypeSpec::isWhole() const {
    static const QSet<QString> whole = {"int", "integer", "smallint", "tinyint", "bigint", "bit"};
    return whole.contains(name);
}

QString TypeSpec::text() const {
    // Precision takes priority over length. Examples: decimal with precision 10 and scale 2 gives
    // "decimal(10,2)"; float with precision 24 and no scale gives "float(24)"; varchar with length
    // -1 or -2 gives just "varchar".
    if (precision >= 0)
        return scale >= 0 ? QStringLiteral("%1(%2,%3)").arg(name).arg(precision).arg(scale)
                          : QStringLiteral("%1(%2)").arg(name).arg(precision);
    if (length >= 0)
        return QStringLiteral("%1(%2)").arg(name).arg(length);
    return name;
}

// A procedure body starts with first_ false. A batch starts with it true, and next() restores that
// after each GO.
Parser::Parser(const QString& text, bool procedureBody)
    : lexer_(text), procedureBody_(procedureBody), first_(!procedureBody) {}

void Parser::enter() {
    if (++depth_ > MaxDepth) {
        // depth_ is reset before throwing, so the count does not stay above the limit.
        depth_ = 0;
        throw error(50000, {QStringLiteral("Some part of your SQL statement is nested too "
                                           "deeply. Rewrite the query or break it up into "
                                           "smaller queries.")});
    }
}

void Parser::syntaxError() {
    const Token& t = lexer_.peek();
    QString near = t.text;
    if (t.kind == Token::End || t.kind == Token::Go)
        near = lastEnd_ > 0 ? QString() : QString();
    if (t.kind == Token::String)
        near = t.text;
    // The message quotes the line and text of the token that could not be used; that token is
    // peeked, not consumed.
    throw SqlError(170, 15,
                   QStringLiteral("Line %1: Incorrect syntax near '%2'.").arg(t.line).arg(near));
}

void Parser::unsupported(const QString& what) {
    throw error(50000, {QStringLiteral("%1 is not supported by this server.").arg(what)});
}

bool Parser::atStatementEnd() {
    const Token& t = lexer_.peek();
    return t.kind == Token::End || t.kind == Token::Go || t.isSymbol(";");
}

bool Parser::isAliasWord(const Token& t) const {
    // A quoted name or any non-reserved word may follow as an alias, so "FROM t x WHERE" takes x
    // but not WHERE.
    return t.kind == Token::Quoted || (t.kind == Token::Word && !isReserved(t));
}

QString Parser::name() {
    // Accepts a plain word or a [quoted] or "quoted" name; anything else is a syntax error.
    // lastEnd_ follows the end of the name.
    const Token& t = lexer_.peek();
    if (!t.isName())
        syntaxError();
    const Token n = lexer_.next();
    lastEnd_ = n.end;
    return n.text;
}

QStringList Parser::nameParts() {
    // Reads dotted names. A dot followed by neither a name nor "*" gives an empty part, so
    // "pubs..authors" yields ["pubs", "", "authors"]. "t.*" yields ["t", "*"] and ends the name.
    // When a name has three or more parts and the first part is not empty, that first part is
    // recorded once in databases_, regardless of letter case.
    QStringList parts{name()};
    while (lexer_.peek().isSymbol(".")) {
        lastEnd_ = lexer_.next().end;
        if (lexer_.peek().isName())
            parts << name();
        else if (lexer_.peek().isSymbol("*")) {
            lastEnd_ = lexer_.next().end;
            parts << QStringLiteral("*");
            break;
        } else
            parts << QString();
    }
    if (parts.size() >= 3 && !parts[0].isEmpty() && parts.last() != u"*" &&
        !databases_.contains(parts[0], Qt::CaseInsensitive))
        databases_ << parts[0];
    return parts;
}

QStringList Parser::columnList() {
    // Only the last part of each name is kept, and ASC or DESC is read and dropped, as in PRIMARY
    // KEY (a DESC, b).
    expect("(");
    QStringList out;
    do {
        out << nameParts().last();
        acceptWord("ASC") || acceptWord("DESC");
    } while (accept(","));
    expect(")");
    return out;
}

// Reads a type name, possibly qualified, and its sizes into TypeSpec, where -1 means not given.
// Examples: "double precision" becomes float; sysname becomes nvarchar(128); varchar(max) gives
// length -2; decimal(10,2) gives precision 10 and scale 2; decimal(5) gives scale 0; float(24)
// leaves scale -1; varchar(20) gives length 20; decimal alone gets 18 and 0; varchar alone gets
// length -1.
TypeSpec Parser::typeSpec() {
    TypeSpec t;
    if (!lexer_.peek().isName())
        syntaxError();
    QStringList parts = nameParts(); // dbo.type or [int]
    t.name = parts.last().toLower();
    if (t.name == u"double" && acceptWord("PRECISION"))
        t.name = QStringLiteral("float");
    if (t.name == u"sysname") {
        t.name = QStringLiteral("nvarchar");
        t.length = 128;
    }
    if (accept("(")) {
        if (acceptWord("MAX")) {
            t.length = -2;
        } else {
            const Token n = lexer_.next();
            if (n.kind != Token::Number)
                syntaxError();
            const int first = n.text.toInt();
            if (accept(",")) {
                const Token m = lexer_.next();
                if (m.kind != Token::Number)
                    syntaxError();
                t.precision = first;
                t.scale = m.text.toInt();
            } else if (t.name == u"decimal" || t.name == u"numeric" || t.name == u"float") {
                t.precision = first;
                if (t.name != u"float")
                    t.scale = 0;
            } else {
                t.length = first;
            }
        }
        expect(")");
    } else if (t.name == u"decimal" || t.name == u"numeric") {
        t.precision = 18;
        t.scale = 0;
    } else if (t.name == u"char" || t.name == u"varchar" || t.name == u"nchar" ||
               t.name == u"nvarchar" || t.name == u"binary" || t.name == u"varbinary") {
        t.length = -1; // one character where declared, 30 in CAST; decided by the user
    }
    return t;
}

// ---- expressions -----------------------------------------------------------------------------

ExprPtr Parser::expression() {
    // Every nested expression passes this guard, so parentheses, CASE and function arguments all
    // count toward the depth limit.
    DepthGuard guard(*this);
    return orExpr();
}

ExprPtr Parser::orExpr() {
    ExprPtr e = andExpr();
    // Left-associative: a OR b OR c becomes OR(OR(a, b), c). AND binds tighter because each
    // operand comes from andExpr.
    while (acceptWord("OR"))
        e = binary(QStringLiteral("OR"), std::move(e), andExpr());
    return e;
}

ExprPtr Parser::andExpr() {
    ExprPtr e = notExpr();
    while (acceptWord("AND"))
        e = binary(QStringLiteral("AND"), std::move(e), notExpr());
    return e;
}

ExprPtr Parser::notExpr() {
    if (acceptWord("NOT")) {
        // A guard is needed here because a chain of NOT words recurses without passing through
        // expression().
        DepthGuard guard(*this);
        ExprPtr e = make(Expr::Unary);
        e->name = QStringLiteral("NOT");
        e->args.push_back(notExpr());
        return e;
    }
    return predicate();
}

ExprPtr Parser::predicate() {
    // EXISTS takes a full query in parentheses, not an expression.
    if (acceptWord("EXISTS")) {
        expect("(");
        ExprPtr e = make(Expr::Exists);
        e->select = query();
        expect(")");
        return e;
    }
    ExprPtr left = additive();
    const Token& t = lexer_.peek();
    // Only one comparison is taken, and its right side comes from additive, so comparisons do not
    // chain. The other spellings are stored as the standard ones: != as <>, !< as >=, !> as <=,
    // and == as =. The loop stops at once if the token is not a Symbol.
    static const char* const comparisons[] = {"=",  "<>", "!=", "<",  ">",
                                              "<=", ">=", "!<", "!>", "=="};
    for (const char* op : comparisons) {
        if (t.kind != Token::Symbol)
            break;
        if (t.isSymbolText(op)) {
            lexer_.next();
            QString name = QString::fromLatin1(op);
            if (name == u"!=")
                name = QStringLiteral("<>");
            else if (name == u"!<")
                name = QStringLiteral(">=");
            else if (name == u"!>")
                name = QStringLiteral("<=");
            else if (name == u"==")
                name = QStringLiteral("=");
            if (lexer_.peek().is("ALL") || lexer_.peek().is("ANY") || lexer_.peek().is("SOME"))
                unsupported(
                    QStringLiteral("A comparison with %1").arg(lexer_.peek().text.toUpper()));
            return binary(name, std::move(left), additive());
        }
    }
    // NOT is taken here only when IN, LIKE or BETWEEN follows it, which needs a second token of
    // lookahead; otherwise it is left for the caller.
    bool negate = false;
    if (t.is("NOT") &&
        (lexer_.peek(1).is("IN") || lexer_.peek(1).is("LIKE") || lexer_.peek(1).is("BETWEEN"))) {
        lexer_.next();
        negate = true;
    }
    if (acceptWord("IN")) {
        // args[0] is the tested value. A list adds its items after it, while a subquery goes into
        // select and leaves args with one element.
        ExprPtr e = make(Expr::In);
        e->negate = negate;
        e->args.push_back(std::move(left));
        expect("(");
        if (lexer_.peek().is("SELECT")) {
            e->select = query();
        } else {
            do
                e->args.push_back(expression());
            while (accept(","));
        }
        expect(")");
        return e;
    }
    if (acceptWord("LIKE")) {
        // args holds the value, the pattern and, with ESCAPE, the escape character.
        ExprPtr e = make(Expr::Like);
        e->negate = negate;
        e->args.push_back(std::move(left));
        e->args.push_back(additive());
        if (acceptWord("ESCAPE"))
            e->args.push_back(additive());
        return e;
    }
    if (acceptWord("BETWEEN")) {
        ExprPtr e = make(Expr::Between);
        e->negate = negate;
        // The bounds come from additive, so the AND between them belongs to BETWEEN and is not
        // read as a logical AND. Example: x BETWEEN 1 AND 5 AND y = 2 gives AND(BETWEEN(x, 1, 5),
        // y = 2).
        e->args.push_back(std::move(left));
        e->args.push_back(additive());
        expectWord("AND");
        e->args.push_back(additive());
        return e;
    }
    if (negate)
        syntaxError();
    if (acceptWord("IS")) {
        // negate records IS NOT NULL; the operand is the only arg.
        ExprPtr e = make(Expr::IsNull);
        e->negate = acceptWord("NOT");
        expectWord("NULL");
        e->args.push_back(std::move(left));
        return e;
    }
    return left;
}

ExprPtr Parser::additive() {
    ExprPtr e = multiplicative();
    for (;;) {
        const Token& t = lexer_.peek();
        // +, -, &, |, ^ and || share one level and group from the left, so a - b + c is (a - b) +
        // c.
        if (t.isSymbol("+") || t.isSymbol("-") || t.isSymbol("&") || t.isSymbol("|") ||
            t.isSymbol("^") || t.isSymbol("||")) {
            const QString op = lexer_.next().text;
            e = binary(op, std::move(e), multiplicative());
        } else {
            return e;
        }
    }
}

ExprPtr Parser::multiplicative() {
    ExprPtr e = unary();
    for (;;) {
        const Token& t = lexer_.peek();
        // These group from the left one level tighter, so a + b * c keeps b * c together.
        if (t.isSymbol("*") || t.isSymbol("/") || t.isSymbol("%")) {
            const QString op = lexer_.next().text;
            e = binary(op, std::move(e), unary());
        } else {
            return e;
        }
    }
}

ExprPtr Parser::unary() {
    const Token& t = lexer_.peek();
    // The sign applies to the result of unary(), so it binds tighter than * and /.
    if (t.isSymbol("-") || t.isSymbol("+") || t.isSymbol("~")) {
        DepthGuard guard(*this);
        const QString op = lexer_.next().text;
        ExprPtr operand = unary();
        // A minus before a numeric literal is folded into the literal. Examples: -5 becomes the
        // integer -5; -1.5 becomes -1.5; - -5 folds twice to 5. The digits of 9223372036854775808
        // overflow a qlonglong, so -9223372036854775808 folds to a double. A minus before anything
        // else stays a Unary node.
        if (op == u"-" && operand->kind == Expr::Literal && !operand->value.isNull() &&
            (operand->value.typeId() == QMetaType::LongLong ||
             operand->value.typeId() == QMetaType::Double)) {
            operand->value = operand->value.typeId() == QMetaType::LongLong
                                 ? QVariant(-operand->value.toLongLong())
                                 : QVariant(-operand->value.toDouble());
            return operand;
        }
        // Unary plus produces no node.
        if (op == u"+")
            return operand;
        ExprPtr e = make(Expr::Unary);
        e->name = op;
        e->args.push_back(std::move(operand));
        return e;
    }
    return primary();
}

ExprPtr Parser::primary() {
    const Token& t = lexer_.peek();
    switch (t.kind) {
    case Token::Number: {
        const Token n = lexer_.next();
        lastEnd_ = n.end;
        ExprPtr e = make(Expr::Literal);
        // Hex literals become bytes, and an odd number of digits gets a leading zero, so 0x1F2 is
        // read as 01F2, which is two bytes.
        if (n.text.startsWith(u"0x", Qt::CaseInsensitive)) {
            QString hex = n.text.mid(2);
            if (hex.size() % 2)
                hex.prepend(u'0');
            e->value = QByteArray::fromHex(hex.toLatin1());
        } else {
            bool ok = false;
            // Text that fits a qlonglong stays an integer; 1.5, 1e3 and whole numbers too large
            // for it become doubles.
            const qlonglong whole = n.text.toLongLong(&ok);
            e->value = ok ? QVariant(whole) : QVariant(n.text.toDouble());
        }
        return e;
    }
    case Token::String: {
        const Token s = lexer_.next();
        lastEnd_ = s.end;
        ExprPtr e = make(Expr::Literal);
        e->value = s.text;
        e->national = s.national;
        return e;
    }
    case Token::Variable: {
        const Token v = lexer_.next();
        lastEnd_ = v.end;
        ExprPtr e = make(Expr::Variable);
        // Variable names are lower-cased, so @Total and @total are the same variable; global names
        // are upper-cased instead.
        e->name = v.text.toLower();
        return e;
    }
    case Token::Global: {
        const Token v = lexer_.next();
        lastEnd_ = v.end;
        ExprPtr e = make(Expr::Global);
        e->name = v.text.toUpper();
        return e;
    }
    case Token::Param: {
        const Token v = lexer_.next();
        lastEnd_ = v.end;
        ExprPtr e = make(Expr::Param);
        // The name is kept as written: "?", "?3" or ":name".
        e->name = v.text;
        return e;
    }
    case Token::Symbol:
        if (t.isSymbol("(")) {
            DepthGuard guard(*this);
            lexer_.next();
            ExprPtr e;
            // A parenthesis that opens with SELECT holds a scalar subquery; otherwise it only
            // groups an expression.
            if (lexer_.peek().is("SELECT")) {
                e = make(Expr::Subquery);
                e->select = query();
            } else {
                e = expression();
            }
            expect(")");
            return e;
        }
        if (t.isSymbol("*")) {
            lastEnd_ = lexer_.next().end;
            ExprPtr e = make(Expr::Column);
            e->parts << QStringLiteral("*");
            return e;
        }
        // syntaxError() always throws, so control never reaches the next case.
        syntaxError();
    case Token::Quoted: {
        // Here a quoted name is always a column reference; quoted names are not taken as function
        // names.
        ExprPtr e = make(Expr::Column);
        e->quoted = true;
        e->parts = nameParts();
        return e;
    }
    case Token::Word: {
        if (t.is("NULL")) {
            lastEnd_ = lexer_.next().end;
            return make(Expr::Literal);
        }
        if (t.is("DEFAULT")) {
            lastEnd_ = lexer_.next().end;
            return make(Expr::Default);
        }
        if (t.is("CASE")) {
            DepthGuard guard(*this);
            lexer_.next();
            ExprPtr e = make(Expr::Case);
            // args holds the optional operand first, then the WHEN and THEN expressions in pairs,
            // then the optional ELSE value; hasOperand and hasElse say how to split them. Example:
            // CASE x WHEN 1 THEN 'a' ELSE 'b' END gives args [x, 1, 'a', 'b'].
            if (!lexer_.peek().is("WHEN")) {
                e->hasOperand = true;
                e->args.push_back(expression());
            }
            while (acceptWord("WHEN")) {
                e->args.push_back(expression());
                expectWord("THEN");
                e->args.push_back(expression());
            }
            if (acceptWord("ELSE")) {
                e->hasElse = true;
                e->args.push_back(expression());
            }
            expectWord("END");
            return e;
        }
        // A non-reserved word directly followed by "(" is a built-in function call, and its name
        // is upper-cased.
        if (lexer_.peek(1).isSymbol("(") && !isReserved(t)) {
            const QString fn = lexer_.next().text.toUpper();
            return function(fn);
        }
        // LEFT and RIGHT are reserved for joins but are also string functions, so they are let
        // through when a "(" follows.
        if ((t.is("LEFT") || t.is("RIGHT")) && lexer_.peek(1).isSymbol("(")) {
            const QString fn = lexer_.next().text.toUpper();
            return function(fn);
        }
        if (isReserved(t))
            syntaxError();
        ExprPtr e = make(Expr::Column);
        e->parts = nameParts();
        // The "(" is checked after the whole dotted name, so dbo.f(1) is refused as a user-defined
        // function.
        if (lexer_.peek().isSymbol("(")) {
            // dbo.f(...): a user-defined function
            unsupported(QStringLiteral("The user-defined function '%1'").arg(e->parts.join(u'.')));
        }
        return e;
    }
    default:
        syntaxError();
    }
}

ExprPtr Parser::function(const QString& fn) {
    DepthGuard guard(*this);
    expect("(");
    // CAST(x AS type) and CONVERT(type, x[, style]) both become Cast nodes, with the value in
    // args[0] and CONVERT's style, when given, in args[1].
    if (fn == u"CAST") {
        ExprPtr e = make(Expr::Cast);
        e->args.push_back(expression());
        expectWord("AS");
        e->type = typeSpec();
        expect(")");
        return e;
    }
    if (fn == u"CONVERT") {
        ExprPtr e = make(Expr::Cast);
        e->type = typeSpec();
        expect(",");
        e->args.push_back(expression());
        if (accept(","))
            e->args.push_back(expression());
        expect(")");
        return e;
    }
    ExprPtr e = make(Expr::Function);
    e->name = fn;
    // An empty argument list gives a Function with no args; COUNT(*) sets star instead of adding
    // an argument.
    if (accept(")"))
        return e;
    if (lexer_.peek().isSymbol("*") && lexer_.peek(1).isSymbol(")")) {
        lexer_.next();
        lexer_.next();
        e->star = true;
        return e;
    }
    if (acceptWord("DISTINCT"))
        e->distinct = true;
    else
        acceptWord("ALL");
    const bool datePart =
        fn == u"DATEADD" || fn == u"DATEDIFF" || fn == u"DATEPART" || fn == u"DATENAME";
    // The date part of these functions is a bare word, so it is stored as a lower-case string
    // literal instead of being parsed as a column. Example: DATEADD(Day, 1, @d) gives args ['day',
    // 1, @d].
    if (datePart && lexer_.peek().kind == Token::Word) {
        ExprPtr part = make(Expr::Literal);
        part->value = lexer_.next().text.toLower();
        e->args.push_back(std::move(part));
        if (!accept(",")) {
            expect(")");
            return e;
        }
    }
    do
        e->args.push_back(expression());
    while (accept(","));
    expect(")");
    return e;
}

// ---- queries ---------------------------------------------------------------------------------

std::unique_ptr<Select> Parser::query() {
    DepthGuard guard(*this);
    std::unique_ptr<Select> first;
    // A parenthesized first query may itself be a full query with set operators and ORDER BY.
    if (accept("(")) {
        first = query();
        expect(")");
    } else {
        first = selectCore();
    }
    Select* last = first.get();
    for (;;) {
        QString op;
        if (acceptWord("UNION"))
            op = acceptWord("ALL") ? QStringLiteral("UNION ALL") : QStringLiteral("UNION");
        else if (acceptWord("EXCEPT"))
            op = QStringLiteral("EXCEPT");
        else if (acceptWord("INTERSECT"))
            op = QStringLiteral("INTERSECT");
        else
            break;
        // Set operators form a chain: each member's setOperator says how it combines with the
        // member in its next link. Example: SELECT a FROM t UNION ALL SELECT a FROM u gives
        // first.setOperator "UNION ALL" and first.next holding the second query.
        last->setOperator = op;
        if (accept("(")) {
            last->next = selectCore();
            expect(")");
        } else {
            last->next = selectCore();
        }
        last = last->next.get();
    }
    // ORDER BY needs both words. The items are stored on the first Select of the chain, even after
    // a set operator.
    if (lexer_.peek().is("ORDER") && lexer_.peek(1).is("BY")) {
        lexer_.next();
        lexer_.next();
        do {
            OrderItem item;
            item.expr = expression();
            if (acceptWord("DESC"))
                item.descending = true;
            else
                acceptWord("ASC");
            first->orderBy.push_back(std::move(item));
        } while (accept(","));
    }
    if (lexer_.peek().is("COMPUTE") || lexer_.peek().is("FOR") || lexer_.peek().is("OPTION"))
        unsupported(QStringLiteral("SELECT ... %1").arg(lexer_.peek().text.toUpper()));
    return first;
}

std::unique_ptr<Select> Parser::selectCore() {
    expectWord("SELECT");
    auto s = std::make_unique<Select>();
    if (acceptWord("DISTINCT"))
        s->distinct = true;
    else
        acceptWord("ALL");
    // Without parentheses TOP takes only a primary, such as TOP 10 or TOP @n, so the select list
    // that follows is not read as part of its value.
    if (acceptWord("TOP")) {
        if (accept("(")) {
            s->top = expression();
            expect(")");
        } else {
            s->top = primary();
        }
        s->topPercent = acceptWord("PERCENT");
        if (s->topPercent)
            unsupported(QStringLiteral("TOP ... PERCENT"));
        if (acceptWord("WITH"))
            unsupported(QStringLiteral("TOP ... WITH TIES"));
    }
    do {
        SelectItem item;
        const Token& t = lexer_.peek();
        // Items take three forms. @v = expr assigns to a variable. name = expr gives an alias,
        // where the name may be a word, a quoted name or a string. The third form is expr,
        // optionally followed by [AS] alias. Example: SELECT total = a + b aliases a + b as total.
        if (t.kind == Token::Variable && lexer_.peek(1).isSymbol("=")) {
            item.variable = lexer_.next().text.toLower();
            lexer_.next();
            item.expr = expression();
        } else if ((t.kind == Token::Quoted || t.kind == Token::String ||
                    (t.kind == Token::Word && !isReserved(t))) &&
                   lexer_.peek(1).isSymbol("=")) {
            item.alias = lexer_.next().text;
            item.hasAlias = true;
            lexer_.next();
            item.expr = expression();
        } else {
            item.expr = expression();
            if (acceptWord("AS")) {
                const Token a = lexer_.next();
                if (!a.isName() && a.kind != Token::String)
                    syntaxError();
                item.alias = a.text;
                item.hasAlias = true;
            } else if (isAliasWord(lexer_.peek()) || lexer_.peek().kind == Token::String) {
                item.alias = lexer_.next().text;
                item.hasAlias = true;
            }
        }
        s->items.push_back(std::move(item));
    } while (accept(","));
    if (acceptWord("INTO"))
        s->into = nameParts();
    if (acceptWord("FROM"))
        s->from = fromList();
    if (acceptWord("WHERE"))
        s->where = expression();
    // GROUP BY needs both words before either one is consumed.
    if (lexer_.peek().is("GROUP") && lexer_.peek(1).is("BY")) {
        lexer_.next();
        lexer_.next();
        do
            s->groupBy.push_back(expression());
        while (accept(","));
    }
    if (acceptWord("HAVING"))
        s->having = expression();
    return s;
}

std::vector<TableRefPtr> Parser::fromList() {
    std::vector<TableRefPtr> out;
    do
        out.push_back(tableSource());
    while (accept(","));
    return out;
}

TableRefPtr Parser::tableSource() {
    DepthGuard guard(*this);
    TableRefPtr left = tablePrimary();
    // Joins build a left-deep tree. Example: a JOIN b ON x LEFT OUTER JOIN c ON y gives Join(LEFT,
    // Join(INNER, a, b), c). A bare JOIN is left for expectWord below, and CROSS joins take no ON
    // condition.
    for (;;) {
        QString type;
        const Token& t = lexer_.peek();
        if (t.is("JOIN")) {
            type = QStringLiteral("INNER");
        } else if (t.is("INNER") || t.is("CROSS")) {
            type = t.text.toUpper();
            lexer_.next();
        } else if (t.is("LEFT") || t.is("RIGHT") || t.is("FULL")) {
            type = t.text.toUpper();
            lexer_.next();
            acceptWord("OUTER");
        } else {
            return left;
        }
        expectWord("JOIN");
        auto join = std::make_unique<TableRef>();
        join->kind = TableRef::Join;
        join->joinType = type;
        join->left = std::move(left);
        join->right = tablePrimary();
        if (type != u"CROSS") {
            expectWord("ON");
            join->on = expression();
        }
        left = std::move(join);
    }
}

TableRefPtr Parser::tablePrimary() {
    auto ref = std::make_unique<TableRef>();
    // After "(", SELECT starts a derived table, which must have an alias. Anything else is a
    // parenthesized join, returned as it is without reading an alias for it.
    if (accept("(")) {
        if (lexer_.peek().is("SELECT")) {
            ref->kind = TableRef::Derived;
            ref->derived = query();
            expect(")");
        } else {
            TableRefPtr inner = tableSource();
            expect(")");
            return inner;
        }
    } else {
        if (lexer_.peek().kind == Token::Variable)
            unsupported(QStringLiteral("A table variable"));
        ref->name = nameParts();
        // A name followed by "(" and then anything but a word is a call such as f(1) or f(), with
        // its arguments in args. A word after the "(", as in t (NOLOCK), is read as a table hint
        // and skipped up to the ")".
        if (lexer_.peek().isSymbol("(") && lexer_.peek(1).kind != Token::Word) {
            lexer_.next();
            ref->call = true;
            if (!accept(")")) {
                do
                    ref->args.push_back(expression());
                while (accept(","));
                expect(")");
            }
        } else if (lexer_.peek().isSymbol("(") && lexer_.peek(1).kind == Token::Word) {
            // FROM T (NOLOCK): an old-style table hint
            lexer_.next();
            while (!accept(")"))
                lexer_.next();
        }
    }
    if (acceptWord("AS"))
        ref->alias = name();
    else if (isAliasWord(lexer_.peek()))
        ref->alias = name();
    // WITH (...) hints are skipped token by token up to the closing parenthesis; reaching the end
    // of the text first is a syntax error.
    if (lexer_.peek().is("WITH") && lexer_.peek(1).isSymbol("(")) {
        lexer_.next();
        lexer_.next();
        while (!accept(")")) {
            if (lexer_.peek().kind == Token::End)
                syntaxError();
            lexer_.next();
        }
    }
    if (ref->kind == TableRef::Derived && ref->alias.isEmpty())
        syntaxError();
    return ref;
}

// ---- statements ------------------------------------------------------------------------------

StmtPtr Parser::next(bool& go) {
    for (;;) {
        // Returns null both at the end of the text and at a GO, and go tells the two apart.
        // Semicolons between statements are skipped.
        const Token& t = lexer_.peek();
        if (t.kind == Token::End) {
            go = false;
            return nullptr;
        }
        if (t.kind == Token::Go) {
            lexer_.next();
            go = true;
            first_ = !procedureBody_;
            return nullptr;
        }
        if (t.isSymbol(";")) {
            lexer_.next();
            continue;
        }
        break;
    }
    // The nesting count starts afresh for each statement. The statement's span runs from its first
    // token to the end of the last token taken, which never includes a GO.
    depth_ = 0;
    const qsizetype begin = lexer_.peek().begin;
    const int line = lexer_.peek().line;
    StmtPtr s = statement();
    first_ = false;
    s->line = line;
    s->begin = begin;
    s->end = lexer_.lastEnd();
    return s;
}

StmtPtr Parser::statement() {
    DepthGuard guard(*this);
    const Token& t = lexer_.peek();
    const qsizetype begin = t.begin;
    // Consumes the statement's keyword and returns a new statement of the given kind.
    auto simple = [&](Stmt::Kind kind) {
        lastEnd_ = lexer_.next().end;
        auto s = std::make_unique<Stmt>();
        s->kind = kind;
        return s;
    };
    StmtPtr s;
    if (t.kind == Token::Word) {
        // Dispatches on the upper-cased first word; most handlers consume the keyword themselves.
        const QString word = t.text.toUpper();
        if (word == u"SELECT")
            s = selectStatement();
        else if (word == u"INSERT")
            s = insert();
        else if (word == u"UPDATE")
            s = update();
        else if (word == u"DELETE")
            s = remove();
        else if (word == u"CREATE")
            s = create();
        else if (word == u"ALTER")
            s = alter();
        else if (word == u"DROP")
            s = drop();
        else if (word == u"TRUNCATE") {
            s = simple(Stmt::Truncate);
            expectWord("TABLE");
            s->target = nameParts();
        } else if (word == u"DECLARE")
            s = declare();
        else if (word == u"SET")
            s = set();
        else if (word == u"IF")
            s = ifStatement();
        else if (word == u"WHILE")
            s = whileStatement();
        else if (word == u"BREAK")
            s = simple(Stmt::Break);
        else if (word == u"CONTINUE")
            s = simple(Stmt::Continue);
        else if (word == u"BEGIN")
            s = this->begin();
        else if (word == u"RETURN") {
            s = simple(Stmt::Return);
            // RETURN's optional value is kept in condition, and PRINT's expression uses the same
            // field.
            if (startsExpression())
                s->condition = expression();
        } else if (word == u"PRINT") {
            s = simple(Stmt::Print);
            s->condition = expression();
        } else if (word == u"RAISERROR") {
            s = simple(Stmt::Raiserror);
            // RAISERROR must use parentheses; its WITH options are read as names and discarded.
            if (!accept("("))
                unsupported(QStringLiteral("RAISERROR without parentheses"));
            do
                s->args.push_back(expression());
            while (accept(","));
            expect(")");
            if (acceptWord("WITH")) {
                do
                    name();
                while (accept(","));
            }
        } else if (word == u"COMMIT")
            s = transaction(Stmt::CommitTran);
        else if (word == u"ROLLBACK")
            s = transaction(Stmt::RollbackTran);
        else if (word == u"SAVE")
            s = transaction(Stmt::SaveTran);
        else if (word == u"EXEC" || word == u"EXECUTE")
            s = exec(false);
        else if (word == u"USE") {
            s = simple(Stmt::Use);
            s->target = QStringList{name()};
        } else if (word == u"BACKUP" || word == u"RESTORE")
            s = serverStatement(word);
        else if ((word == u"REINDEX" || word == u"ANALYZE")) {
            s = simple(Stmt::Maintenance);
            s->word = word;
            // REINDEX and ANALYZE run only without a name. A reserved word after them, such as
            // SELECT, is taken as the start of the next statement.
            if (!atStatementEnd() && !isReserved(lexer_.peek()))
                unsupported(QStringLiteral("%1 with a name").arg(word));
        } else if (word == u"END" || word == u"ELSE")
            syntaxError();
        else if (!isReserved(t) && !unsupportedStatements().contains(word))
            s = exec(true); // a procedure called by its bare name

        else if (unsupportedStatements().contains(word) || isReserved(t))
            unsupported(QStringLiteral("The statement %1").arg(word));
        else
            syntaxError();
    } else if (t.kind == Token::Quoted) {
        // A quoted name at the start of a statement is also a procedure called without EXEC.
        s = exec(true);
    } else {
        syntaxError();
    }
    // Overwrites any begin a handler set, so the span starts at the statement's first token.
    s->begin = begin;
    return s;
}

// Decides whether RETURN has a value. Variables, numbers, strings and parameters start one; among
// words, only non-reserved ones, NULL and CASE do. Example: RETURN followed by END has no value,
// while RETURN @x does.
bool Parser::startsExpression() {
    const Token& t = lexer_.peek();
    switch (t.kind) {
    case Token::End:
    case Token::Go:
        return false;
    case Token::Symbol:
        return t.isSymbol("(") || t.isSymbol("-") || t.isSymbol("+") || t.isSymbol("~");
    case Token::Word:
        return !isReserved(t) || t.is("NULL") || t.is("CASE");
    default:
        return true;
    }
}

StmtPtr Parser::selectStatement() {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Select;
    // SELECT is not consumed here, because selectCore expects to read it.
    s->select = query();
    return s;
}

StmtPtr Parser::insert() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Insert;
    acceptWord("INTO");
    if (lexer_.peek().kind == Token::Variable)
        unsupported(QStringLiteral("A table variable"));
    s->target = nameParts();
    // The column list is read only if "(" is not followed by SELECT, so INSERT t (SELECT ...)
    // takes the parenthesis as the start of the query.
    if (lexer_.peek().isSymbol("(") && !lexer_.peek(1).is("SELECT")) {
        expect("(");
        do
            s->columns << nameParts().last();
        while (accept(","));
        expect(")");
    }
    // The source is one of DEFAULT VALUES, one or more VALUES rows, a query, or an EXEC whose
    // results are inserted.
    if (acceptWord("DEFAULT")) {
        expectWord("VALUES");
        s->defaultValues = true;
    } else if (acceptWord("VALUES")) {
        do {
            expect("(");
            std::vector<ExprPtr> row;
            do
                row.push_back(expression());
            while (accept(","));
            expect(")");
            s->values.push_back(std::move(row));
        } while (accept(","));
    } else if (lexer_.peek().is("SELECT") || lexer_.peek().isSymbol("(")) {
        s->select = query();
    } else if (lexer_.peek().is("EXEC") || lexer_.peek().is("EXECUTE")) {
        s->insertExec = exec(false);
    } else {
        syntaxError();
    }
    return s;
}

StmtPtr Parser::update() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Update;
    // Unlike SELECT, UPDATE and DELETE accept TOP only with parentheses.
    if (acceptWord("TOP")) {
        expect("(");
        s->top = expression();
        expect(")");
    }
    s->target = nameParts();
    // WITH (...) hints on the target are skipped up to the closing parenthesis.
    if (lexer_.peek().is("WITH") && lexer_.peek(1).isSymbol("(")) {
        lexer_.next();
        while (!accept(")"))
            lexer_.next();
    }
    expectWord("SET");
    do {
        Assignment a;
        if (lexer_.peek().kind == Token::Variable) {
            unsupported(QStringLiteral("UPDATE ... SET @variable"));
        }
        a.column = nameParts();
        expect("=");
        a.value = expression();
        s->sets.push_back(std::move(a));
    } while (accept(","));
    if (acceptWord("FROM"))
        s->from = fromList();
    if (acceptWord("WHERE")) {
        if (lexer_.peek().is("CURRENT"))
            unsupported(QStringLiteral("WHERE CURRENT OF"));
        s->where = expression();
    }
    return s;
}

StmtPtr Parser::remove() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Delete;
    if (acceptWord("TOP")) {
        expect("(");
        s->top = expression();
        expect(")");
    }
    acceptWord("FROM");
    s->target = nameParts();
    // The first FROM before the target is optional, and a second FROM lists sources to join.
    // Example: DELETE FROM t FROM t JOIN u ON t.id = u.id gives target [t] and one joined source.
    if (acceptWord("FROM"))
        s->from = fromList();
    if (acceptWord("WHERE")) {
        if (lexer_.peek().is("CURRENT"))
            unsupported(QStringLiteral("WHERE CURRENT OF"));
        s->where = expression();
    }
    return s;
}

ColumnDef Parser::columnDef() {
    ColumnDef c;
    c.name = name();
    if (acceptWord("AS"))
        unsupported(QStringLiteral("A computed column"));
    c.type = typeSpec();
    // Column attributes may come in any order and may repeat; the loop ends at the first token
    // that starts none of them, normally "," or ")". IDENTITY's seed and increment, COLLATE,
    // constraint names and ROWGUIDCOL are read and dropped. nullable becomes 0 for NOT NULL and 1
    // for NULL.
    for (;;) {
        if (acceptWord("COLLATE")) {
            name();
        } else if (acceptWord("IDENTITY")) {
            c.identity = true;
            if (accept("(")) {
                expression();
                expect(",");
                expression();
                expect(")");
            }
        } else if (acceptWord("NOT")) {
            if (acceptWord("FOR")) {
                expectWord("REPLICATION");
                continue;
            }
            expectWord("NULL");
            c.nullable = 0;
        } else if (acceptWord("NULL")) {
            c.nullable = 1;
        } else if (acceptWord("CONSTRAINT")) {
            name();
        } else if (acceptWord("DEFAULT")) {
            // The default is read with additive, so no comparison and no NOT is ever taken as part
            // of the default value.
            c.defaultValue = additive();
        } else if (acceptWord("PRIMARY")) {
            expectWord("KEY");
            c.primaryKey = true;
            acceptWord("CLUSTERED") || acceptWord("NONCLUSTERED");
        } else if (acceptWord("UNIQUE")) {
            c.unique = true;
            acceptWord("CLUSTERED") || acceptWord("NONCLUSTERED");
        } else if (lexer_.peek().is("FOREIGN") || lexer_.peek().is("REFERENCES")) {
            if (acceptWord("FOREIGN"))
                expectWord("KEY");
            expectWord("REFERENCES");
            // references holds the last name part of the referenced table first, then its columns
            // if they are listed. Each ON DELETE or ON UPDATE action is kept as text, such as "ON
            // DELETE CASCADE", "ON UPDATE NO ACTION" or "ON DELETE SET NULL".
            c.references << nameParts().last();
            if (lexer_.peek().isSymbol("("))
                c.references << columnList();
            while (lexer_.peek().is("ON") &&
                   (lexer_.peek(1).is("DELETE") || lexer_.peek(1).is("UPDATE"))) {
                lexer_.next();
                QString action = QStringLiteral("ON ") + lexer_.next().text.toUpper();
                if (acceptWord("CASCADE"))
                    action += QStringLiteral(" CASCADE");
                else if (acceptWord("NO")) {
                    expectWord("ACTION");
                    action += QStringLiteral(" NO ACTION");
                } else if (acceptWord("SET")) {
                    action += QStringLiteral(" SET ") + lexer_.next().text.toUpper();
                } else
                    syntaxError();
                c.referenceActions << action;
            }
        } else if (acceptWord("CHECK")) {
            expect("(");
            c.check = expression();
            expect(")");
        } else if (acceptWord("ROWGUIDCOL")) {
        } else {
            return c;
        }
    }
}

bool Parser::tableConstraint(std::vector<TableConstraint>& out) {
    const Token& t = lexer_.peek();
    // Returns false without consuming anything when the item does not start with a constraint
    // word, so createTable reads a column definition instead.
    if (!(t.is("CONSTRAINT") || t.is("PRIMARY") || t.is("UNIQUE") || t.is("FOREIGN") ||
          t.is("CHECK")))
        return false;
    if (acceptWord("CONSTRAINT"))
        name();
    TableConstraint c;
    if (acceptWord("PRIMARY")) {
        expectWord("KEY");
        c.kind = QStringLiteral("PRIMARY KEY");
        acceptWord("CLUSTERED") || acceptWord("NONCLUSTERED");
        c.columns = columnList();
    } else if (acceptWord("UNIQUE")) {
        c.kind = QStringLiteral("UNIQUE");
        acceptWord("CLUSTERED") || acceptWord("NONCLUSTERED");
        c.columns = columnList();
    } else if (acceptWord("FOREIGN")) {
        expectWord("KEY");
        c.kind = QStringLiteral("FOREIGN KEY");
        c.columns = columnList();
        expectWord("REFERENCES");
        c.references << nameParts().last();
        if (lexer_.peek().isSymbol("("))
            c.references << columnList();
        // At table level, only CASCADE and NO ACTION are accepted as referential actions.
        while (lexer_.peek().is("ON") &&
               (lexer_.peek(1).is("DELETE") || lexer_.peek(1).is("UPDATE"))) {
            lexer_.next();
            QString action = QStringLiteral("ON ") + lexer_.next().text.toUpper();
            if (acceptWord("CASCADE"))
                action += QStringLiteral(" CASCADE");
            else if (acceptWord("NO")) {
                expectWord("ACTION");
                action += QStringLiteral(" NO ACTION");
            } else
                syntaxError();
            c.referenceActions << action;
        }
    } else if (acceptWord("CHECK")) {
        c.kind = QStringLiteral("CHECK");
        expect("(");
        c.check = expression();
        expect(")");
    } else {
        syntaxError();
    }
    // Consumes one trailing storage clause: the keyword, an optional "=", and one more token.
    // Example: ON [PRIMARY] consumes ON and [PRIMARY].
    if (lexer_.peek().is("WITH") || lexer_.peek().is("ON")) {
        // WITH FILLFACTOR = n / ON [PRIMARY]: storage, nothing here
        lexer_.next();
        if (accept("=") || true)
            lexer_.next();
    }
    out.push_back(std::move(c));
    return true;
}

void Parser::createTable(Stmt& s) {
    s.kind = Stmt::CreateTable;
    s.target = nameParts();
    expect("(");
    do {
        // Each comma-separated item is either a table constraint or a column.
        if (!tableConstraint(s.constraints))
            s.columnDefs.push_back(columnDef());
    } while (accept(","));
    expect(")");
    // Filegroup clauses after the list are read and dropped.
    while (lexer_.peek().is("ON") || lexer_.peek().is("TEXTIMAGE_ON")) {
        lexer_.next();
        name();
    }
}

StmtPtr Parser::create() {
    // start, the offset of CREATE, is passed on to createProcedure.
    const qsizetype start = lexer_.next().begin;
    auto s = std::make_unique<Stmt>();
    if (acceptWord("TABLE")) {
        createTable(*s);
    } else if (acceptWord("VIEW")) {
        s->kind = Stmt::CreateView;
        s->target = nameParts();
        if (lexer_.peek().isSymbol("("))
            s->columns = columnList();
        // After WITH, only one view attribute name is read. A trailing WITH CHECK OPTION is
        // accepted but not recorded.
        if (acceptWord("WITH"))
            name();
        expectWord("AS");
        s->select = query();
        if (acceptWord("WITH")) {
            expectWord("CHECK");
            expectWord("OPTION");
        }
    } else if (lexer_.peek().is("UNIQUE") || lexer_.peek().is("INDEX") ||
               lexer_.peek().is("CLUSTERED") || lexer_.peek().is("NONCLUSTERED")) {
        s->kind = Stmt::CreateIndex;
        // The index name goes into names. CLUSTERED or NONCLUSTERED is dropped, and WITH
        // name[=value] options and an ON filegroup are read and dropped.
        s->unique = acceptWord("UNIQUE");
        acceptWord("CLUSTERED") || acceptWord("NONCLUSTERED");
        expectWord("INDEX");
        s->names << name();
        expectWord("ON");
        s->target = nameParts();
        s->columns = columnList();
        if (acceptWord("WITH")) {
            do {
                name();
                if (accept("="))
                    lexer_.next();
            } while (accept(","));
        }
        if (acceptWord("ON"))
            name();
    } else if (lexer_.peek().is("PROC") || lexer_.peek().is("PROCEDURE")) {
        return createProcedure(false, start);
    } else if (lexer_.peek().is("DATABASE")) {
        // CREATE is already consumed and DATABASE only peeked; serverStatement reads DATABASE
        // itself.
        return serverStatement(QStringLiteral("CREATE"));
    } else {
        unsupported(QStringLiteral("CREATE %1").arg(lexer_.peek().text.toUpper()));
    }
    return s;
}

StmtPtr Parser::alter() {
    const qsizetype start = lexer_.next().begin;
    auto s = std::make_unique<Stmt>();
    if (acceptWord("TABLE")) {
        s->kind = Stmt::AlterTable;
        s->target = nameParts();
        if (acceptWord("ADD")) {
            if (lexer_.peek().is("CONSTRAINT") || lexer_.peek().is("PRIMARY") ||
                lexer_.peek().is("FOREIGN") || lexer_.peek().is("UNIQUE") ||
                lexer_.peek().is("CHECK"))
                unsupported(QStringLiteral("ALTER TABLE ... ADD CONSTRAINT"));
            do {
                // COLUMN may precede each added column.
                acceptWord("COLUMN");
                s->columnDefs.push_back(columnDef());
            } while (accept(","));
        } else if (acceptWord("DROP")) {
            if (!acceptWord("COLUMN"))
                unsupported(QStringLiteral("ALTER TABLE ... DROP %1").arg(lexer_.peek().text));
            do
                s->dropColumns << name();
            while (accept(","));
        } else {
            unsupported(QStringLiteral("ALTER TABLE ... %1").arg(lexer_.peek().text.toUpper()));
        }
    } else if (lexer_.peek().is("PROC") || lexer_.peek().is("PROCEDURE")) {
        return createProcedure(true, start);
    } else if (acceptWord("VIEW")) {
        // ALTER VIEW shares the CreateView kind and is told apart by alter.
        s->kind = Stmt::CreateView;
        s->alter = true;
        s->target = nameParts();
        if (lexer_.peek().isSymbol("("))
            s->columns = columnList();
        expectWord("AS");
        s->select = query();
    } else {
        unsupported(QStringLiteral("ALTER %1").arg(lexer_.peek().text.toUpper()));
    }
    return s;
}

StmtPtr Parser::drop() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    const Token& t = lexer_.peek();
    if (t.is("TABLE") || t.is("VIEW") || t.is("PROC") || t.is("PROCEDURE")) {
        s->kind = t.is("TABLE")  ? Stmt::DropTable
                  : t.is("VIEW") ? Stmt::DropView
                                 : Stmt::DropProcedure;
        lexer_.next();
        // Only the last part of each name is kept.
        do
            s->names << nameParts().last();
        while (accept(","));
    } else if (acceptWord("INDEX")) {
        s->kind = Stmt::DropIndex;
        do {
            const QStringList parts = nameParts();
            // DROP INDEX accepts both t.ix and ix ON t and keeps the index name in either case:
            // DROP INDEX dbo.t.ix and DROP INDEX ix ON dbo.t both give names [ix].
            if (acceptWord("ON")) {
                s->names << parts.last();
                nameParts();
            } else {
                s->names << parts.last();
            }
        } while (accept(","));
    } else if (t.is("DATABASE")) {
        return serverStatement(QStringLiteral("DROP"));
    } else {
        unsupported(QStringLiteral("DROP %1").arg(t.text.toUpper()));
    }
    return s;
}

StmtPtr Parser::declare() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Declare;
    do {
        if (lexer_.peek().kind != Token::Variable) {
            // A non-variable name followed by CURSOR, INSENSITIVE or SCROLL is a cursor
            // declaration; any other non-variable is a syntax error.
            if (lexer_.peek(1).is("CURSOR") || lexer_.peek(1).is("INSENSITIVE") ||
                lexer_.peek(1).is("SCROLL"))
                unsupported(QStringLiteral("DECLARE CURSOR"));
            syntaxError();
        }
        Declaration d;
        // Names are lower-cased to match how variables are read in expressions.
        d.name = lexer_.next().text.toLower();
        acceptWord("AS");
        if (lexer_.peek().is("TABLE"))
            unsupported(QStringLiteral("A table variable"));
        if (lexer_.peek().is("CURSOR"))
            unsupported(QStringLiteral("DECLARE CURSOR"));
        d.type = typeSpec();
        if (accept("="))
            d.value = expression();
        s->declarations.push_back(std::move(d));
    } while (accept(","));
    return s;
}

StmtPtr Parser::set() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    if (lexer_.peek().kind == Token::Variable) {
        s->kind = Stmt::SetVariable;
        Assignment a;
        a.variable = lexer_.next().text.toLower();
        expect("=");
        a.value = expression();
        s->sets.push_back(std::move(a));
        return s;
    }
    s->kind = Stmt::SetOption;
    if (!lexer_.peek().isName())
        syntaxError();
    s->word = lexer_.next().text.toUpper();
    // SET TRANSACTION ISOLATION LEVEL collects the non-reserved words that follow, so READ
    // COMMITTED gives optionValue "READ COMMITTED".
    if (s->word == u"TRANSACTION") {
        expectWord("ISOLATION");
        expectWord("LEVEL");
        QStringList words;
        while (lexer_.peek().kind == Token::Word && !isReserved(lexer_.peek()))
            words << lexer_.next().text.toUpper();
        s->optionValue = words.join(u' ');
        return s;
    }
    // SET a, b ON: several options at once
    while (accept(","))
        s->word += u',' + name().toUpper();
    const Token v = lexer_.next();
    // A number is kept as written, and a minus followed by a token gives "-" plus that token's
    // text, so SET X -1 gives "-1". Words, strings and variables are upper-cased.
    if (v.kind == Token::Number || (v.kind == Token::Symbol && v.text == u"-")) {
        s->optionValue = v.kind == Token::Number ? v.text : u'-' + lexer_.next().text;
    } else if (v.kind == Token::Word || v.kind == Token::String || v.kind == Token::Variable) {
        s->optionValue = v.text.toUpper();
    } else {
        syntaxError();
    }
    lastEnd_ = v.end;
    return s;
}

StmtPtr Parser::ifStatement() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::If;
    s->condition = expression();
    // The branch is one statement; several statements need BEGIN ... END. Semicolons before ELSE
    // are skipped, so IF x PRINT 1; ELSE PRINT 2 parses.
    s->then = statement();
    while (accept(";")) {
    }
    if (acceptWord("ELSE"))
        s->otherwise = statement();
    return s;
}

StmtPtr Parser::whileStatement() {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::While;
    s->condition = expression();
    s->then = statement();
    return s;
}

StmtPtr Parser::begin() {
    // peek(1) chooses between a transaction and a block before BEGIN is consumed, because
    // transaction() consumes BEGIN itself.
    const Token& n = lexer_.peek(1);
    if (n.is("TRAN") || n.is("TRANSACTION"))
        return transaction(Stmt::BeginTran);
    if (n.is("DISTRIBUTED"))
        unsupported(QStringLiteral("BEGIN DISTRIBUTED TRANSACTION"));
    if (n.is("TRY") || n.is("CATCH"))
        unsupported(QStringLiteral("BEGIN %1").arg(n.text.toUpper()));
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Block;
    // Statements are read until END; reaching the end of the text or a GO first is a syntax error.
    // Each inner statement gets its own line and span, just as next() gives top-level ones.
    for (;;) {
        while (accept(";")) {
        }
        if (acceptWord("END"))
            break;
        if (lexer_.peek().kind == Token::End || lexer_.peek().kind == Token::Go)
            syntaxError();
        const qsizetype begin = lexer_.peek().begin;
        const int line = lexer_.peek().line;
        StmtPtr inner = statement();
        inner->line = line;
        inner->begin = begin;
        inner->end = lexer_.lastEnd();
        s->body.push_back(std::move(inner));
    }
    return s;
}

StmtPtr Parser::transaction(Stmt::Kind kind) {
    lexer_.next();
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    if (kind == Stmt::BeginTran || kind == Stmt::SaveTran) {
        // BEGIN and SAVE need TRAN or TRANSACTION. COMMIT and ROLLBACK may stand alone or with
        // WORK, and then carry no name.
        if (!acceptWord("TRAN") && !acceptWord("TRANSACTION"))
            syntaxError();
    } else if (!acceptWord("TRAN") && !acceptWord("TRANSACTION")) {
        acceptWord("WORK");
        return s;
    }
    const Token& t = lexer_.peek();
    // The transaction name may be a variable, a quoted name or a non-reserved word, and it is
    // stored as written, so COMMIT TRAN t1 gives word "t1".
    if (t.kind == Token::Variable || t.kind == Token::Quoted ||
        (t.kind == Token::Word && !isReserved(t)))
        s->word = lexer_.next().text;
    if (kind == Stmt::BeginTran && acceptWord("WITH"))
        unsupported(QStringLiteral("BEGIN TRANSACTION ... WITH MARK"));
    return s;
}

ExprPtr Parser::execValue() {
    const Token& t = lexer_.peek();
    // A bare word is passed as its own text, copied out of the batch; NULL and DEFAULT keep their
    // meaning.
    if (t.kind == Token::Word && !t.is("NULL") && !t.is("DEFAULT")) {
        // A bare word stands for its text: sp_addsrvrolemember 'x', sysadmin
        ExprPtr e = make(Expr::Literal);
        e->value = owned(lexer_.next().text);
        return e;
    }
    if (t.kind == Token::Quoted) {
        ExprPtr e = make(Expr::Literal);
        e->value = owned(lexer_.next().text);
        return e;
    }
    // Other arguments are read at unary level, meaning a value with an optional sign, so -1 folds
    // to a literal and an operator such as + ends the argument.
    return unary();
}

StmtPtr Parser::exec(bool bare) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::Exec;
    // bare is true when the statement starts with the procedure name itself, so there is no EXEC
    // to consume.
    if (!bare)
        lexer_.next();
    if (lexer_.peek().isSymbol("("))
        unsupported(QStringLiteral("EXEC of a statement text"));
    // @rc = proc stores the variable that receives the return status.
    if (lexer_.peek().kind == Token::Variable && lexer_.peek(1).isSymbol("=")) {
        s->returnVariable = lexer_.next().text.toLower();
        lexer_.next();
    }
    if (lexer_.peek().kind == Token::Variable)
        unsupported(QStringLiteral("EXEC of a procedure named by a variable"));
    s->target = nameParts();
    // A procedure number after the name, as in ;n, is read and dropped.
    if (accept(";"))
        lexer_.next(); // a procedure's number
    const Token& t = lexer_.peek();
    // Arguments are read only if the next token can start one; a reserved word such as the next
    // statement's SELECT means there are none.
    const bool hasArgs =
        t.kind == Token::String || t.kind == Token::Number || t.kind == Token::Variable ||
        t.kind == Token::Param || t.kind == Token::Quoted || t.isSymbol("-") || t.isSymbol("+") ||
        t.is("NULL") || t.is("DEFAULT") || (t.kind == Token::Word && !isReserved(t));
    if (hasArgs) {
        do {
            ExecArgument a;
            // A named argument @p = value records the parameter name in lower case; OUTPUT or OUT
            // marks it as output.
            if (lexer_.peek().kind == Token::Variable && lexer_.peek(1).isSymbol("=")) {
                a.name = lexer_.next().text.toLower();
                lexer_.next();
            }
            a.value = execValue();
            if (acceptWord("OUTPUT") || acceptWord("OUT"))
                a.output = true;
            s->execArgs.push_back(std::move(a));
        } while (accept(","));
    }
    if (lexer_.peek().is("WITH") && lexer_.peek(1).is("RECOMPILE")) {
        lexer_.next();
        lexer_.next();
    }
    return s;
}

// The server's own statements keep their text: its end is found by their grammar here, their
// meaning is read where they run.
StmtPtr Parser::serverStatement(const QString& word) {
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::ServerStatement;
    // value reads one option value: an optional minus, then a string, number, word, name, variable
    // or parameter, followed by an optional size unit and "%". Example: SIZE = 10 MB and
    // FILEGROWTH = 10% each take a single call.
    auto value = [&] {
        const Token t = lexer_.next();
        if (t.isSymbol("-"))
            lexer_.next();
        else if (!(t.kind == Token::String || t.kind == Token::Number || t.kind == Token::Word ||
                   t.kind == Token::Quoted || t.kind == Token::Variable || t.kind == Token::Param))
            syntaxError();
        if (lexer_.peek().kind == Token::Word &&
            (lexer_.peek().is("KB") || lexer_.peek().is("MB") || lexer_.peek().is("GB") ||
             lexer_.peek().is("TB")))
            lexer_.next();
        accept("%");
    };
    // parenGroup skips one balanced parenthesized group, such as a file specification, and fails
    // at the end of the text or at a GO.
    auto parenGroup = [&] {
        expect("(");
        int depth = 1;
        while (depth > 0) {
            const Token t = lexer_.next();
            if (t.kind == Token::End || t.kind == Token::Go)
                syntaxError();
            if (t.isSymbol("("))
                ++depth;
            else if (t.isSymbol(")"))
                --depth;
            lastEnd_ = t.end;
        }
    };
    // options reads a WITH list of name[=value] items and MOVE 'a' TO 'b' items, separated by
    // commas.
    auto options = [&] {
        if (!acceptWord("WITH"))
            return;
        do {
            if (acceptWord("MOVE")) {
                value();
                expectWord("TO");
                value();
            } else {
                name();
                if (accept("="))
                    value();
            }
            lastEnd_ = lexer_.peek().begin;
        } while (accept(","));
    };
    // A device is DISK = value, TAPE = value, or a logical device name.
    auto device = [&] {
        if (!acceptWord("DISK") && !acceptWord("TAPE")) {
            name(); // a logical backup device
            return;
        }
        expect("=");
        value();
    };
    // Only word records which statement this is; every other part is read only to find where the
    // statement ends, and next() then records its span.
    if (word == u"CREATE") {
        expectWord("DATABASE");
        s->word = QStringLiteral("CREATE DATABASE");
        name();
        if (acceptWord("ON")) {
            acceptWord("PRIMARY");
            do
                parenGroup();
            while (accept(","));
        }
        if (acceptWord("LOG")) {
            expectWord("ON");
            do
                parenGroup();
            while (accept(","));
        }
        if (acceptWord("COLLATE"))
            name();
    } else if (word == u"DROP") {
        expectWord("DATABASE");
        s->word = QStringLiteral("DROP DATABASE");
        do
            name();
        while (accept(","));
    } else if (word == u"BACKUP") {
        // Unlike CREATE and DROP, BACKUP and RESTORE are not yet consumed by statement(), so they
        // are taken here.
        lexer_.next();
        if (!lexer_.peek().is("DATABASE"))
            unsupported(QStringLiteral("BACKUP %1").arg(lexer_.peek().text.toUpper()));
        lexer_.next();
        s->word = QStringLiteral("BACKUP");
        name();
        expectWord("TO");
        do
            device();
        while (accept(","));
        options();
    } else {
        lexer_.next();
        s->word = QStringLiteral("RESTORE");
        const Token& kind = lexer_.peek();
        if (kind.is("DATABASE")) {
            lexer_.next();
            name();
        } else if (kind.is("FILELISTONLY") || kind.is("HEADERONLY") || kind.is("VERIFYONLY") ||
                   kind.is("LABELONLY")) {
            lexer_.next();
        } else {
            unsupported(QStringLiteral("RESTORE %1").arg(kind.text.toUpper()));
        }
        expectWord("FROM");
        do
            device();
        while (accept(","));
        options();
    }
    // The text ends with the last token read.
    return s;
}

// Keeps the parameter list and the body as text. The tokens between the name and the first AS,
// WITH or FOR at parenthesis depth 0 make up the parameter list. If the list opens with "(", that
// parenthesis is consumed and a ")" at depth 0 is skipped. Example: CREATE PROC p (@a int, @b
// varchar(10)) AS ... gives paramsText "@a int, @b varchar(10)".
StmtPtr Parser::createProcedure(bool alter, qsizetype start) {
    Q_UNUSED(start);
    lexer_.next(); // PROC / PROCEDURE
    auto s = std::make_unique<Stmt>();
    s->kind = Stmt::CreateProcedure;
    s->alter = alter;
    s->target = nameParts();
    if (accept(";"))
        lexer_.next();
    // The parameter list as written, without the parentheses around it.
    const QString& text = lexer_.text();
    qsizetype paramsBegin = -1, paramsEnd = -1;
    bool parenthesized = false;
    if (lexer_.peek().isSymbol("(")) {
        parenthesized = true;
        lexer_.next();
    }
    int depth = 0;
    while (!(depth == 0 &&
             (lexer_.peek().is("AS") || lexer_.peek().is("WITH") || lexer_.peek().is("FOR")))) {
        const Token t = lexer_.next();
        if (t.kind == Token::End || t.kind == Token::Go)
            syntaxError();
        if (t.isSymbol("("))
            ++depth;
        else if (t.isSymbol(")")) {
            if (depth == 0 && parenthesized)
                continue;
            --depth;
        }
        if (paramsBegin < 0)
            paramsBegin = t.begin;
        paramsEnd = t.end;
    }
    if (paramsBegin >= 0) {
        s->paramsText = text.mid(paramsBegin, paramsEnd - paramsBegin).trimmed();
        // If the text still ends in ")" and has more closing than opening parentheses, that last
        // ")" is dropped.
        if (parenthesized && s->paramsText.endsWith(u')')) {
            // the closing parenthesis of the list was taken as part of the last parameter
            int balance = 0;
            for (QChar c : s->paramsText)
                balance += c == u'(' ? 1 : c == u')' ? -1 : 0;
            if (balance < 0)
                s->paramsText.chop(1);
        }
        s->paramsText = s->paramsText.trimmed();
    }
    if (acceptWord("WITH")) {
        do
            name();
        while (accept(","));
    }
    if (acceptWord("FOR"))
        expectWord("REPLICATION");
    expectWord("AS");
    // Parsing the parameters here refuses a malformed list when the procedure is created; the
    // result is discarded.
    parseParams(s->paramsText); // refuse a malformed list now rather than at the first call
    // The body: the rest of the batch.
    const qsizetype bodyBegin = lexer_.peek().begin;
    qsizetype bodyEnd = bodyBegin;
    // The body runs to the end of the text or the next GO, kept as the exact text between its
    // first and last tokens. A body with no tokens is a syntax error.
    while (lexer_.peek().kind != Token::End && lexer_.peek().kind != Token::Go)
        bodyEnd = lexer_.next().end;
    s->bodyText = text.mid(bodyBegin, bodyEnd - bodyBegin);
    lastEnd_ = bodyEnd;
    if (s->bodyText.trimmed().isEmpty())
        syntaxError();
    // Its statements must read now, as they will when it runs.
    Parser check(s->bodyText, true);
    bool go = false;
    while (check.next(go)) {
    }
    return s;
}

std::vector<ProcParamDef> Parser::parseParams(const QString& text) {
    std::vector<ProcParamDef> out;
    // Each item is @name [AS] type [= default], followed by any of OUTPUT, OUT and READONLY, with
    // items separated by commas. declared keeps the name as written, copied so that it outlives
    // text, and name is its lower-case form. The default is read at unary level, so -1, 'x' or
    // NULL work. Example: "@a int = 5 OUTPUT, @b varchar(10)" gives a with default 5 marked
    // output, and b with length 10. Empty text gives no parameters.
    Parser p(text, true);
    while (p.lexer_.peek().kind != Token::End) {
        if (p.lexer_.peek().kind != Token::Variable)
            p.syntaxError();
        ProcParamDef d;
        d.declared = owned(p.lexer_.next().text);
        d.name = d.declared.toLower();
        p.acceptWord("AS");
        d.type = p.typeSpec();
        if (p.accept("="))
            d.defaultValue = p.unary();
        for (;;) {
            if (p.acceptWord("OUTPUT") || p.acceptWord("OUT"))
                d.output = true;
            else if (!p.acceptWord("READONLY"))
                break;
        }
        out.push_back(std::move(d));
        if (p.lexer_.peek().kind != Token::End)
            p.expect(",");
    }
    return out;
}

} // namespace dbs::sql
