-- Demonstration data of the company "Test" for 2003, loaded over the company schema.

INSERT INTO An (An) VALUES (2003);
GO

INSERT INTO Articole (Cod, Denumire, UM, CotaTVA) VALUES ('CIM01', 'Ciment Portland 40 kg', 'sac', 19);
INSERT INTO Articole (Cod, Denumire, UM, CotaTVA) VALUES ('CAR01', 'Caramida plina', 'buc', 19);
INSERT INTO Articole (Cod, Denumire, UM, CotaTVA) VALUES ('VOP01', 'Vopsea lavabila alba 15 l', 'buc', 19);
INSERT INTO Articole (Cod, Denumire, UM, CotaTVA) VALUES ('TEV01', 'Teava PVC 110 mm', 'm', 19);
INSERT INTO Articole (Cod, Denumire, UM, CotaTVA) VALUES ('GLE01', 'Gletiera inox', 'buc', 19);
INSERT INTO Articole (Cod, Denumire, UM, CotaTVA) VALUES ('ADZ01', 'Adeziv faianta 25 kg', 'sac', 19);
GO

INSERT INTO Parteneri (Denumire, CodFiscal, Localitate, Tip) VALUES ('Materiale Constructii Carpati SRL', 'RO1234567', 'Brasov', 'F');
INSERT INTO Parteneri (Denumire, CodFiscal, Localitate, Tip) VALUES ('Depozitul Dunarea SA', 'RO2345678', 'Galati', 'F');
INSERT INTO Parteneri (Denumire, CodFiscal, Localitate, Tip) VALUES ('Constructorul Harnic SRL', 'RO3456789', 'Sibiu', 'C');
INSERT INTO Parteneri (Denumire, CodFiscal, Localitate, Tip) VALUES ('Renovari Rapide SNC', 'RO4567890', 'Cluj-Napoca', 'C');
GO

INSERT INTO SolduriInitiale (IdArticol, Data, Cantitate, Valoare) VALUES (1, '2003-01-01 00:00:00.000', 120, 3000);
INSERT INTO SolduriInitiale (IdArticol, Data, Cantitate, Valoare) VALUES (2, '2003-01-01 00:00:00.000', 5000, 2500);
INSERT INTO SolduriInitiale (IdArticol, Data, Cantitate, Valoare) VALUES (3, '2003-01-01 00:00:00.000', 15, 1350);
GO

INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('NIR', '1', '2003-02-10 00:00:00.000', 1);
INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('NIR', '2', '2003-03-05 00:00:00.000', 2);
INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('FACT', '1001', '2003-03-20 00:00:00.000', 3);
INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('FACT', '1002', '2003-06-14 00:00:00.000', 4);
INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('NIR', '3', '2003-09-02 00:00:00.000', 1);
INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('FACT', '1003', '2003-11-28 00:00:00.000', 3);
GO

INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (1, 1, 1, 200, 25);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (1, 6, 1, 80, 18);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (2, 2, 1, 10000, 0.5);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (2, 4, 1, 300, 12);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (3, 1, -1, 150, 25);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (3, 2, -1, 8000, 0.5);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (4, 3, -1, 10, 90);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (4, 4, -1, 120, 12);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (5, 5, 1, 40, 35);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (6, 6, -1, 50, 18);
INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (6, 5, -1, 15, 35);
GO
