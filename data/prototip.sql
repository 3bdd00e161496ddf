-- A company database: the fiscal year, a small stock schema (articles, partners, documents,
-- their movements, the opening balances of the year) and the procedures the console calls:
-- closing a year, rebuilding indexes, refreshing statistics and the space report.

CREATE TABLE An (
    An int NULL
);
GO

CREATE TABLE Articole (
    IdArticol int IDENTITY(1,1) PRIMARY KEY,
    Cod varchar(20) NOT NULL UNIQUE,
    Denumire nvarchar(100) NOT NULL,
    UM varchar(10) NOT NULL,
    CotaTVA decimal(5,2) NOT NULL DEFAULT 19
);
GO

CREATE TABLE Parteneri (
    IdPartener int IDENTITY(1,1) PRIMARY KEY,
    Denumire nvarchar(100) NOT NULL,
    CodFiscal varchar(20) NULL,
    Localitate nvarchar(50) NULL,
    Tip char(1) NOT NULL DEFAULT 'C'
);
GO

CREATE TABLE Documente (
    IdDocument int IDENTITY(1,1) PRIMARY KEY,
    Tip varchar(4) NOT NULL,
    Numar varchar(20) NOT NULL,
    Data datetime NOT NULL,
    IdPartener int NULL,
    FOREIGN KEY (IdPartener) REFERENCES Parteneri (IdPartener)
);
GO

CREATE INDEX IX_Documente_Data ON Documente (Data);
GO

-- Sens: 1 for an entry into stock, -1 for an exit. Pret is the unit cost of the movement.
CREATE TABLE Miscari (
    IdMiscare int IDENTITY(1,1) PRIMARY KEY,
    IdDocument int NOT NULL,
    IdArticol int NOT NULL,
    Sens int NOT NULL,
    Cantitate decimal(18,3) NOT NULL,
    Pret money NOT NULL,
    FOREIGN KEY (IdDocument) REFERENCES Documente (IdDocument) ON DELETE CASCADE,
    FOREIGN KEY (IdArticol) REFERENCES Articole (IdArticol)
);
GO

CREATE INDEX IX_Miscari_IdArticol ON Miscari (IdArticol);
GO

CREATE INDEX IX_Miscari_IdDocument ON Miscari (IdDocument);
GO

CREATE TABLE SolduriInitiale (
    IdSold int IDENTITY(1,1) PRIMARY KEY,
    IdArticol int NOT NULL,
    Data datetime NOT NULL,
    Cantitate decimal(18,3) NOT NULL,
    Valoare money NOT NULL,
    FOREIGN KEY (IdArticol) REFERENCES Articole (IdArticol)
);
GO

CREATE INDEX IX_SolduriInitiale_IdArticol ON SolduriInitiale (IdArticol);
GO

-- Carries the company into the year @an: the closing stock of every article before @DataDoc
-- (opening balances plus movements) becomes its opening balance dated @DataDoc, and the earlier
-- balances, documents and movements are removed. Articles without stock or value get no row.
CREATE PROCEDURE CloseY @an int, @DataDoc datetime AS
DELETE FROM An;
INSERT INTO An (An) VALUES (@an);
INSERT INTO SolduriInitiale (IdArticol, Data, Cantitate, Valoare)
    SELECT c.IdArticol, @DataDoc, c.Cantitate, c.Valoare
    FROM (SELECT a.IdArticol AS IdArticol,
                 COALESCE((SELECT SUM(s.Cantitate) FROM SolduriInitiale s
                           WHERE s.IdArticol = a.IdArticol AND julianday(s.Data) < julianday(@DataDoc)), 0)
                 + COALESCE((SELECT SUM(m.Sens * m.Cantitate) FROM Miscari m
                             INNER JOIN Documente d ON d.IdDocument = m.IdDocument
                             WHERE m.IdArticol = a.IdArticol AND julianday(d.Data) < julianday(@DataDoc)), 0)
                     AS Cantitate,
                 COALESCE((SELECT SUM(s.Valoare) FROM SolduriInitiale s
                           WHERE s.IdArticol = a.IdArticol AND julianday(s.Data) < julianday(@DataDoc)), 0)
                 + COALESCE((SELECT SUM(m.Sens * m.Cantitate * m.Pret) FROM Miscari m
                             INNER JOIN Documente d ON d.IdDocument = m.IdDocument
                             WHERE m.IdArticol = a.IdArticol AND julianday(d.Data) < julianday(@DataDoc)), 0)
                     AS Valoare
          FROM Articole a) c
    WHERE c.Cantitate <> 0 OR c.Valoare <> 0;
DELETE FROM Miscari WHERE IdDocument IN (SELECT IdDocument FROM Documente WHERE julianday(Data) < julianday(@DataDoc));
DELETE FROM Documente WHERE julianday(Data) < julianday(@DataDoc);
DELETE FROM SolduriInitiale WHERE julianday(Data) < julianday(@DataDoc)
GO

-- Maintenance of the company's own database: the server runs a bare REINDEX or ANALYZE on the
-- current database only, so every table, also one added to the schema later, is covered.
CREATE PROCEDURE sp_rebuild_all_indexes AS
REINDEX
GO

CREATE PROCEDURE sp_update_all_statistcs AS
ANALYZE
GO

-- One row per table of the company (not the server's own sqlite_* and sys_* tables): rows,
-- and the space of the table and its indexes as the file uses it.
-- reserved = every page of the table and its indexes; unused = the free bytes inside those
-- pages; index_size = the used bytes of the index pages; data = the rest.
CREATE PROCEDURE sp_check_all_object_space AS
SELECT r.tbl AS [name],
       r.row_count AS [rows],
       CAST(r.reserved_kb AS varchar(20)) || ' KB' AS reserved,
       CAST(r.reserved_kb - r.index_kb - r.unused_kb AS varchar(20)) || ' KB' AS data,
       CAST(r.index_kb AS varchar(20)) || ' KB' AS index_size,
       CAST(r.unused_kb AS varchar(20)) || ' KB' AS unused
FROM (SELECT o.tbl AS tbl,
             SUM(CASE WHEN o.kind = 'table' AND s.pagetype = 'leaf' THEN s.ncell ELSE 0 END) AS row_count,
             SUM(s.pgsize) / 1024 AS reserved_kb,
             SUM(CASE WHEN o.kind = 'index' THEN s.pgsize - s.unused ELSE 0 END) / 1024 AS index_kb,
             SUM(s.unused) / 1024 AS unused_kb
      FROM (SELECT m.name AS obj, m.tbl_name AS tbl, m.type AS kind FROM sqlite_master m
            WHERE m.type IN ('table', 'index') AND m.tbl_name NOT LIKE 'sqlite%'
                  AND m.tbl_name NOT IN ('sys_users', 'sys_rolemembers', 'sys_procedures')) o
      INNER JOIN dbstat s ON s.name = o.obj
      GROUP BY o.tbl) r
ORDER BY r.tbl
GO
