-- With XACT_ABORT ON an error that would end only its statement ends the batch.
CREATE TABLE u (a int PRIMARY KEY)
INSERT INTO u VALUES (1)
SET XACT_ABORT ON
INSERT INTO u VALUES (1)
PRINT 'not reached'
/* expected
error: 2627
*/
