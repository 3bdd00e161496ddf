-- BEGIN TRAN nests by count, COMMIT closes one level, ROLLBACK goes to zero; XACT_ABORT rolls
-- back and ends the batch.
CREATE TABLE k (a int)
BEGIN TRAN
BEGIN TRAN
INSERT INTO k VALUES (1)
SELECT @@TRANCOUNT AS depth
COMMIT
SELECT @@TRANCOUNT AS depth
ROLLBACK
SELECT @@TRANCOUNT AS depth, (SELECT count(*) FROM k) AS n
BEGIN TRAN
INSERT INTO k VALUES (2)
COMMIT
SELECT count(*) AS n FROM k
COMMIT
PRINT 'goes on'
SET XACT_ABORT ON
BEGIN TRAN
INSERT INTO k VALUES (3)
SELECT 1 + 'x'
PRINT 'not reached'
/* expected
set: depth
2
set: depth
1
set: depth | n
0 | 0
set: n
1
error: 3902
message: goes on
error: 245
*/
