-- Which errors let the batch go on, @@ERROR, RAISERROR, and a construct the server does not run.
CREATE TABLE e (a int PRIMARY KEY)
INSERT INTO e VALUES (1)
INSERT INTO e VALUES (1)
SELECT @@ERROR AS err
RAISERROR ('bad %s %d', 16, 1, 'thing', 7)
PRINT 'after raiserror'
RAISERROR ('just info', 10, 1)
DECLARE c CURSOR FOR SELECT a FROM e
PRINT 'not reached'
/* expected
error: 2627
set: err
2627
error: 50000
message: after raiserror
message: just info
error: 50000
*/
