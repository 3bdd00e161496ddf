-- The administration database: administrator credentials, companies, users, groups with their
-- rights, and the two storage folders.
-- Keys are assigned by the server. Renaming a group carries the new name into its users and
-- rights rows; deleting a group deletes its users and rights rows; deleting a company deletes
-- its users.

CREATE TABLE Admin (
    [User] varchar(50) NOT NULL,
    Pass varchar(50) NOT NULL
);
GO

CREATE TABLE Societati (
    Id int IDENTITY(1,1) PRIMARY KEY,
    Societate varchar(20) NOT NULL,
    Exercitiu int NOT NULL,
    ModalitateCalcul varchar(4) NOT NULL,
    UNIQUE (Societate, Exercitiu)
);
GO

CREATE TABLE GrupeUseri (
    Grupa varchar(30) NOT NULL PRIMARY KEY
);
GO

CREATE TABLE Useri (
    Id int IDENTITY(1,1) PRIMARY KEY,
    Username varchar(50) NOT NULL,
    Password varchar(50) NOT NULL,
    Grupa varchar(30) NOT NULL,
    IdSocietate int NOT NULL,
    Nume varchar(50) NULL,
    Prenume varchar(50) NULL,
    Cnp varchar(13) NULL,
    FOREIGN KEY (Grupa) REFERENCES GrupeUseri (Grupa) ON DELETE CASCADE ON UPDATE CASCADE,
    FOREIGN KEY (IdSocietate) REFERENCES Societati (Id) ON DELETE CASCADE ON UPDATE CASCADE
);
GO

CREATE INDEX IX_Useri_IdSocietate ON Useri (IdSocietate);
GO

CREATE TABLE Drepturi (
    IdD int IDENTITY(1,1) PRIMARY KEY,
    Grupa varchar(30) NOT NULL,
    Nume varchar(60) NOT NULL,
    Numar int NOT NULL,
    A bit NOT NULL DEFAULT 0,
    M bit NOT NULL DEFAULT 0,
    S bit NOT NULL DEFAULT 0,
    V bit NOT NULL DEFAULT 0,
    Buton varchar(60) NOT NULL,
    FOREIGN KEY (Grupa) REFERENCES GrupeUseri (Grupa) ON DELETE CASCADE ON UPDATE CASCADE
);
GO

CREATE INDEX IX_Drepturi_Grupa ON Drepturi (Grupa);
GO

CREATE TABLE Conf (
    Fisier1 varchar(255) NOT NULL,
    Fisier2 varchar(255) NOT NULL
);
GO

-- The demonstration administrator (the credentials provisioning shows).
INSERT INTO Admin ([User], Pass) VALUES ('a', 'b');
GO

INSERT INTO GrupeUseri (Grupa) VALUES ('Administrator');
INSERT INTO GrupeUseri (Grupa) VALUES ('Operator');
GO

-- One row per function of the product's menu: A adauga, M modifica, S sterge, V vizualizeaza.
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Parteneri', 1, 1, 1, 1, 1, 'Nomenclatoare');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Articole', 2, 1, 1, 1, 1, 'Nomenclatoare');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Gestiuni', 3, 1, 1, 1, 1, 'Nomenclatoare');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Unitati de masura', 4, 1, 1, 1, 1, 'Nomenclatoare');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Cote TVA', 5, 1, 1, 1, 1, 'Nomenclatoare');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Facturi de intrare', 6, 1, 1, 1, 1, 'Intrari');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Note de receptie', 7, 1, 1, 1, 1, 'Intrari');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Facturi de iesire', 8, 1, 1, 1, 1, 'Iesiri');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Avize de insotire', 9, 1, 1, 1, 1, 'Iesiri');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Bonuri de consum', 10, 1, 1, 1, 1, 'Iesiri');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Transferuri intre gestiuni', 11, 1, 1, 1, 1, 'Miscari');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Inventar', 12, 1, 1, 1, 1, 'Miscari');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Incasari', 13, 1, 1, 1, 1, 'Trezorerie');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Plati', 14, 1, 1, 1, 1, 'Trezorerie');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Registru de casa', 15, 1, 1, 1, 1, 'Trezorerie');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Extrase de cont', 16, 1, 1, 1, 1, 'Trezorerie');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Note contabile', 17, 1, 1, 1, 1, 'Contabilitate');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Balanta de verificare', 18, 1, 1, 1, 1, 'Contabilitate');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Inchidere de luna', 19, 1, 1, 1, 1, 'Contabilitate');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Jurnal de cumparari', 20, 1, 1, 1, 1, 'Rapoarte');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Jurnal de vanzari', 21, 1, 1, 1, 1, 'Rapoarte');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Fisa de magazie', 22, 1, 1, 1, 1, 'Rapoarte');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Balanta stocurilor', 23, 1, 1, 1, 1, 'Rapoarte');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Situatie parteneri', 24, 1, 1, 1, 1, 'Rapoarte');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Date firma', 25, 1, 1, 1, 1, 'Administrare');
GO

-- The operator works on documents and reads the reports; nomenclatures and accounting are read only.
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton)
    SELECT 'Operator', Nume, Numar,
           CASE WHEN Buton IN ('Intrari', 'Iesiri', 'Miscari', 'Trezorerie') THEN 1 ELSE 0 END,
           CASE WHEN Buton IN ('Intrari', 'Iesiri', 'Miscari') THEN 1 ELSE 0 END,
           0,
           CASE WHEN Buton = 'Administrare' THEN 0 ELSE 1 END,
           Buton
    FROM Drepturi WHERE Grupa = 'Administrator' ORDER BY Numar;
GO

-- The demonstration company, whose database is restored as Test_2003.
INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) VALUES ('Test', 2003, 'FIFO');
GO

INSERT INTO Useri (Username, Password, Grupa, IdSocietate, Nume, Prenume, Cnp)
    SELECT 'ionescu', 'ion2003', 'Administrator', Id, 'Ionescu', 'Ion', '1700312400123' FROM Societati WHERE Societate = 'Test' AND Exercitiu = 2003;
INSERT INTO Useri (Username, Password, Grupa, IdSocietate, Nume, Prenume, Cnp)
    SELECT 'popescu', 'maria03', 'Operator', Id, 'Popescu', 'Maria', '2801105400234' FROM Societati WHERE Societate = 'Test' AND Exercitiu = 2003;
INSERT INTO Useri (Username, Password, Grupa, IdSocietate, Nume, Prenume, Cnp)
    SELECT 'georgescu', 'gelu', 'Operator', Id, 'Georgescu', 'Gheorghe', '1750920400345' FROM Societati WHERE Societate = 'Test' AND Exercitiu = 2003;
GO
