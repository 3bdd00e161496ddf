#pragma once
// Trees of the parser -> SQL of the storage engine. Values (literals, variables, a client's
// parameters, @@ROWCOUNT ...) become bound parameters, so statements that differ only in their
// values share one text and one prepared statement. Definitions (tables, views, defaults) carry
// their values inline, as the engine stores their text.
#include "server/sql/ast.h"

#include <QVariantList>

namespace dbs::sql {

// What a translation needs to know of the session running it.
class TranslationContext {
public:
    virtual ~TranslationContext() = default;
    virtual QVariant variable(const QString& name) = 0;          // "@x"; throws 137
    virtual QVariant global(const QString& name) = 0;            // "@@ROWCOUNT"
    virtual QVariant clientParameter(const QString& marker) = 0; // "?", "?2", ":x", "@x"
    virtual bool hasVariable(const QString& name) = 0;
    virtual QString schemaFor(const QString& database) = 0; // "" for the current one
    virtual QVariant builtin(const QString& function, const QVariantList& args) = 0;
    virtual QString databaseName(const QString& schema) = 0; // the database of a schema
    virtual QStringList tableColumns(const QString& schema, const QString& table) = 0;
};

class Translator {
public:
    Translator(TranslationContext& context, bool inlineValues = false)
        : context_(context), inline_(inlineValues) {
        sql.reserve(160);
    }

    QString sql;
    QVariantList params;

    void expr(const Expr& e);
    void select(const Select& s);
    void insert(const Stmt& s);
    void update(const Stmt& s);
    void remove(const Stmt& s);
    void createTable(const Stmt& s);
    void alterTable(const Stmt& s, int column); // one ADD / DROP COLUMN
    void createIndex(const Stmt& s);
    void createView(const Stmt& s);

    // "schema"."table" of a written name (three-part names resolved); special catalog views
    // become queries.
    QString tableName(const QStringList& parts);
    static QString quote(const QString& name);

private:
    void value(const QVariant& v);
    void tableRef(const TableRef& t);
    void selectCore(const Select& s);
    void columnDef(const ColumnDef& c, bool pkFromTable);
    bool catalogView(const QStringList& parts, const QString& alias);
    void function(const Expr& e);
    void args(const Expr& e, size_t from = 0);

    TranslationContext& context_;
    bool inline_;
};

} // namespace dbs::sql
