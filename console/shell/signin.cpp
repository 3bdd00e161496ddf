/*
 * Compares the first stored administrator row with the typed user and password.
 */
#include "console/shell/signin.h"

namespace signin {

static bool same(const QVariant& stored, const QString& typed) {
    // A null stored value never matches, not even an empty typed text.
    return !stored.isNull() && stored.toString() == typed;
}

Outcome decide(const std::optional<StoredPair>& first, const QString& typedUser,
               const QString& typedPass) {
    if (!first)
        return Outcome::NoAdministrator;
    return same(first->user, typedUser) && same(first->pass, typedPass) ? Outcome::Match
                                                                        : Outcome::Mismatch;
}

} // namespace signin
