-- + follows data type precedence; text compares without case and trailing blanks.
CREATE TABLE GrupeUseri (Grupa varchar(30))
INSERT INTO GrupeUseri VALUES ('Admin')
SELECT '[' + Grupa + ']' AS g FROM GrupeUseri
SELECT 1 + '2' AS a, '[' + 'x' + ']' AS b, 7 / 2 AS c, 7 % 3 AS d, LEN('ab  ') AS e
SELECT ISNULL(NULL, 5) AS a, COALESCE(NULL, NULL, 'z') AS b, NULLIF(3, 3) AS c,
       CASE WHEN 1 = 1 THEN 'y' ELSE 'n' END AS d, CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' END AS e
SELECT UPPER('ab') AS a, LOWER('AB') AS b, LTRIM('  a') AS c, RTRIM('a  ') + '|' AS d,
       SUBSTRING('abcdef', 2, 3) AS e, CHARINDEX('C', 'abcd') AS f, REPLACE('aXa', 'x', 'b') AS g,
       LEFT('abc', 2) AS h, RIGHT('abc', 2) AS i
SELECT CAST('12' AS int) + 1 AS a, CONVERT(varchar(10), 42) + 'x' AS b, CAST(3.7 AS int) AS c
SELECT YEAR('2005-03-04') AS y, MONTH('2005-03-04') AS m, DAY('2005-03-04') AS d,
       DATEADD(day, 1, '2005-02-28') AS next, DATEDIFF(day, '2005-01-01', '2005-03-01') AS days
SELECT CASE WHEN 'abc' = 'ABC  ' THEN 1 ELSE 0 END AS eq,
       CASE WHEN 'a[b' LIKE 'a[[]b' THEN 1 ELSE 0 END AS bracket,
       CASE WHEN 'b1' LIKE '[a-c]_' THEN 1 ELSE 0 END AS range,
       (SELECT count(*) FROM GrupeUseri WHERE Grupa = 'ADMIN ') AS col,
       CASE 'Ab' WHEN 'aB ' THEN 1 ELSE 0 END AS simple_case,
       CASE WHEN 'b' IN ('A', 'B') THEN 1 ELSE 0 END AS list
SELECT CASE WHEN GETDATE() > '2000-01-01' AND DATEDIFF(day, GETDATE(), GETDATE()) = 0
            THEN 1 ELSE 0 END AS now
SELECT 1 + 'x'
SELECT 'not reached'
/* expected
set: g
[Admin]
set: a | b | c | d | e
3 | [x] | 3 | 1 | 2
set: a | b | c | d | e
5 | z | NULL | y | two
set: a | b | c | d | e | f | g | h | i
AB | ab | a | a| | bcd | 3 | aba | ab | bc
set: a | b | c
13 | 42x | 3
set: y | m | d | next | days
2005 | 3 | 4 | 2005-03-01 00:00:00.000 | 59
set: eq | bracket | range | col | simple_case | list
1 | 1 | 1 | 1 | 1 | 1
set: now
1
error: 245
*/
