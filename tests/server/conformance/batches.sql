-- Statements end where the grammar says: no semicolons, a transaction over three lines,
-- nested comments, PRINT as a message, GO between batches.
SET NOCOUNT ON
/* a /* nested */ comment */
CREATE TABLE k (a int)
BEGIN TRAN
INSERT INTO k VALUES (1)
COMMIT
PRINT 'after commit'
SELECT count(*) AS n FROM k   -- a trailing comment
GO
SELECT @@TRANCOUNT AS t; SELECT 'a;b' AS [c;d]
/* expected
message: after commit
set: n
1
set: t
0
set: c;d
a;b
*/
