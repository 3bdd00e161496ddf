#pragma once
// The catalog procedures through which client libraries answer their catalog functions
// (tables, columns, keys, indexes, procedure parameters, server attributes), answered with
// the result-set shapes those libraries expect, from what the session can read.
#include <QList>
#include <QString>
#include <QVariant>

namespace dbs {
class Session;
class ResultSink;
} // namespace dbs

namespace tds {

struct CatalogArgument {
    QString name; // "@table_name", or "" by position
    QVariant value;
};

bool isCatalogProcedure(const QString& lowerName);
// Answers one call; throws dbs::SqlError.
void callCatalogProcedure(dbs::Session& session, const QString& lowerName,
                          const QList<CatalogArgument>& arguments, dbs::ResultSink& sink);
// A batch that only calls a catalog procedure ("exec sp_columns N't', NULL, NULL"): answered
// and true; any other batch: false.
bool runCatalogBatch(dbs::Session& session, const QString& batch, dbs::ResultSink& sink);

// The arguments of an EXEC text after the procedure name: literals, NULL, "@name = value".
QList<CatalogArgument> parseExecArguments(const QString& text, bool* ok);

} // namespace tds
