// Backup and restore of a company, re-opening a company for a new year, and the maintenance
// commands with their statistics window, driven through the main window on a provisioned
// temporary instance.
#include "console/companies/companybackup.h"
#include "console/companies/companyentry.h"
#include "console/companies/companymaintenance.h"
#include "console/companies/ui/companycommands.h"
#include "console/companies/ui/frmstat.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/conventions.h"
#include "tst_companylist_fixture.h"
#include "tst_companysession.h"
#include <QComboBox>
#include <QTableWidget>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QTableWidget>

using namespace companies;

class TestCompanyYear : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;
    QString dataFolder, logFolder, files;

    frmServer& main() { return fx->main(); }
    QVariant sql(const QString& database, const QString& statement) {
        return companySql(fx->ctx.managementServer, database, statement);
    }
    void click(const QString& name) {
        QPushButton* button = main().findChild<QPushButton*>(name);
        QVERIFY2(button, qPrintable(name));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void refresh() {
        main().Populeaza();
        main().PuneUsar();
    }
    // A company database as the console makes them, registered and listed.
    void addCompany(const QString& name, int year, const QString& backup = "prototip") {
        fx->instance.restoreShipped(backup, name + "_" + QString::number(year));
        fx->addCompany(name, year);
        refresh();
    }
    // The administration connection is on AdmVirel when its unqualified tables are there.
    bool onAdminDatabase() {
        try {
            admin::scalar("SELECT COUNT(*) FROM Societati");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    void reopen(const QString& name, const QString& year) {
        fx->dialog.answer(msg::Yes); // re-open an older company
        fx->dialog.answer(msg::Yes); // this one
        click("cmdNou");
        QCOMPARE(main().modeMarker, ModeReopen);
        main().txtNumeSocietate->setText(name);
        main().txtExercitiu->setText(year);
        fx->dialog.answer(msg::Yes); // confirmation
        click("cmdAcSocNou");
    }
    const msg::Shown success{BackupDone, msg::Information, msg::Ok, "Ok"};

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
        fx->signIn();
        QVERIFY(fx->shownWorking());
        dataFolder = fx->instance.folder("date");
        logFolder = fx->instance.folder("jurnal");
        files = fx->instance.folder("salvari");
        fx->setFolders(dataFolder, logFolder);
    }
    void cleanupTestCase() { fx.reset(); }
    void init() {
        fx->dialog.clear();
        fx->box.clear();
    }
    void cleanup() {
        if (main().fraSocietate->isVisible())
            click("cmdCancelSocNou");
    }

    // Cancelling either dialog does nothing at all; the dialogs start in the current folder
    // and then where the last file was chosen.
    void fileDialogs() {
        QVERIFY(fx->selectCompany("Test", "2003"));
        click("cmdSalveaza");
        click("cmdCancelSalvare");
        QCOMPARE(fx->dialog.shown().size(), 0);
        QCOMPARE(fx->chooser.requests().value(0), saveRequest(QDir::currentPath()));
        QCOMPARE(fx->chooser.requests().value(1), openRequest(QDir::currentPath()));
        QCOMPARE(QDir(files).entryList(QDir::Files), QStringList());

        fx->chooser.answer(files + "/test.bak");
        click("cmdSalveaza");
        click("cmdCancelSalvare");
        QCOMPARE(fx->chooser.requests().value(3), openRequest(files));
    }

    // Save, change a row, restore: the row is back.
    void backupAndRestore() {
        QVERIFY(fx->selectCompany("Test", "2003"));
        QFile old(files + "/abc.bak");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file, replaced");
        old.close();
        fx->chooser.answer(files + "/abc.bak");
        click("cmdSalveaza");
        QCOMPARE(fx->dialog.shown(), QList<msg::Shown>{success});
        QVERIFY(QFileInfo(files + "/abc.bak").size() > 100);

        sql("Test_2003", "UPDATE An SET An = 1999");
        fx->chooser.answer(files + "/abc.bak");
        click("cmdCancelSalvare"); // the question is answered No
        QCOMPARE(sql("Test_2003", "SELECT An FROM An").toInt(), 1999);

        fx->dialog.clear();
        fx->chooser.answer(files + "/abc.bak");
        fx->dialog.answer(msg::Yes);
        click("cmdCancelSalvare");
        QCOMPARE(fx->dialog.shown(), (QList<msg::Shown>{{RestoreQuestion, msg::Question, msg::YesNo,
                                                         "Restaurare Societate"},
                                                        success}));
        QCOMPARE(sql("Test_2003", "SELECT An FROM An").toInt(), 2003);

        // A restore keeps its file name for the next dialog; a backup clears it.
        click("cmdSalveaza");
        QCOMPARE(fx->chooser.requests().last(), saveRequest(files, files + "/abc.bak"));
    }

    // Failures stop at the failing step with the server's own text and no success message.
    void failures() {
        addCompany("ALFA", 2004);
        QVERIFY(fx->selectCompany("ALFA", "2004"));
        fx->chooser.answer(files + "/abc.bak"); // the backup of Test_2003
        fx->dialog.answer(msg::Yes);
        click("cmdCancelSalvare");
        QCOMPARE(fx->dialog.shown().size(), 2);
        QCOMPARE(fx->dialog.last().title, QStringLiteral("Eroare"));
        QCOMPARE(fx->dialog.last().icon, int(msg::Error));
        QVERIFY(!fx->dialog.last().text.isEmpty());
        QCOMPARE(sql("ALFA_2004", "SELECT An FROM An").isNull(), true);

        fx->dialog.clear();
        fx->chooser.answer(files + "/no such folder/x.bak");
        click("cmdSalveaza");
        QCOMPARE(fx->dialog.shown().size(), 1);
        QCOMPARE(fx->dialog.last().title, QStringLiteral("Eroare"));

        // A backup that fails at the server (the company has no database) onto an existing
        // file leaves that file as it was and no scratch file beside it; the next dialog
        // opens with an empty name, as after a backup that worked.
        fx->addCompany("Ghost", 2003);
        refresh();
        QVERIFY(fx->selectCompany("Ghost", "2003"));
        const QString kept = fx->instance.folder("kept");
        QFile old(kept + "/old.bak");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older backup");
        old.close();
        fx->dialog.clear();
        fx->chooser.answer(kept + "/old.bak");
        click("cmdSalveaza");
        QCOMPARE(fx->dialog.shown().size(), 1);
        QCOMPARE(fx->dialog.last().title, QStringLiteral("Eroare"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an older backup"));
        QCOMPARE(QDir(kept).entryList(QDir::Files | QDir::Hidden), QStringList{"old.bak"});
        click("cmdSalveaza");
        QCOMPARE(fx->chooser.requests().last(), saveRequest(kept));
    }

    // Maintenance on a company: each procedure, the statistics window over it, and the
    // connection back on the administration database.
    void maintenance() {
        QVERIFY(fx->selectCompany("Test", "2003"));
        for (int i = 0; i < 3; ++i) {
            fx->dialog.clear();
            click("cmdR_" + QString::number(i));
            QCOMPARE(fx->dialog.shown(),
                     (QList<msg::Shown>{{MaintenanceDone, msg::Information, msg::Ok, "Ok"}}));
            QVERIFY(main().isEnabled());
            QVERIFY(onAdminDatabase());
        }
        frmStat* stat = CompanyCommands::of(main())->statWindow();
        QVERIFY(stat && stat->isVisible());
        QCOMPARE(stat->windowTitle(), StatCaption);
        QTableWidget* grid = stat->findChild<QTableWidget*>("GridSocietati");
        QVERIFY(grid);
        QCOMPARE(grid->columnCount(), 6);
        QStringList headers;
        for (int c = 0; c < grid->columnCount(); ++c)
            headers.append(grid->horizontalHeaderItem(c)->text());
        QCOMPARE(headers, (QStringList{"Nume Tabel", "Inregistrari", "Reservat", "Data",
                                       "Marime Index", "Neutilizat"}));
        const QFontMetrics header = grid->horizontalHeader()->fontMetrics();
        for (int c = 0; c < grid->columnCount(); ++c)
            QVERIFY2(header.horizontalAdvance(headers[c]) + 8 <= grid->columnWidth(c),
                     qPrintable(headers[c]));
        QVERIFY(grid->rowCount() > 0);
        QVERIFY(grid->item(0, 0)->textAlignment() & Qt::AlignLeft);
        QVERIFY(grid->item(0, 1)->textAlignment() & Qt::AlignRight);
        QStringList tables;
        for (int r = 0; r < grid->rowCount(); ++r)
            tables.append(grid->item(r, 0)->text());
        QVERIFY2(tables.contains("Articole", Qt::CaseInsensitive), qPrintable(tables.join(',')));
        QCOMPARE(grid->columnWidth(0), conv::twipsToPixels(4063));
        QCOMPARE(grid->columnWidth(3), conv::twipsToPixels(1372));
        QCOMPARE(grid->currentRow(), 0);
        stat->close();
        QVERIFY(!stat->myStat);
    }

    // A database without the procedures: reported, and the console goes on.
    void maintenanceWithoutProcedures() {
        fx->instance.exec(QStringLiteral("CREATE DATABASE [GOL_2004] ON PRIMARY (NAME = "
                                         "Societate_Dat, FILENAME = '%1/GOL_2004.mdf') LOG ON "
                                         "(NAME = Societate_Log, FILENAME = '%1/GOL_2004.ldf')")
                              .arg(fx->instance.folder("gol")));
        fx->addCompany("GOL", 2004);
        refresh();
        QVERIFY(fx->selectCompany("GOL", "2004"));
        click("cmdR_0");
        QCOMPARE(fx->box.shown(),
                 (QList<msg::Shown>{{MaintenanceFailed, msg::Error, msg::Ok, "Eroare"}}));
        QCOMPARE(fx->dialog.shown().size(), 0);
        QVERIFY(main().isEnabled());
        QVERIFY(main().isVisible());
        QVERIFY(!fx->console->exitCode());
        QVERIFY(onAdminDatabase());
    }

    // The demonstration company into 2004: its closing stock becomes the opening balance and
    // the source stays as it was.
    void reopenIntoNewYear() {
        QVERIFY(fx->selectCompany("Test", "2003"));
        const QVariant sourceDocuments = sql("Test_2003", "SELECT COUNT(*) FROM Documente");
        reopen("Test", "2004");
        QCOMPARE(fx->dialog.shown().value(1), (msg::Shown{reopenConfirmation("Test"), msg::Question,
                                                          msg::YesNo, "Societate Noua"}));
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{SuccessText, msg::Information, msg::Ok, "Creere Societate"}));
        QVERIFY(QFile::exists(dataFolder + "/Test_2004.mdf"));
        QVERIFY(QFile::exists(logFolder + "/Test_2004.ldf"));
        QVERIFY(!QFile::exists(fx->ctx.tempFolder + "/bsd"));
        QCOMPARE(fx->registered("Test", 2004), 1);
        QCOMPARE(sql("Test_2004", "SELECT An FROM An").toInt(), 2004);
        QCOMPARE(sql("Test_2004", "SELECT COUNT(*) FROM Documente").toInt(), 0);
        // 120 at the start, 200 in, 150 out.
        QCOMPARE(sql("Test_2004", "SELECT Cantitate FROM SolduriInitiale WHERE IdArticol = 1")
                     .toDouble(),
                 170.0);
        QCOMPARE(sql("Test_2003", "SELECT COUNT(*) FROM Documente"), sourceDocuments);
        QVERIFY(main().fraSocietate->isHidden());
        QVERIFY(main().isEnabled());
        QVERIFY(onAdminDatabase());
    }

    // Declining to re-open the named company opens nothing.
    void reopenDeclined() {
        QVERIFY(fx->selectCompany("Test", "2003"));
        fx->dialog.answer(msg::Yes); // re-open an older company, but not this one
        click("cmdNou");
        QCOMPARE(fx->dialog.shown(),
                 (QList<msg::Shown>{{ReopenQuestion, msg::Question, msg::YesNo, "Societate Noua"},
                                    {"Doriti Redeschiderea  Societatii Test ?", msg::Question,
                                     msg::YesNo, "Societate Noua"}}));
        QVERIFY(main().fraSocietate->isHidden());
        QVERIFY(main().frmControl->isEnabled());
    }

    // A target that exists already is refused and left alone.
    void reopenOntoExisting() {
        fx->instance.restoreShipped("prototip", "Test_2006");
        sql("Test_2006", "INSERT INTO An (An) VALUES (1)");
        QVERIFY(fx->selectCompany("Test", "2003"));
        reopen("Test", "2006");
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{UnexpectedError, msg::Error, msg::Ok, UnexpectedErrorTitle}));
        QCOMPARE(sql("Test_2006", "SELECT An FROM An").toInt(), 1);
        QCOMPARE(fx->registered("Test", 2006), 0);
        QVERIFY(main().isEnabled());
        QVERIFY(main().fraSocietate->isVisible());
    }

    // A failure after the target was made drops it again, so the name stays free.
    void reopenFailingYearClosing() {
        QVERIFY(fx->selectCompany("GOL", "2004"));
        reopen("GOL", "2005");
        QCOMPARE(fx->dialog.last().text, UnexpectedError);
        QVERIFY(!fx->hasDatabase("GOL_2005"));
        QCOMPARE(fx->registered("GOL", 2005), 0);
        QVERIFY(fx->hasDatabase("GOL_2004"));
        QVERIFY(onAdminDatabase());
        QVERIFY(!QFile::exists(fx->ctx.tempFolder + "/bsd"));
    }
};

QTEST_MAIN(TestCompanyYear)
#include "tst_companyyear.moc"
