#pragma once
// A console started the way the program starts it, on a temporary instance holding the shipped
// administration database, with scripted dialogs, message box and file chooser: what the
// window tests of the companies, users and paths drive. Built with Dialogs::Real it has the
// real message boxes and file dialogs instead, answered through RealDialogs (realdialogs.h).
#include "common/filechooser.h"
#include "common/messagedialog.h"
#include "common/names.h"
#include "common/ui/qtfilechooser.h"
#include "common/ui/qtmessagedialog.h"
#include "console/app/console.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include "tests/support/tempinstance.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

class ConsoleFixture {
public:
    enum class Dialogs { Scripted, Real };

    explicit ConsoleFixture(Dialogs dialogs = Dialogs::Scripted) : real_(dialogs == Dialogs::Real) {
        instance.provision();
        ctx.instanceLockPath = instance.folder(QStringLiteral("run")) + QStringLiteral("/lock");
        ctx.programFolder = TempInstance::programFolder();
        ctx.tempFolder = instance.folder(QStringLiteral("tmp"));
        console = std::make_unique<Console>(ctx);
        started = !console->start().has_value() && console->mainWindow();
    }

    frmServer& main() { return *console->mainWindow(); }

    // Signs in with the demonstration credentials from wherever the main window is.
    void signIn() {
        main().ShowSignedOut();
        main().txtUSER->setText(names::DemoUser);
        main().txtPASS->setText(names::DemoPassword);
        QTest::mouseClick(main().cmdAcceptaPass, Qt::LeftButton);
    }

    // Statements and queries on the administration database, as the server administrator.
    void sql(const QString& statement) { instance.exec(statement, names::AdminDatabase); }
    QVariant value(const QString& query) { return instance.scalar(query, names::AdminDatabase); }
    QList<QVariantList> rows(const QString& query) {
        return instance.rows(query, names::AdminDatabase);
    }
    static QString quoted(const QString& text) {
        return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
               QLatin1Char('\'');
    }

    // The storage folders, as the paths window stores them (one row of Conf).
    void setFolders(const QString& data, const QString& log) {
        sql(QStringLiteral("DELETE FROM Conf"));
        sql(QStringLiteral("INSERT INTO Conf (Fisier1, Fisier2) VALUES (%1, %2)")
                .arg(quoted(data), quoted(log)));
    }

    // Replaces every company (and so every user) by none.
    void clearCompanies() {
        sql(QStringLiteral("DELETE FROM Useri"));
        sql(QStringLiteral("DELETE FROM Societati"));
    }
    qint32 addCompany(const QString& name, int year) {
        sql(QStringLiteral("INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) "
                           "VALUES (%1, %2, 'FIFO')")
                .arg(quoted(name))
                .arg(year));
        return value(QStringLiteral("SELECT Id FROM Societati WHERE Societate = %1 AND "
                                    "Exercitiu = %2")
                         .arg(quoted(name))
                         .arg(year))
            .toInt();
    }
    qint32 addUser(qint32 companyId, const QString& name,
                   const QString& group = QStringLiteral("Administrator")) {
        sql(QStringLiteral("INSERT INTO Useri (Username, Password, Grupa, IdSocietate, Nume, "
                           "Prenume, Cnp) VALUES (%1, 'p', %2, %3, '', '', '')")
                .arg(quoted(name), quoted(group))
                .arg(companyId));
        return value(QStringLiteral("SELECT Id FROM Useri WHERE Username = %1 AND IdSocietate = %2")
                         .arg(quoted(name))
                         .arg(companyId))
            .toInt();
    }

    // Makes the listed company of that name and year the current one.
    bool selectCompany(const QString& name, const QString& year) {
        conv::ListGrid* grid = main().GridSocietati;
        for (int r = 0; r < grid->rowCount(); ++r) {
            if (grid->text(r, 0) == name && grid->text(r, 1) == year) {
                grid->setCurrentCell(r, 0);
                return main().lblSoc->text() == name;
            }
        }
        return false;
    }
    // How many rows of the company list hold that company and year.
    int registered(const QString& name, int year) {
        return value(QStringLiteral("SELECT COUNT(*) FROM Societati WHERE Societate = %1 AND "
                                    "Exercitiu = %2")
                         .arg(quoted(name))
                         .arg(year))
            .toInt();
    }
    bool hasDatabase(const QString& name) {
        return instance.databases().contains(name, Qt::CaseInsensitive);
    }

    // Column texts of a list grid, row by row (every row, read or not yet).
    static QList<QStringList> cells(conv::ListGrid* grid) { return grid->allRows(); }

    bool signedOutAndHidden() {
        return main().isHidden() && main().frmControl->isHidden() && !main().frmUser->isHidden() &&
               main().txtUSER->text().isEmpty() && main().txtPASS->text().isEmpty();
    }
    bool shownSignedOut() {
        return main().isVisible() && main().frmControl->isHidden() && main().frmUser->isVisible();
    }
    bool shownWorking() {
        return main().isVisible() && main().frmControl->isVisible() && main().frmUser->isHidden();
    }

    TempInstance instance;
    msg::ScriptedMessageDialog dialog;
    msg::ScriptedMessageDialog box;
    files::ScriptedFileChooser chooser;

private:
    const bool real_;
    msg::QtMessageDialog realDialog_;
    msg::QtMessageDialog realBox_;
    files::QtFileChooser realChooser_;

public:
    AppContext ctx{real_ ? static_cast<msg::MessageDialog&>(realDialog_) : dialog,
                   real_ ? static_cast<msg::MessageDialog&>(realBox_) : box,
                   real_ ? static_cast<files::FileChooser&>(realChooser_) : chooser};
    std::unique_ptr<Console> console;
    bool started = false;
};
