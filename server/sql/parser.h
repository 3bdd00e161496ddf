#pragma once
// Recursive-descent parser of Transact-SQL: hands out the statements of a batch one at a time,
// their ends decided by the grammar (semicolons are optional, GO lines end a batch).
#include "server/sql/ast.h"
#include "server/sql/lexer.h"

namespace dbs::sql {

class Parser {
public:
    // `text` must outlive the parser. `procedureBody`: the text is a stored procedure's body
    // (a bare procedure name does not start a call there).
    explicit Parser(const QString& text, bool procedureBody = false);

    // The next statement, or nullptr at the end of a batch: then `go` tells whether a GO line
    // ended it (more batches may follow) or the text ended.
    StmtPtr next(bool& go);

    // The parameter list of a procedure as stored ("@a int, @b varchar(10) = 'x' OUTPUT").
    static std::vector<ProcParamDef> parseParams(const QString& text);

    // The databases named by three-part names in what was parsed so far.
    const QStringList& databases() const { return databases_; }

private:
    StmtPtr statement();
    StmtPtr selectStatement();
    StmtPtr insert();
    StmtPtr update();
    StmtPtr remove();
    StmtPtr create();
    StmtPtr alter();
    StmtPtr drop();
    StmtPtr declare();
    StmtPtr set();
    StmtPtr ifStatement();
    StmtPtr whileStatement();
    StmtPtr begin();
    StmtPtr transaction(Stmt::Kind kind);
    StmtPtr exec(bool bare);
    StmtPtr serverStatement(const QString& word);
    StmtPtr createProcedure(bool alter, qsizetype start);
    void createTable(Stmt& s);
    ColumnDef columnDef();
    bool tableConstraint(std::vector<TableConstraint>& out);

    std::unique_ptr<Select> query();
    std::unique_ptr<Select> selectCore();
    std::vector<TableRefPtr> fromList();
    TableRefPtr tableSource();
    TableRefPtr tablePrimary();
    TypeSpec typeSpec();

    ExprPtr expression();
    ExprPtr orExpr();
    ExprPtr andExpr();
    ExprPtr notExpr();
    ExprPtr predicate();
    ExprPtr additive();
    ExprPtr multiplicative();
    ExprPtr unary();
    ExprPtr primary();
    ExprPtr function(const QString& name);
    ExprPtr execValue();

    QStringList nameParts();
    QString name(); // one name
    QStringList columnList();
    bool startsExpression();
    bool isAliasWord(const Token& t) const;
    bool atStatementEnd();
    template <std::size_t N> void expect(const char (&symbol)[N]) {
        if (!accept(symbol))
            syntaxError();
    }
    template <std::size_t N> void expectWord(const char (&word)[N]) {
        if (!acceptWord(word))
            syntaxError();
    }
    template <std::size_t N> bool accept(const char (&symbol)[N]) {
        if (!lexer_.peek().isSymbol(symbol))
            return false;
        lastEnd_ = lexer_.next().end;
        return true;
    }
    template <std::size_t N> bool acceptWord(const char (&word)[N]) {
        if (!lexer_.peek().is(word))
            return false;
        lastEnd_ = lexer_.next().end;
        return true;
    }
    [[noreturn]] void syntaxError();
    [[noreturn]] void unsupported(const QString& what);
    void enter();

    Lexer lexer_;
    bool procedureBody_;
    bool first_ = true; // the next statement is the first of its batch
    int depth_ = 0;
    qsizetype lastEnd_ = 0;
    QStringList databases_;
    friend struct DepthGuard;
};

} // namespace dbs::sql
