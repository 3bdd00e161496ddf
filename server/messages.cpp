/*
 * Turns error numbers into SqlError values from one fixed table, in which each number has a
 * severity and a message template with %1, %2, … placeholders. error() looks the number up and
 * fills the placeholders from its arguments in a single left-to-right pass. A number that is not
 * in the table gets severity 16, and its first argument becomes the whole message. terminating()
 * adds the text of error 3013 to an existing error, so the number, severity and state of the first
 * failure reach the client unchanged.
 */
#include "server/messages.h"

#include <map>

namespace dbs {
namespace {

// One table entry. The severity goes into the SqlError as given, and text points at a string
// literal whose placeholders are filled in by error().
struct Text {
    int severity;
    const char* text;
};

// The map is built once, on first use, as a function-local static. C++ makes its initialisation
// thread-safe. std::map sorts the keys, so the order in the source does not matter. If a key
// appeared twice in the initialiser list, only its first entry would be kept.
const std::map<int, Text>& texts() {
    static const std::map<int, Text> table = {
        {17, {16, "SQL Server does not exist or access denied."}},
        {105, {15, "Unclosed quotation mark before the character string '%1'."}},
        {113, {15, "Missing end comment mark '*/'."}},
        {137, {15, "Must declare the variable '%1'."}},
        {170, {15, "Line 1: Incorrect syntax near '%1'."}},
        {134,
         {15, "The variable name '%1' has already been declared. Variable names must be unique "
              "within a query batch or stored procedure."}},
        {141,
         {15, "A SELECT statement that assigns a value to a variable must not be combined with "
              "data-retrieval operations."}},
        {155, {15, "'%1' is not a recognized datepart option."}},
        {174, {15, "The %1 function requires %2 argument(s)."}},
        {195, {15, "'%1' is not a recognized function name."}},
        {213,
         {16, "Insert Error: Column name or number of supplied values does not match table "
              "definition."}},
        {217,
         {16, "Maximum stored procedure, function, trigger, or view nesting level exceeded "
              "(limit 32)."}},
        {241, {16, "Syntax error converting datetime from character string."}},
        {245, {16, "Syntax error converting the %1 value '%2' to a column of data type %3."}},
        {266,
         {16, "Transaction count after EXECUTE indicates that a COMMIT or ROLLBACK TRANSACTION "
              "statement is missing. Previous count = %1, current count = %2."}},
        {628, {16, "Cannot issue SAVE TRANSACTION when there is no active transaction."}},
        {3617, {11, "The query was cancelled."}},
        {3705, {16, "Cannot use DROP %1 with '%2' because '%2' is a %3."}},
        {5701, {10, "Changed database context to '%1'."}},
        {8114, {16, "Error converting data type %1 to %2."}},
        {8115, {16, "Arithmetic overflow error converting expression to data type %1."}},
        {8134, {16, "Divide by zero error encountered."}},
        {8162,
         {16, "The formal parameter \"%1\" was not declared as an OUTPUT parameter, but the "
              "actual parameter passed in requested output."}},
        {201, {16, "Procedure '%1' expects parameter '%2', which was not supplied."}},
        {207, {16, "Invalid column name '%1'."}},
        {208, {16, "Invalid object name '%1'."}},
        {226, {16, "%1 statement not allowed within multi-statement transaction."}},
        {229, {14, "EXECUTE permission denied on object '%1', database 'master', owner 'dbo'."}},
        {262, {16, "%1 permission denied in database '%2'."}},
        {515,
         {16, "Cannot insert the value NULL into column '%1', table '%2'; column does not allow "
              "nulls. %3 fails."}},
        {547, {16, "%1 statement conflicted with a FOREIGN KEY constraint. %2"}},
        {911,
         {16, "Could not locate entry in sysdatabases for database '%1'. No entry found with "
              "that name. Make sure that the name is entered correctly."}},
        {916, {14, "Server user '%1' is not a valid user in database '%2'."}},
        {927, {14, "Database '%1' cannot be opened. It is in the middle of a restore."}},
        {1222, {16, "Lock request time out period exceeded."}},
        {1801, {16, "Database '%1' already exists."}},
        {1834, {16, "The file '%1' cannot be overwritten. It is being used by database '%2'."}},
        {2601, {14, "Cannot insert duplicate key row in object '%1' with unique index '%2'."}},
        {2627,
         {14, "Violation of %1 constraint '%2'. Cannot insert duplicate key in object '%3'."}},
        {2714, {16, "There is already an object named '%1' in the database."}},
        {2812, {16, "Could not find stored procedure '%1'."}},
        {3013, {16, "%1 is terminating abnormally."}},
        {3021, {16, "Cannot perform a backup or restore operation within a transaction."}},
        {3101, {16, "Exclusive access could not be obtained because the database is in use."}},
        {3108,
         {16, "RESTORE DATABASE must be used in single user mode when trying to restore the "
              "master database."}},
        {3110, {14, "User does not have permission to RESTORE database '%1'."}},
        {3154,
         {16, "The backup set holds a backup of a database other than the existing '%1' "
              "database."}},
        {3201, {16, "Cannot open backup device '%1'. Operating system error %2."}},
        {3234,
         {16, "Logical file '%1' is not part of database '%2'. Use RESTORE FILELISTONLY to list "
              "the logical file names."}},
        {3241,
         {16, "The media family on device '%1' is incorrectly formed. SQL Server cannot process "
              "this media family."}},
        {3701, {11, "Cannot drop the %1 '%2', because it does not exist in the system catalog."}},
        {3702, {16, "Cannot drop the database '%1' because it is currently in use."}},
        {3708, {16, "Cannot drop the database '%1' because it is a system database."}},
        {3902, {16, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."}},
        {3903, {16, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."}},
        {4038, {16, "Cannot find file ID %1 on device '%2'."}},
        {4060, {11, "Cannot open database requested in login '%1'. Login fails."}},
        {4064, {11, "Cannot open user default database. Login failed."}},
        {5105, {16, "Device activation error. The physical file name '%1' may be incorrect."}},
        {5133,
         {16, "Directory lookup for the file '%1' failed with the operating system error %2."}},
        {5170, {16, "Cannot create file '%1' because it already exists."}},
        {8144, {16, "Procedure or function %1 has too many arguments specified."}},
        {8145, {16, "%1 is not a parameter for procedure %2."}},
        {8178, {16, "The statement expects parameter %1, which was not supplied."}},
        {15007, {16, "'%1' is not a valid login or you do not have permission."}},
        {3142,
         {16, "File '%1' cannot be restored over the existing file. Reissue the RESTORE "
              "statement using WITH REPLACE to overwrite pre-existing files."}},
        {15010,
         {16, "The database '%1' does not exist. Use sp_helpdb to show available databases."}},
        {15014, {16, "The role '%1' does not exist in the current database."}},
        {15023, {16, "User or role '%1' already exists in the current database."}},
        {15025, {16, "The login '%1' already exists."}},
        {15247, {16, "User does not have permission to perform this action."}},
        {15063, {16, "The login already has an account under a different user name."}},
        {15410, {11, "User or role '%1' does not exist in this database."}},
        {15412, {11, "'%1' is not a known fixed role."}},
        {18452,
         {14, "Login failed for user '%1'. Reason: Not associated with a trusted SQL Server "
              "connection."}},
        {18456, {14, "Login failed for user '%1'."}},
    };
    return table;
}

} // namespace

// For a number not in the table, the result is severity 16, and the message is the first argument,
// or an empty string when args is empty, because QStringList::value returns a default-constructed
// QString. For example, error(50000, {"x"}) gives number 50000, severity 16 and message "x".
SqlError error(int number, const QStringList& args) {
    const auto it = texts().find(number);
    if (it == texts().end())
        return SqlError(number, 16, args.value(0));
    QString message = QString::fromUtf8(it->second.text);
    // Replace every %n at once so an argument holding "%2" is left alone.
    QString out;
    // Only the single digit after '%' is read, so "%10" would become argument 1 followed by "0". A
    // '%' with no digit after it, including one at the very end, is copied as it is. Example:
    // template 3705 with {"TABLE", "t", "view"} gives "Cannot use DROP TABLE with 't' because 't'
    // is a view.", because both %2 are filled.
    for (qsizetype i = 0; i < message.size(); ++i) {
        if (message[i] == u'%' && i + 1 < message.size() && message[i + 1].isDigit()) {
            // A placeholder with no matching argument, such as %3 when only two arguments are
            // given, and "%0", which indexes -1, both become an empty string, since
            // QStringList::value returns a default QString for an index out of range.
            out += args.value(message[i + 1].digitValue() - 1);
            // Skips the digit that was just consumed, so it is not copied again.
            ++i;
        } else {
            out += message[i];
        }
    }
    return SqlError(number, it->second.severity, out);
}

// The closing text is built from the same table, so the check on the next line compares against
// exactly the text that would be added. Example: statementName "BACKUP DATABASE" gives "BACKUP
// DATABASE is terminating abnormally."
SqlError terminating(const SqlError& e, const QString& statementName) {
    const SqlError closing = error(3013, {statementName});
    // If the closing line is already there, e comes back unchanged, so an error passed through
    // several handlers still carries the line only once.
    if (e.message().endsWith(closing.message()))
        return e;
    // The number, severity and state stay those of e. The severity of 3013 is not used.
    return SqlError(e.number(), e.severity(), e.message() + u'\n' + closing.message(), e.state());
}

} // namespace dbs
