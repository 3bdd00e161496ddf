/*
 * Implements the main window's company commands as a QObject child of frmServer, found again by
 * object name so it is installed once. Each slot reads the current company from the grid and
 * lblSoc and asks the user through the context's message dialog. Server work runs with the main
 * window disabled and a wait cursor, and the window is re-enabled on each exit path. The
 * new-company panel works in two steps: cmdNou_Click opens it and sets modeMarker, and
 * cmdAcSocNou_Click validates the entry, reads the Conf folders and dispatches on that mode.
 */
#include "console/companies/ui/companycommands.h"
#include "common/clientpath.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"
#include "console/companies/companybackup.h"
#include "console/companies/companydeletion.h"
#include "console/companies/companyentry.h"
#include "console/companies/companymaintenance.h"
#include "console/companies/companynaming.h"
#include "console/companies/companyreopen.h"
#include "console/companies/companyserver.h"
#include "console/companies/ui/companylistgrid.h"
#include "console/companies/ui/frmstat.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>

using namespace companies;

namespace {
const char* const ObjectName = "companyCommands";
}

void attachCompanyCommands(frmServer& main) {
    // A second call finds the existing child through of() and connects nothing again, so the
    // buttons never fire twice.
    if (!CompanyCommands::of(main))
        new CompanyCommands(main);
}

CompanyCommands::CompanyCommands(frmServer& main) : QObject(&main), main_(main) {
    // of() finds the instance by this name among the direct children of the main window, so the
    // name must be set before any lookup.
    setObjectName(QLatin1String(ObjectName));
    connect(main.cmdNou, &QPushButton::clicked, this, &CompanyCommands::cmdNou_Click);
    connect(main.cmdAcSocNou, &QPushButton::clicked, this, &CompanyCommands::cmdAcSocNou_Click);
    connect(main.cmdCancelSocNou, &QPushButton::clicked, this,
            &CompanyCommands::cmdCancelSocNou_Click);
    connect(main.cmdSterge, &QPushButton::clicked, this, &CompanyCommands::cmdSterge_Click);
    connect(main.cmdSalveaza, &QPushButton::clicked, this, &CompanyCommands::cmdSalveaza_Click);
    connect(main.cmdCancelSalvare, &QPushButton::clicked, this,
            &CompanyCommands::cmdCancelSalvare_Click);
    // Each maintenance button passes its own index, captured by value; for example the third
    // button of cmdR calls cmdR_Click(2).
    for (int i = 0; i < static_cast<int>(main.cmdR.size()); ++i)
        connect(main.cmdR[i], &QPushButton::clicked, this, [this, i] { cmdR_Click(i); });
}

CompanyCommands::~CompanyCommands() {
    // stat_ is a QPointer, so data() is null once the window was destroyed elsewhere, and deleting
    // null does nothing.
    delete stat_.data(); // a window of its own, not a child of the main window
}

frmStat* CompanyCommands::statWindow() const {
    return stat_.data();
}

CompanyCommands* CompanyCommands::of(frmServer& main) {
    return main.findChild<CompanyCommands*>(QLatin1String(ObjectName), Qt::FindDirectChildrenOnly);
}

// --- The current company: the selected row of the company list -------------------------

QString CompanyCommands::currentName() const {
    return main_.lblSoc->text();
}

QString CompanyCommands::currentYear() const {
    // Column 1 of the current row holds the year; the name comes from lblSoc, which Populeaza and
    // the selection handler set from column 0.
    return main_.GridSocietati->text(main_.GridSocietati->currentRow(), 1);
}

QString CompanyCommands::currentDatabase() const {
    return databaseName(currentName(), currentYear());
}

bool CompanyCommands::hasCurrentCompany() const {
    return companies::currentCompany(main_).has_value();
}

void CompanyCommands::showError(const std::exception& error) {
    // Any other exception is wrapped as error number 0 with its what() text, so both kinds reach
    // the same report.
    if (const auto* server = dynamic_cast<const srv::ServerError*>(&error))
        admin::reportFailure(main_.context().dialog, *server);
    else
        admin::reportFailure(main_.context().dialog,
                             srv::ServerError(0, QString::fromUtf8(error.what())));
}

QString CompanyCommands::description(const std::exception& error) {
    if (const auto* server = dynamic_cast<const srv::ServerError*>(&error))
        return server->description();
    return QString::fromUtf8(error.what());
}

// --- New-company panel -------------------------------------------------------------------

