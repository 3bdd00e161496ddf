// The new-company panel, company creation from the prototype and company deletion, driven
// through the main window on a provisioned temporary instance.
#include "console/companies/companycreation.h"
#include "console/companies/companydeletion.h"
#include "console/companies/companyentry.h"
#include "console/shell/adminconnection.h"
#include "tst_companylist_fixture.h"
#include "tst_companysession.h"
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace companies;

// Qt Test runs these private slots in declaration order against one fixture and one server
// instance kept for the whole run, and later slots depend on what earlier ones leave. create makes
// ALFA_2004, the three deletion slots select it, and createAfterDeletion makes it again.
// Reordering or skipping a slot changes what each later one finds.
class TestCompanyCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;
    // Folders made in the instance and written into the configuration by initTestCase; slots that
    // change the configured folders put these back before checking.
    QString dataFolder, logFolder;

    frmServer& main() { return fx->main(); }
    // Runs one statement against the named database on the management server; callers read the
    // result as a single number.
    QVariant sql(const QString& database, const QString& statement) {
        return companySql(fx->ctx.managementServer, database, statement);
    }
    // Looks up a control by object name under the main window. A missing name stops the whole run
    // with qFatal, since every slot drives the window by these names.
    template <class T> T* control(const char* name) {
        T* found = main().findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void click(const char* name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }

    // Opens the panel in new-company mode and fills it in.
    void enter(const QString& name, const QString& year, const QString& method = "FIFO") {
        fx->dialog.answer(msg::No); // not a re-opening
        click("cmdNou");
        QVERIFY(main().fraSocietate->isVisible());
        control<QLineEdit>("txtNumeSocietate")->setText(name);
        control<QLineEdit>("txtExercitiu")->setText(year);
        control<QComboBox>("cmbModCalcul")->setCurrentText(method);
    }
    // Called after every slot so the next one starts with the panel closed and the controls
    // enabled again; the cancel button is clicked only while the panel shows.
    void cancelPanel() {
        if (main().fraSocietate->isVisible())
            click("cmdCancelSocNou");
    }
    // Path of a file that must not remain in the temporary folder after a creation attempt,
    // whether it succeeded or was refused.
    QString copyPath() const { return fx->ctx.tempFolder + "/prototip"; }

private slots:
    // Any failing step here stops the whole run, since every later slot needs a started instance,
    // a signed-in working window and configured folders.
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
        fx->signIn();
        QVERIFY(fx->shownWorking());
        dataFolder = fx->instance.folder("date");
        logFolder = fx->instance.folder("jurnal");
        fx->setFolders(dataFolder, logFolder);
    }
    void cleanupTestCase() { fx.reset(); }
    // Clears queued answers and recorded messages, so dialog.last() and shown() report only what
    // the current slot caused.
    void init() { fx->dialog.clear(); }
    void cleanup() { cancelPanel(); }

    // The re-open question decides the mode; the method list is refilled on every opening
    // and the entries survive "Renunta".
    void panel() {
        // The first message shown must be the re-open question, which enter answers No. That puts
        // the panel in new-company mode and disables the control area.
        enter("ALFA", "2004", "LIFO");
        QCOMPARE(fx->dialog.shown().value(0),
                 (msg::Shown{ReopenQuestion, msg::Question, msg::YesNo, "Societate Noua"}));
        QCOMPARE(main().modeMarker, ModeNew);
        QVERIFY(!main().frmControl->isEnabled());
        click("cmdCancelSocNou");
        QVERIFY(main().fraSocietate->isHidden());
        QVERIFY(main().frmControl->isEnabled());
        QCOMPARE(main().cmbModCalcul->count(), 0);

        // Cancelling empties the method list. The next opening fills in three methods, with FIFO
        // current and CUMP third, while the name and year typed before remain.
        fx->dialog.answer(msg::No);
        click("cmdNou");
        QCOMPARE(main().cmbModCalcul->count(), 3);
        QCOMPARE(main().cmbModCalcul->itemText(2), QStringLiteral("CUMP"));
        QCOMPARE(main().cmbModCalcul->currentText(), QStringLiteral("FIFO"));
        QCOMPARE(main().txtNumeSocietate->text(), QStringLiteral("ALFA"));
        QCOMPARE(main().txtExercitiu->text(), QStringLiteral("2004"));
    }

    // Refusals before anything is created: each leaves the panel open and the server alone.
    void refusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("year");
        QTest::addColumn<bool>("emptyConf");
        QTest::addColumn<msg::Shown>("last");
        const msg::Shown entry{EntryRefused, msg::Error, msg::Ok, "Date Gresite!"};
        QTest::newRow("blank name") << "  "
                                    << "2004" << false << entry;
        QTest::newRow("year 2101") << "ALFA"
                                   << "2101" << false << entry;
        QTest::newRow("letter in year") << "ALFA"
                                        << "20a4" << false << entry;
        // "test" is refused as a duplicate although the list holds it in another letter case, so
        // the comparison ignores case.
        QTest::newRow("listed in other case")
            << "test"
            << "2003" << false << msg::Shown{DuplicateRefused, msg::Error, msg::Ok, "Date Gresite"};
        QTest::newRow("no folders")
            << "ALFA"
            << "2004" << true << msg::Shown{NoFolders, msg::Error, msg::Ok, "Configurati Sistemul"};
        QTest::newRow("not confirmed")
            << " ALFA"
            << "2004" << false
            << msg::Shown{confirmationText(" ALFA", 2004, "FIFO", "@data", "@log"), msg::Error,
                          msg::YesNo, "Creere Baza"};
    }
    void refusals() {
        QFETCH(QString, name);
        QFETCH(QString, year);
        QFETCH(bool, emptyConf);
        QFETCH(msg::Shown, last);
        last.text.replace("@data", dataFolder).replace("@log", logFolder);
        // Emptying Conf leaves no configured folders. They are written back right after the click,
        // before any check could fail and leave later slots without folders.
        if (emptyConf)
            fx->sql("DELETE FROM Conf");
        enter(name, year);
        click("cmdAcSocNou"); // the confirmation, if asked, is answered No
        if (emptyConf)
            fx->setFolders(dataFolder, logFolder);
        QCOMPARE(fx->dialog.last(), last);
        QVERIFY(main().fraSocietate->isVisible());
        QVERIFY(!fx->hasDatabase("ALFA_2004"));
        QCOMPARE(fx->registered("ALFA", 2004), 0);
    }

    // Root folders are refused before the server is touched.
    void rootFolders() {
        // The confirmation is answered Yes, so the refusal must come from the folder check. The
        // folders are restored before the checks run.
        fx->setFolders("/", "/");
        enter("ALFA", "2004");
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
        fx->setFolders(dataFolder, logFolder);
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{RootFolderRefused, msg::Error, msg::Ok, "Date Incorecte"}));
        QVERIFY(main().fraSocietate->isVisible());
        QVERIFY(!QFile::exists(copyPath()));
        QVERIFY(!fx->hasDatabase("ALFA_2004"));
    }

    // A prototype that fails the creation is reported with the failure's number under
    // "Eroare"; the panel stays open, the window usable, and nothing is left half made: a
    // prototype without the table An fails after the company was registered, which is taken
    // out again with the restored database.
    void badPrototype_data() {
        QTest::addColumn<bool>("withoutYearTable");
        QTest::addColumn<QString>("number");
        QTest::newRow("missing") << false << "53";
        QTest::newRow("without the table An") << true << "208";
    }
    void badPrototype() {
        QFETCH(bool, withoutYearTable);
        QFETCH(QString, number);
        // Each row gets its own folder, named after the data tag, which serves as the program
        // folder for this creation. In the "missing" row nothing writes a prototip file into it.
        const QString folder = fx->instance.folder(QTest::currentDataTag());
        if (withoutYearTable) {
            // Builds a prototype without table An. The shipped prototype is restored as FaraAn,
            // the table is dropped, the result is backed up into the row's folder as prototip, and
            // the database is dropped again.
            fx->instance.restoreShipped("prototip", "FaraAn");
            fx->instance.exec("DROP TABLE An", "FaraAn");
            fx->instance.exec("BACKUP DATABASE [FaraAn] TO DISK = N'" + folder +
                              "/prototip' WITH INIT");
            fx->instance.exec("DROP DATABASE [FaraAn]");
        }
        const QString shipped = fx->ctx.programFolder;
        // Swapping the program folder points the creation at the row's folder; the shipped folder
        // is put back before any check.
        fx->ctx.programFolder = folder;
        enter("ALFA", "2004");
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
        fx->ctx.programFolder = shipped;
        const msg::Shown last = fx->dialog.last();
        // The message must begin with the row's error number followed by "\r\n".
        QVERIFY2(last.text.startsWith(number + "\r\n"), qPrintable(last.text));
        QCOMPARE(last.title, QStringLiteral("Eroare"));
        QVERIFY(main().isEnabled());
        QVERIFY(main().fraSocietate->isVisible());
        QVERIFY(!fx->hasDatabase("ALFA_2004"));
        QCOMPARE(fx->registered("ALFA", 2004), 0);
    }

    // A database of that name, in any letter case, stops the creation.
    void existingDatabase() {
        // The shipped prototype is restored as alfa_2005 in lower case, so creating ALFA 2005 is
        // refused only if the existence check ignores case. The database is dropped at the end so
        // no later slot meets it.
        fx->instance.restoreShipped("prototip", "alfa_2005");
        enter("ALFA", "2005");
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{ExistsRefused, msg::Error, msg::Ok, "Baza Existenta"}));
        QVERIFY(main().isEnabled());
        QVERIFY(main().fraSocietate->isVisible());
        QCOMPARE(fx->registered("ALFA", 2005), 0);
        fx->instance.exec("DROP DATABASE [alfa_2005]");
    }

    void create() {
        // LIFO is chosen so the registered method shows the panel's choice rather than the FIFO
        // default.
        enter("ALFA", "2004", "LIFO");
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{SuccessText, msg::Information, msg::Ok, "Creere Societate"}));
        // The data and log files are named company, underscore, year, and sit in the configured
        // folders. The new database's An table must hold the year.
        QVERIFY(QFile::exists(dataFolder + "/ALFA_2004.mdf"));
        QVERIFY(QFile::exists(logFolder + "/ALFA_2004.ldf"));
        QVERIFY(!QFile::exists(copyPath()));
        QCOMPARE(fx->rows("SELECT Exercitiu, ModalitateCalcul FROM Societati WHERE Societate = "
                          "'ALFA'"),
                 (QList<QVariantList>{{2004, "LIFO"}}));
        QCOMPARE(sql("ALFA_2004", "SELECT An FROM An").toInt(), 2004);
        QVERIFY(main().fraSocietate->isHidden());
        QVERIFY(main().frmControl->isEnabled());
        QVERIFY(ConsoleFixture::cells(main().GridSocietati).contains(QStringList{"ALFA", "2004"}));
        QCOMPARE(main().GridSocietati->currentRow(), 0);
    }

    void deleteAnsweredNo() {
        // Relies on create: ALFA_2004 must already exist and be listed.
        QVERIFY(fx->selectCompany("ALFA", "2004"));
        click("cmdSterge"); // the warning is answered No
        QCOMPARE(fx->dialog.last(), (msg::Shown{deletionWarning("ALFA"), msg::Question, msg::YesNo,
                                                "Stergere Societate"}));
        QVERIFY(fx->hasDatabase("ALFA_2004"));
        QCOMPARE(fx->registered("ALFA", 2004), 1);
    }

    // The drop fails while another connection uses the database: row and database stay.
    void deleteInUse() {
        QVERIFY(fx->selectCompany("ALFA", "2004"));
        // One row in An shows the database is reachable before another connection takes it.
        QCOMPARE(sql("ALFA_2004", "SELECT COUNT(*) FROM An").toInt(), 1);
        {
            // A second connection switches into ALFA_2004 and stays there while the deletion runs,
            // so the drop finds the database in use.
            QSqlDatabase other = client::addDatabase("tst_inuse", names::AdminConnectionString +
                                                                      fx->ctx.managementServer);
            QVERIFY(other.open());
            QSqlQuery use(other);
            QVERIFY(use.exec("USE [ALFA_2004]"));
            fx->dialog.answer(msg::Yes);
            click("cmdSterge");
            other.close();
        }
        // The connection is removed only after the block has destroyed its QSqlDatabase and
        // QSqlQuery, as removeDatabase needs.
        QSqlDatabase::removeDatabase("tst_inuse");
        const msg::Shown last = fx->dialog.last();
        QCOMPARE(last.title, QStringLiteral("Eroare"));
        // The message must carry a failure number other than 0 under the title Eroare.
        QVERIFY2(!last.text.startsWith("0\r\n"), qPrintable(last.text));
        QVERIFY(main().isEnabled());
        QVERIFY(fx->hasDatabase("ALFA_2004"));
        QCOMPARE(fx->registered("ALFA", 2004), 1);
        main().Populeaza(); // what the console itself sees, no transaction left open
        QVERIFY(ConsoleFixture::cells(main().GridSocietati).contains(QStringList{"ALFA", "2004"}));
    }

    void deleteAnsweredYes() {
        // Runs after deleteInUse has left the company in place, so the deletion here succeeds and
        // must take away the database, data file, registration and grid row.
        QVERIFY(fx->selectCompany("ALFA", "2004"));
        fx->dialog.answer(msg::Yes);
        click("cmdSterge");
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{SuccessText, msg::Information, msg::Ok, "Stergere Societate"}));
        QVERIFY(!fx->hasDatabase("ALFA_2004"));
        QVERIFY(!QFile::exists(dataFolder + "/ALFA_2004.mdf"));
        QCOMPARE(fx->registered("ALFA", 2004), 0);
        QVERIFY(!ConsoleFixture::cells(main().GridSocietati).contains(QStringList{"ALFA", "2004"}));
        QVERIFY(main().isEnabled());
    }

    // After a failure the same company can be created again: nothing was left behind.
    void createAfterDeletion() {
        enter("ALFA", "2004");
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
        // Only the title is checked here. A registration count of exactly 1 shows that no row from
        // the earlier company was left behind.
        QCOMPARE(fx->dialog.last().title, QStringLiteral("Creere Societate"));
        QCOMPARE(fx->registered("ALFA", 2004), 1);
    }

    // Names that would not make one plain file name in the data folder are refused before
    // anything is created, pasted past the key filter or not.
    void unsafeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folder") << "../Evil";
        QTest::newRow("separator") << "a/b";
        QTest::newRow("one dot") << ".";
        QTest::newRow("dots only") << "...";
    }
    void unsafeNames() {
        QFETCH(QString, name);
        // The data folder's parent and the data folder itself are listed before and compared
        // after, showing that a name such as "../Evil" created nothing in either. NoDotAndDotDot
        // keeps "." and ".." out of the listings.
        const QString parent = QFileInfo(dataFolder).absolutePath();
        const auto entries = [](const QString& folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        };
        const QStringList before = entries(parent);
        const QStringList data = entries(dataFolder);
        enter(name, "2004");
        // The confirmation is answered Yes in advance, so a No answer cannot be what stops the
        // creation.
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{NameRefused, msg::Error, msg::Ok, "Date Gresite!"}));
        QVERIFY(main().fraSocietate->isVisible());
        QCOMPARE(fx->registered(name, 2004), 0);
        QCOMPARE(entries(parent), before);
        QCOMPARE(entries(dataFolder), data);
    }

    // With no company in the list (the label keeps the last name), the commands that work on
    // the current company refuse, ask for no file and touch no database.
    void noCurrentCompany_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<msg::Shown>("refusal");
        QTest::newRow("delete") << "cmdSterge"
                                << msg::Shown{NothingToDelete, msg::Warning, msg::Ok,
                                              "Stergere Societate"};
        QTest::newRow("backup") << "cmdSalveaza"
                                << msg::Shown{NoCompanySelected, msg::Warning, msg::Ok,
                                              "Salvare Societate"};
        QTest::newRow("restore") << "cmdCancelSalvare"
                                 << msg::Shown{NoCompanySelected, msg::Warning, msg::Ok,
                                               "Restaurare Societate"};
        QTest::newRow("maintenance")
            << "cmdR_1"
            << msg::Shown{NoCompanySelected, msg::Warning, msg::Ok, "Mentenanta Societate"};
        QTest::newRow("re-open") << "cmdNou"
                                 << msg::Shown{NoCompanySelected, msg::Warning, msg::Ok,
                                               "Societate Noua"};
    }
    void noCurrentCompany() {
        QFETCH(QString, button);
        QFETCH(msg::Shown, refusal);
        // This slot runs last, so emptying the company list affects no other slot. The label text,
        // chooser request count and database list taken here are compared afterwards to show that
        // nothing changed.
        fx->clearCompanies();
        main().Populeaza();
        const QString label = main().lblSoc->text();
        const int requests = fx->chooser.requests().size();
        const QStringList databases = fx->instance.databases();
        fx->dialog.answer(msg::Yes); // re-open an older company
        QTest::mouseClick(main().findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(fx->dialog.last(), refusal);
        QCOMPARE(fx->chooser.requests().size(), requests);
        QCOMPARE(fx->instance.databases(), databases);
        QVERIFY(main().fraSocietate->isHidden());
        QVERIFY(main().isEnabled());
        QCOMPARE(main().lblSoc->text(), label);
    }
};

// QTEST_MAIN creates an application object, which the main window's widgets need.
QTEST_MAIN(TestCompanyCommands)
#include "tst_companycommands.moc"
