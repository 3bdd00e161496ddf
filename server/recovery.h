#pragma once
// Operations that change both files and the catalog (CREATE, DROP, RESTORE, BACKUP over a file)
// record their intent in the catalog before touching a file. A process killed half way leaves
// that record behind; the next session on the instance finishes the operation or undoes it, so
// the instance always shows the state before or the state after.
#include "server/catalog.h"
#include "server/dblock.h"

namespace dbs::recovery {

// An operation under way in this process: holds the lock that tells recovery it is alive, and
// its record in the catalog. Destroying it without done() undoes what the operation did (in a
// Started state) or finishes it (Decided).
class Operation {
public:
    Operation(Catalog& catalog, PendingOperation op);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Records the operation inside the caller's catalog write transaction.
    void record();
    // A restore's point of no return: from here on recovery completes it.
    void decide();
    // The operation is complete: its record goes (inside the caller's write transaction, or in a
    // transaction of its own when called outside one).
    void done();
    // Completes a decided restore (finishRestore) and forgets the record.
    void complete();
    PendingOperation& op() { return op_; }

private:
    Catalog& catalog_;
    PendingOperation op_;
    DatabaseLock alive_;
    bool recorded_ = false;
    bool finished_ = false;
};

// Completes a decided restore: empties the log file, renames the image into place, removes the
// replaced files and registers the database. Throws SqlError on failure (the record stays).
void finishRestore(Catalog& catalog, const PendingOperation& op);

// Finishes or undoes every operation whose process is gone. Never throws: what cannot be done
// now stays recorded for the next time.
void run(Catalog& catalog);

} // namespace dbs::recovery