void CompanyCommands::cmdNou_Click() {
    msg::MessageDialog& dialog = main_.context().dialog;
    // Yes means re-opening the current company for a new year; No means a fresh company from the
    // prototype.
    if (dialog.show(ReopenQuestion, msg::Question, msg::YesNo, NewCompanyTitle) == msg::Yes) {
        // Name the current company and offer its name (left editable: the new year may carry
        // another name). Without one there is nothing to re-open.
        if (!hasCurrentCompany()) {
            dialog.show(NoCompanySelected, msg::Warning, msg::Ok, NewCompanyTitle);
            return;
        }
        const QString current = currentName();
        if (dialog.show(reopenConfirmation(current), msg::Question, msg::YesNo, NewCompanyTitle) !=
            msg::Yes)
            return;
        main_.txtNumeSocietate->setText(current);
        // modeMarker is read later in cmdAcSocNou_Click to choose between creation and re-opening.
        main_.modeMarker = ModeReopen;
    } else {
        main_.modeMarker = ModeNew;
    }
    main_.txtNumeSocietate->setReadOnly(false);
    main_.txtExercitiu->setReadOnly(false);
    // The combo box is refilled on each opening and emptied by the cancel, so the first valuation
    // method is the default every time.
    main_.cmbModCalcul->clear();
    main_.cmbModCalcul->addItems(valuationMethods());
    main_.cmbModCalcul->setCurrentIndex(0);
    main_.fraSocietate->show();
    main_.txtNumeSocietate->setFocus();
    // The control frame stays disabled until the cancel re-enables it, directly or through
    // closePanel, so no other command runs while the panel is open.
    main_.frmControl->setEnabled(false);
}

void CompanyCommands::cmdCancelSocNou_Click() {
    main_.cmbModCalcul->clear();
    main_.frmControl->setEnabled(true);
    main_.fraSocietate->hide();
    main_.cmdNou->setFocus();
}

void CompanyCommands::closePanel() {
    // The main window was disabled during the work; it is re-enabled before the panel's own cancel
    // restores the controls and hides the panel.
    main_.setEnabled(true);
    cmdCancelSocNou_Click();
}

void CompanyCommands::cmdAcSocNou_Click() {
    msg::MessageDialog& dialog = main_.context().dialog;
    // checkEntry answers nothing when name or year is not accepted; this and the refusals below
    // keep the panel open and put the focus back on the name.
    const std::optional<Entry> entry =
        checkEntry(main_.txtNumeSocietate->text(), main_.txtExercitiu->text());
    if (!entry) {
        dialog.show(EntryRefused, msg::Error, msg::Ok, EntryRefusedTitle);
        main_.txtNumeSocietate->setFocus();
        return;
    }

    if (!makesPlainFileName(entry->name, entry->year)) {
        dialog.show(NameRefused, msg::Error, msg::Ok, EntryRefusedTitle);
        main_.txtNumeSocietate->setFocus();
        return;
    }

    // Every listed row, also those the grid has not shown yet.
    QList<ListedCompany> listed;
    for (const QStringList& row : main_.GridSocietati->allRows())
        listed.append({row.value(0), row.value(1)});
    if (isDuplicate(*entry, listed)) {
        dialog.show(DuplicateRefused, msg::Error, msg::Ok, DuplicateTitle);
        main_.txtNumeSocietate->setFocus();
        return;
    }

    QString dataFolder, logFolder;
    try {
        // The folders come from the first row of Conf through the shared recordset, column 0 for
        // data and column 1 for log.
        admin::OpenQuery(ConfStatement);
        admin::openSharedRecordset();
        QSqlQuery& conf = admin::SharedRecordset();
        const bool found = conf.first();
        if (found) {
            dataFolder = conf.value(0).toString();
            logFolder = conf.value(1).toString();
        }
        admin::CloseQuery();
        // A row with an empty folder is no more a configuration than no row at all.
        if (!found || dataFolder.isEmpty() || logFolder.isEmpty()) {
            dialog.show(NoFolders, msg::Error, msg::Ok, NoFoldersTitle);
            main_.txtNumeSocietate->setFocus();
            return;
        }
    } catch (const std::exception& e) {
        showError(e);
        main_.txtNumeSocietate->setFocus();
        return;
    }

    const QString method = main_.cmbModCalcul->currentText();
    // The confirmation lists name, year, method and both folders; any answer but Yes returns to
    // the panel with nothing done.
    if (dialog.show(confirmationText(main_.txtNumeSocietate->text(), entry->year, method,
                                     dataFolder, logFolder),
                    msg::Error, msg::YesNo, ConfirmTitle) != msg::Yes) {
        main_.txtNumeSocietate->setFocus();
        return;
    }

    // Only the method is trimmed here; name and year come from checkEntry.
    const NewCompany company{entry->name, entry->year, method.trimmed(), dataFolder, logFolder};
    // New mode handles its own failures inside CreeazaDinPrototip, while a failed re-open escapes
    // to the catch below.
    if (main_.modeMarker == ModeNew) {
        CreeazaDinPrototip(company);
        return;
    }
    try {
        RedeschideSocietate(company);
    } catch (const std::exception&) {
        // The failed re-open may have left another database current, so the connection returns to
        // the administration database before the generic message.
        backToAdminDatabase();
        main_.setEnabled(true);
        dialog.show(UnexpectedError, msg::Error, msg::Ok, UnexpectedErrorTitle);
    }
}

