// The paths window opened from "Configurari": the default row of an empty Conf, the drive
// combo boxes and folder lists, the refusals, storing and leaving.
#include "console/config/ui/frmconf.h"
#include "tests/companies/tst_companylist_fixture.h"
#include "tests/shell/layoutcheck.h"
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QTreeView>

class TestFrmConf : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
        // Two "drives" in the test's own folders, whatever the machine has mounted.
        first = fx->instance.folder("drive1");
        second = fx->instance.folder("drive2");
        QVERIFY(QDir(first).mkpath("it's data"));
        QVERIFY(QDir(second).mkpath("log"));
        frmConf::setDriveSource([this] {
            return QList<platform::Drive>{{first, "/dev/sdx1", "DATE"}, {second, "/dev/sdx2", ""}};
        });
    }
    void cleanupTestCase() { fx.reset(); }
    void init() {
        fx->dialog.clear();
        fx->clearCompanies();
        fx->addCompany("Test", 2003);
        fx->signIn();
    }
    void cleanup() {
        if (frmConf* conf = frmConf::loaded())
            conf->cmdRenunta_Click();
    }

    // An empty Conf gets its default row and a request to retry; the retry opens the window,
    // which refuses the roots, data group first, and "Renunta" leads to a new sign-in.
    void firstOpeningAndRoots() {
        fx->sql("DELETE FROM Conf");
        frmServer& w = fx->main();
        QTest::mouseClick(w.cmdConfigurari, Qt::LeftButton);
        QCOMPARE(
            fx->dialog.shown(),
            (QList<msg::Shown>{{"A aparut o eroare  \r\nVa rugam reincercati ", 16, 0, "Eroare"}}));
        QCOMPARE(fx->rows("SELECT Fisier1, Fisier2 FROM Conf"), (QList<QVariantList>{{"/", "/"}}));
        QVERIFY(!frmConf::loaded());
        QVERIFY(fx->shownWorking());

        fx->dialog.clear();
        QTest::mouseClick(w.cmdConfigurari, Qt::LeftButton);
        frmConf* conf = frmConf::loaded();
        QVERIFY(conf && conf->isVisible());
        QVERIFY(fx->signedOutAndHidden());
        QCOMPARE(conf->txtServer->text(), QStringLiteral("(local)\\Lumeda"));
        QVERIFY(conf->txtServer->isReadOnly());
        QCOMPARE(conf->focusWidget(), conf->txtServer);
        QCOMPARE(conf->lblCale[0]->text(), QStringLiteral("/"));
        QCOMPARE(conf->lblCale[1]->text(), QStringLiteral("/"));

        QTest::mouseClick(conf->cmdAccepta, Qt::LeftButton);
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{"Directorul radacina nu este o setare corecta pentru baza de date!",
                             16, 0, "Date Incorecte"}));
        QCOMPARE(conf->focusWidget(), conf->ImgCombo[0]);

        choose(conf, 0, first + "/it's data");
        QTest::mouseClick(conf->cmdAccepta, Qt::LeftButton);
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{"Directorul radacina nu este o setare corecta pentru fisierul de log!",
                             16, 0, "Date Incorecte"}));
        QCOMPARE(conf->focusWidget(), conf->ImgCombo[1]);
        QCOMPARE(fx->dialog.shown().size(), 2);
        QCOMPARE(frmConf::loaded(), conf);

        QTest::mouseClick(conf->cmdRenunta, Qt::LeftButton);
        QVERIFY(!frmConf::loaded());
        QVERIFY(fx->shownSignedOut());
        QCOMPARE(fx->rows("SELECT Fisier1, Fisier2 FROM Conf"), (QList<QVariantList>{{"/", "/"}}));
    }

    // Both combo boxes list the same drives; the labels show the stored folders until a drive
    // or a folder of their group is chosen.
    void drivesAndFolders() {
        fx->sql("DELETE FROM Conf");
        fx->sql("INSERT INTO Conf (Fisier1, Fisier2) VALUES ('/srv/a', '/srv/b')");
        QTest::mouseClick(fx->main().cmdConfigurari, Qt::LeftButton);
        frmConf* conf = frmConf::loaded();
        QVERIFY(conf);
        const QStringList captions = {first + " [DATE]", second + " "};
        for (QComboBox* combo : conf->ImgCombo) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items.append(combo->itemText(i));
            QCOMPARE(items, captions);
            QCOMPARE(combo->currentIndex(), 0);
        }
        QCOMPARE(conf->lstDirPath(0), first);
        QCOMPARE(conf->lblCale[0]->text(), QStringLiteral("/srv/a"));
        QCOMPARE(conf->lblCale[1]->text(), QStringLiteral("/srv/b"));
        for (const QWidget* frame :
             {static_cast<QWidget*>(conf), static_cast<QWidget*>(conf->frmSEt[0]),
              static_cast<QWidget*>(conf->frmSEt[1])})
            QVERIFY2(layoutcheck::overlaps(frame).isEmpty(),
                     qPrintable(layoutcheck::overlaps(frame).join(QStringLiteral(", "))));

        conf->ImgCombo[0]->setCurrentIndex(1);
        QCOMPARE(conf->lblCale[0]->text(), second);
        QCOMPARE(conf->dirModel[0]->filePath(conf->lstDir[0]->rootIndex()), second);
        choose(conf, 0, second + "/log");
        QCOMPARE(conf->lblCale[0]->text(), second + "/log");
        QCOMPARE(conf->lblCale[1]->text(), QStringLiteral("/srv/b"));
    }

    // "Accepta" writes both folders into every row, a quote included, and returns to the
    // refreshed working frame.
    void acceptStores() {
        fx->sql("DELETE FROM Conf");
        fx->sql("INSERT INTO Conf (Fisier1, Fisier2) VALUES ('/', '/')");
        fx->sql("INSERT INTO Conf (Fisier1, Fisier2) VALUES ('/x', '/y')");
        frmServer& w = fx->main();
        QTest::mouseClick(w.cmdConfigurari, Qt::LeftButton);
        frmConf* conf = frmConf::loaded();
        QVERIFY(conf);
        choose(conf, 0, first + "/it's data");
        conf->ImgCombo[1]->setCurrentIndex(1);
        choose(conf, 1, second + "/log");
        QTest::mouseClick(conf->cmdAccepta, Qt::LeftButton);

        QVERIFY(fx->dialog.shown().isEmpty());
        const QVariantList stored = {first + "/it's data", second + "/log"};
        QCOMPARE(fx->rows("SELECT Fisier1, Fisier2 FROM Conf"),
                 (QList<QVariantList>{stored, stored}));
        QVERIFY(!frmConf::loaded());
        QVERIFY(fx->shownWorking());
        QVERIFY(w.GridSocietati->isVisible());
        QCOMPARE(w.lblSoc->text(), QStringLiteral("Test"));
    }

    // Closing the window without its buttons leaves like "Renunta" instead of leaving the
    // console without a visible window.
    void closedOtherwise() {
        fx->sql("DELETE FROM Conf");
        fx->sql("INSERT INTO Conf (Fisier1, Fisier2) VALUES ('/srv/a', '/srv/b')");
        QTest::mouseClick(fx->main().cmdConfigurari, Qt::LeftButton);
        frmConf* conf = frmConf::loaded();
        QVERIFY(conf);
        QVERIFY(conf->close());
        QVERIFY(!frmConf::loaded());
        QVERIFY(fx->shownSignedOut());
        QCOMPARE(fx->rows("SELECT Fisier1, Fisier2 FROM Conf"),
                 (QList<QVariantList>{{"/srv/a", "/srv/b"}}));
    }

private:
    // Picks a folder in a folder list as a click would.
    static void choose(frmConf* conf, int group, const QString& path) {
        const QModelIndex index = conf->dirModel[group]->index(path);
        QVERIFY(index.isValid());
        conf->lstDir[group]->setCurrentIndex(index);
        QCOMPARE(conf->lstDirPath(group), path);
    }

    std::unique_ptr<ConsoleFixture> fx;
    QString first;
    QString second;
};

QTEST_MAIN(TestFrmConf)
#include "tst_frmconf.moc"
