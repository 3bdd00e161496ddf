-- Defaults, OUTPUT parameters, EXEC @status =, a procedure calling another, ALTER PROCEDURE,
-- and nesting deeper than 32 levels.
CREATE PROCEDURE add_one @x int, @y int = 10, @r int OUTPUT AS
SET @r = @x + @y + 1
RETURN @x
GO
CREATE PROCEDURE calls @x int AS
DECLARE @r int, @s int
EXEC @s = add_one @x, @r = @r OUTPUT
SELECT @s AS status, @r AS result
GO
EXEC calls 5
DECLARE @out int
EXEC add_one 1, 2, @out OUTPUT
SELECT @out AS out
GO
ALTER PROCEDURE add_one @x int, @y int = 10, @r int OUTPUT AS
SET @r = @x * @y
GO
EXEC calls 5
EXEC add_one
GO
CREATE PROCEDURE deep @n int AS
SET @n = @n + 1
EXEC deep @n
GO
EXEC deep 0
/* expected
set: status | result
5 | 16
set: out
4
set: status | result
0 | 50
error: 201
error: 217
*/