void CompanyCommands::CreeazaDinPrototip(const NewCompany& company) {
    msg::MessageDialog& dialog = main_.context().dialog;
    // A drive root as either folder is refused before the window is disabled or any server work
    // starts.
    if (platform::isDriveRoot(company.logFolder) || platform::isDriveRoot(company.dataFolder)) {
        dialog.show(RootFolderRefused, msg::Error, msg::Ok, RootFolderTitle);
        return;
    }
    try {
        main_.setEnabled(false);
        Creation result;
        {
            conv::WaitCursor wait(&main_);
            result = createFromPrototype(main_.context(), company);
        }
        // Creation::Exists is a refusal, not an exception: the window is re-enabled and the panel
        // stays open for another name.
        if (result == Creation::Exists) {
            dialog.show(ExistsRefused, msg::Error, msg::Ok, ExistsTitle);
            main_.setEnabled(true);
            main_.txtNumeSocietate->setFocus();
            return;
        }
        // Populeaza rebuilds the grid with its signals blocked, so PuneUsar is called here to
        // refresh the user list for the new first row.
        main_.Populeaza();
        main_.PuneUsar();
        dialog.show(SuccessText, msg::Information, msg::Ok, CreationTitle);
        closePanel();
    } catch (const std::exception& e) {
        main_.setEnabled(true);
        showError(e);
        // Runs after the report; a failure of its own is swallowed.
        backToAdminDatabase();
    }
}

void CompanyCommands::RedeschideSocietate(const NewCompany& company) {
    main_.setEnabled(false);
    {
        conv::WaitCursor wait(&main_);
        // currentDatabase names the company selected in the grid as the one re-opened; exceptions
        // propagate to cmdAcSocNou_Click.
        reopenCompany(main_.context(), currentDatabase(), company);
    }
    main_.Populeaza();
    main_.PuneUsar();
    main_.context().dialog.show(SuccessText, msg::Information, msg::Ok, CreationTitle);
    closePanel();
}

// --- Deletion ----------------------------------------------------------------------------

void CompanyCommands::cmdSterge_Click() {
    msg::MessageDialog& dialog = main_.context().dialog;
    if (!hasCurrentCompany()) {
        dialog.show(NothingToDelete, msg::Warning, msg::Ok, DeletionTitle);
    } else if (dialog.show(deletionWarning(currentName()), msg::Question, msg::YesNo,
                           DeletionTitle) == msg::Yes) {
        try {
            main_.setEnabled(false);
            {
                conv::WaitCursor wait(&main_);
                // The grid and user list are rebuilt inside the wait-cursor block, so the success
                // message comes after the refresh.
                deleteCompany(main_.context(), currentName(), currentYear());
                main_.Populeaza();
                main_.PuneUsar();
            }
            dialog.show(SuccessText, msg::Information, msg::Ok, DeletionTitle);
            main_.setEnabled(true);
        } catch (const std::exception& e) {
            main_.setEnabled(true);
            showError(e);
        }
    }
    // Focus returns to the New button whatever the outcome, also after a refusal or a failure.
    main_.cmdNou->setFocus();
}

// --- Backup and restore ------------------------------------------------------------------

