// The checks and statements of the storage folders.
#include "console/config/storagepaths.h"
#include <QTest>

using config::Refusal;

class TestStoragePaths : public QObject {
    Q_OBJECT

private slots:
    // The first failing rule wins: empty before root, data before log.
    void validation_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("log");
        QTest::addColumn<std::optional<Refusal>>("refusal");
        // The second member is the group whose control gets the focus: 0 for the data folder, 1
        // for the log folder.
        const Refusal dataEmpty{"Cale fisier baza de date incorect!", 0};
        const Refusal logEmpty{"Cale fisier log incorect!", 1};
        const Refusal dataRoot{"Directorul radacina nu este o setare corecta pentru baza de date!",
                               0};
        const Refusal logRoot{
            "Directorul radacina nu este o setare corecta pentru fisierul de log!", 1};
        QTest::newRow("both empty") << ""
                                    << "" << std::optional(dataEmpty);
        // An empty data folder wins over a root log folder.
        QTest::newRow("data empty, log root") << ""
                                              << "/" << std::optional(dataEmpty);
        // An empty log folder wins over a root data folder, so the empty checks on both folders
        // come before any root check.
        QTest::newRow("log empty, data root") << "/"
                                              << "" << std::optional(logEmpty);
        QTest::newRow("both roots") << "/"
                                    << "/" << std::optional(dataRoot);
        QTest::newRow("log root") << "/srv/date"
                                  << "/" << std::optional(logRoot);
        // A data path ending in a separator is expected to be refused as a root.
        QTest::newRow("trailing separator") << "/srv/date/"
                                            << "/srv/log" << std::optional(dataRoot);
        // A folder where a file system is mounted is its drive's root, as "/" is.
        QTest::newRow("data on a mount point") << "/proc"
                                               << "/srv/log" << std::optional(dataRoot);
        QTest::newRow("log on a mount point") << "/srv/date"
                                              << "/proc" << std::optional(logRoot);
        QTest::newRow("two folders") << "/srv/date"
                                     << "/srv/log" << std::optional<Refusal>();
        // One folder may serve both data and log; no rule refuses that.
        QTest::newRow("one folder for both") << "/srv"
                                             << "/srv" << std::optional<Refusal>();
    }
    void validation() {
        QFETCH(QString, data);
        QFETCH(QString, log);
        QFETCH(std::optional<Refusal>, refusal);
        // An empty optional means both paths are accepted.
        QCOMPARE(config::validatePaths(data, log), refusal);
    }

    void statements_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("expected");
        // The statements are compared character for character, including the spaces around the
        // commas and the brackets.
        QTest::newRow("read") << config::confStatement() << "SELECT * FROM Conf";
        QTest::newRow("default row") << config::defaultRowStatement()
                                     << "INSERT INTO Conf (Fisier1 , Fisier2) VALUES ('/' , '/')";
        QTest::newRow("update") << config::updateStatement("/srv/date", "/srv/log")
                                << "UPDATE [Conf] SET [Conf].[Fisier1]= '/srv/date', "
                                   "[Conf].[Fisier2] = '/srv/log'";
        // Every single quote is doubled: "/l'og'" becomes '/l''og''', which is the doubled final
        // quote followed by the closing one.
        QTest::newRow("update, quotes doubled")
            << config::updateStatement("/srv/it's", "/l'og'")
            << "UPDATE [Conf] SET [Conf].[Fisier1]= '/srv/it''s', [Conf].[Fisier2] = '/l''og'''";
    }
    void statements() {
        QFETCH(QString, statement);
        QFETCH(QString, expected);
        QCOMPARE(statement, expected);
    }
};

// No widgets are involved, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(TestStoragePaths)
#include "tst_storagepaths.moc"
