#pragma once
// Transact-SQL's built-in functions and conversions as functions of the storage engine,
// registered once on every connection of a session.
#include "server/error.h"
#include "server/sql/ast.h"

#include <optional>

struct sqlite3;

namespace dbs::sql {

void registerFunctions(sqlite3* db);

// A value converted to a Transact-SQL type: 245 / 8114 / 241 when it cannot be.
// `declared`: a character type without a length is one character long (DECLARE), else 30 (CAST).
QVariant convert(const QVariant& value, const TypeSpec& type, bool declared,
                 const QVariant& style = {});

// The error a function of ours raised inside a statement, read back from the engine's message.
std::optional<SqlError> functionError(const QString& message);

// Dates as this server keeps them: "yyyy-MM-dd hh:mm:ss.zzz".
QString dateText(const QDateTime& d);

} // namespace dbs::sql
