-- IDENTITY, DEFAULT, NOT NULL, ALTER TABLE ADD, #temporary tables, TOP, UPDATE and DELETE with
-- joins, INSERT DEFAULT VALUES, views and TRUNCATE (which restarts the identity).
CREATE TABLE g (id int IDENTITY(1,1) PRIMARY KEY, name varchar(20) NOT NULL DEFAULT 'nou', qty int DEFAULT 0)
INSERT INTO g DEFAULT VALUES
INSERT INTO g (name, qty) VALUES ('b', 5)
SELECT @@IDENTITY AS ident, SCOPE_IDENTITY() AS scope
INSERT INTO g (name) VALUES (NULL)
ALTER TABLE g ADD note varchar(10) NULL
CREATE TABLE #t (id int, delta int)
INSERT INTO #t VALUES (1, 10)
INSERT INTO #t VALUES (2, 20)
UPDATE g SET qty = g.qty + t.delta FROM g INNER JOIN #t t ON t.id = g.id
SELECT TOP 1 id, name, qty, note FROM g ORDER BY id DESC
DELETE g FROM g JOIN #t t ON t.id = g.id WHERE t.delta = 10
GO
CREATE VIEW v AS SELECT name, qty FROM g
GO
SELECT * FROM v
TRUNCATE TABLE g
INSERT INTO g (name) VALUES ('c')
SELECT id, name FROM g
/* expected
set: ident | scope
2 | 2
error: 515
set: id | name | qty | note
2 | b | 25 | NULL
set: name | qty
b | 25
set: id | name
1 | c
*/
