#include "server/session.h"
#include "tests/support/tempinstance.h"

#include <QtTest>

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void smoke();
};

void TestSession::smoke() {
    TempInstance instance;
    instance.exec("CREATE DATABASE [Alfa]");
    instance.exec("CREATE TABLE [Societati] ([Id] int IDENTITY(1,1) PRIMARY KEY, Societate "
                  "varchar(20) NOT NULL, Exercitiu int)",
                  "Alfa");
    instance.exec("INSERT INTO Societati (Societate, Exercitiu) Values ('ALFA', '2004')", "Alfa");
    QCOMPARE(instance.scalar("SELECT Exercitiu FROM [Alfa].dbo.Societati WHERE Societate = 'alfa'"),
             QVariant(qlonglong(2004)));
    QCOMPARE(instance.databases(), QStringList({"master", "Alfa"}));
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
