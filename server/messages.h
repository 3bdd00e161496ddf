#pragma once
// The server's error numbers with their severity and message text. Every error a client sees is
// made here, so a number always carries the same text.
#include "server/error.h"
#include <QStringList>

namespace dbs {

// The error `number` with its text, %1.. replaced by args in order. Numbers without a text of
// their own (50000) take the first argument as the whole message.
SqlError error(int number, const QStringList& args = {});

// A copy of `e` whose message is followed, on a new line, by the closing text of a failed
// BACKUP or RESTORE (3013 and its kin): the number of the first error is kept so a caller sees
// what went wrong, and the text says the statement as a whole ended.
SqlError terminating(const SqlError& e, const QString& statementName);

} // namespace dbs