bool CompanyCommands::chooseFile(bool save) {
    // The backup file is written and read by the server: a local dialog names it only when
    // the server is this machine.
    if (const QString refusal = client::serverPathRefusal(main_.context().managementServer);
        !refusal.isEmpty()) {
        // A non-empty refusal means the file dialog cannot name a server-side file for this
        // server; the command stops without choosing.
        main_.context().dialog.show(refusal, msg::Warning, msg::Ok,
                                    save ? BackupTitle : RestoreTitle);
        return false;
    }
    // The first dialog starts in the process's current directory, later ones in the folder of the
    // last choice.
    if (dialogFolder_.isEmpty())
        dialogFolder_ = QDir::currentPath();
    std::optional<QString> chosen;
    try {
        chosen = main_.context().chooser.choose(save ? saveRequest(dialogFolder_, chosenFile_)
                                                     : openRequest(dialogFolder_, chosenFile_));
    } catch (...) {
        // Any failure of the chooser counts as a cancel.
        return false;
    }
    // A cancelled dialog or an empty name returns false and leaves chosenFile_ and dialogFolder_
    // unchanged.
    if (!chosen || chosen->isEmpty())
        return false;
    chosenFile_ = *chosen;
    dialogFolder_ = QFileInfo(chosenFile_).absolutePath(); // the next dialog starts there
    return true;
}

bool CompanyCommands::AlegeFisierSalvare() {
    return chooseFile(true);
}

bool CompanyCommands::AlegeFisierRestaurare() {
    return chooseFile(false);
}

bool CompanyCommands::refuseWithoutCompany(const QString& title) {
    if (hasCurrentCompany())
        return false;
    main_.context().dialog.show(NoCompanySelected, msg::Warning, msg::Ok, title);
    return true;
}

void CompanyCommands::cmdSalveaza_Click() {
    if (refuseWithoutCompany(BackupTitle) || !AlegeFisierSalvare())
        return;
    msg::MessageDialog& dialog = main_.context().dialog;
    // The dialog's file name is cleared after every backup, failed or not.
    const QString file = std::exchange(chosenFile_, QString());
    try {
        // Constructed without a widget, unlike the panel commands; it is released when the try
        // block ends, before any message.
        conv::WaitCursor wait;
        backupCompany(main_.context(), currentDatabase(), file);
    } catch (const std::exception& e) {
        dialog.show(description(e), msg::Error, msg::Ok, ErrorTitle);
        return;
    }
    dialog.show(BackupDone, msg::Information, msg::Ok, BackupDoneTitle);
}

void CompanyCommands::cmdCancelSalvare_Click() {
    // The restore command is the one connected to cmdCancelSalvare; unlike backup, chosenFile_ is
    // kept, so the next dialog offers the same file again.
    if (refuseWithoutCompany(RestoreTitle) || !AlegeFisierRestaurare())
        return;
    msg::MessageDialog& dialog = main_.context().dialog;
    if (dialog.show(RestoreQuestion, msg::Question, msg::YesNo, RestoreTitle) != msg::Yes)
        return;
    try {
        conv::WaitCursor wait;
        restoreCompany(main_.context(), currentDatabase(), chosenFile_);
    } catch (const std::exception& e) {
        dialog.show(description(e), msg::Error, msg::Ok, ErrorTitle);
        return;
    }
    dialog.show(BackupDone, msg::Information, msg::Ok, BackupDoneTitle);
}

// --- Maintenance -------------------------------------------------------------------------

void CompanyCommands::cmdR_Click(int index) {
    if (refuseWithoutCompany(MaintenanceTitle))
        return;
    main_.setEnabled(false);
    try {
        // Only a command that returns a result set opens the statistics window; the others just
        // end with the done message.
        std::optional<StatResult> result = runMaintenance(currentDatabase(), index);
        if (result) {
            // The window is created on first use and then reused; the QPointer turns null if it
            // was destroyed, and a new one is made then.
            if (!stat_)
                stat_ = new frmStat();
            // myStat must be set before Rutina, which fills the grid from it.
            stat_->myStat = std::move(result);
            stat_->Rutina();
        }
    } catch (const std::exception&) {
        // The console keeps running: the window comes back and the connection is already on
        // the administration database again.
        main_.setEnabled(true);
        // This failure goes through platformBox rather than the console's message dialog.
        main_.context().platformBox.show(MaintenanceFailed, msg::Error, msg::Ok,
                                         MaintenanceFailedTitle);
        return;
    }
    main_.setEnabled(true);
    main_.context().dialog.show(MaintenanceDone, msg::Information, msg::Ok, MaintenanceDoneTitle);
}
