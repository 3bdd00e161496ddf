-- Variables, IF / ELSE, WHILE with BREAK and CONTINUE, @@ROWCOUNT, SELECT @v =, IF EXISTS.
DECLARE @i int, @s varchar(20), @n int
SET @i = 0
SET @s = ''
WHILE @i < 10
BEGIN
    SET @i = @i + 1
    IF @i % 2 = 0 CONTINUE
    IF @i > 7 BREAK
    SET @s = @s + CAST(@i AS varchar(2))
END
SELECT @i AS i, @s AS s
CREATE TABLE t (a int, b varchar(10))
INSERT INTO t VALUES (1, 'x')
INSERT INTO t VALUES (2, 'y')
UPDATE t SET b = 'z' WHERE a > 0
SET @n = @@ROWCOUNT
SELECT @s = b FROM t WHERE a = 2
SELECT @n AS n, @s AS s
IF EXISTS (SELECT * FROM t WHERE a = 3) PRINT 'three' ELSE PRINT 'no three'
IF NOT EXISTS (SELECT * FROM t WHERE a = 3)
BEGIN
    PRINT 'still no three'
END
DECLARE @short varchar(3)
SET @short = 'abcdef'
SELECT @short AS short
SELECT @undeclared
/* expected
set: i | s
9 | 1357
set: n | s
2 | z
message: no three
message: still no three
set: short
abc
error: 137
*/
