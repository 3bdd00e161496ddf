/*
 * Connects the main window's user buttons to UserCommands, which fills the user list of the
 * current company and opens the user editor or the rights window. Add and change share
 * openEditorFor. It reads the current company, looks up the company's id, and asks a per-command
 * callback for the editor's parameters. It returns to the signed-out window when either is missing
 * or a statement fails. Delete asks for confirmation, runs the statement and refills the list
 * through PuneUsar.
 */
#include "console/users/ui/usercommands.h"

#include "common/servermanager.h"
#include "console/companies/ui/companylistgrid.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include "console/users/ui/frmdrept.h"
#include "console/users/ui/frmuser1.h"
#include "console/users/usercommands.h"
#include <QLineEdit>
#include <QPushButton>

namespace users {

namespace {

// Only fields present in the parameters are written, so the editor keeps its earlier values for
// the rest; administratorParameters, for one, sets only Administrator.
void applyParameters(frmUser1& editor, const EditorParameters& p) {
    if (p.administrator)
        editor.Administrator = *p.administrator;
    if (p.adauga)
        editor.Adauga = *p.adauga;
    if (p.idSoc)
        editor.IdSoc = *p.idSoc;
    if (p.idSocietate)
        editor.IdSocietate = *p.idSocietate;
}

// Shows the editor with its parameters and, in add and change mode, its fields reset.
void openEditor(frmUser1& editor, const EditorParameters& p) {
    applyParameters(editor, p);
    editor.show();
    // Runs after show and only when strUser is present; addUserParameters sets an empty strUser,
    // which still counts as present, while administratorParameters sets none, so Initial is not
    // called for it.
    if (p.strUser) {
        editor.strUser = *p.strUser;
        editor.Initial();
    }
    editor.activateWindow();
    editor.txtUSER->setFocus();
}

// The selected row of the user grid (row 1 after every refresh).
int selectedUserRow(const conv::ListGrid* grid) {
    const int row = grid->currentRow();
    // With no current row (-1), row 0 is used.
    return row < 0 ? 0 : row;
}

const QString NoCompany = QStringLiteral("Nu ati selectat nici o societate!");

} // namespace

UserCommands::UserCommands(frmServer& w) : QObject(&w), w_(w) {}

void UserCommands::PuneUsar() {
    conv::ListGrid* grid = w_.lstUser;
    const std::optional<companies::Company> company = companies::currentCompany(w_);
    // A hidden company grid or no current company hides the list without running any query.
    if (w_.GridSocietati->isHidden() || !company) {
        grid->hide();
        return;
    }
    grid->showQuery(queryUsers(company->name, company->year), UserGridFormat, UserGridWidths);
    // An empty result hides the grid and clears its rows; the change and delete commands refuse to
    // act while the grid is hidden.
    if (grid->rowCount() == 0) {
        grid->hide();
        grid->clearRows();
        return;
    }
    grid->show();
    grid->selectFirstRow();
}

void UserCommands::cmdAddUser_Click() {
    if (w_.GridSocietati->isHidden()) {
        refuse(QStringLiteral("Mai intii creati o societate"));
        return;
    }
    openEditorFor([](qint32 companyId) -> std::optional<EditorParameters> {
        return addUserParameters(companyId);
    });
}

void UserCommands::cmdModificaUser_Click() {
    conv::ListGrid* grid = w_.lstUser;
    if (grid->isHidden()) {
        refuse(QStringLiteral("Nu este nimic de modificat"));
        return;
    }
    const int row = selectedUserRow(grid);
    // The id is parsed before openEditorFor runs; a non-numeric id makes the callback return
    // nothing, which openEditorFor reports with the no-company message.
    const std::optional<qint32> userId = parseId(grid->text(row, 0));
    const QString userName = grid->text(row, 1);
    // The callback captures by reference and is called inside openEditorFor, before these locals
    // go away.
    openEditorFor([&](qint32 companyId) -> std::optional<EditorParameters> {
        if (!userId)
            return std::nullopt;
        return changeUserParameters(*userId, companyId, userName);
    });
}

void UserCommands::refuse(const QString& text) {
    w_.context().dialog.show(text, msg::Error, msg::Ok, QStringLiteral("Eroare"));
    w_.cmdNou->setFocus();
}

void UserCommands::openEditorFor(
    const std::function<std::optional<EditorParameters>(qint32 companyId)>& parameters) {
    msg::MessageDialog& dialog = w_.context().dialog;
    // The current company is read before ReturnToSignIn switches the main window.
    const std::optional<companies::Company> company = companies::currentCompany(w_);
    w_.ReturnToSignIn();
    frmUser1& editor = frmUser1::instance(w_);
    try {
        const std::optional<qint32> id =
            company ? companyId(company->name, company->year) : std::nullopt;
        const std::optional<EditorParameters> p = id ? parameters(*id) : std::nullopt;
        if (!p) {
            dialog.show(NoCompany, msg::Information, msg::Ok, QStringLiteral("Atentie!"));
            w_.ShowSignedOut();
            return;
        }
        openEditor(editor, *p);
    } catch (const srv::ServerError& e) {
        // On a failed statement the editor is hidden, the error is reported and the main window is
        // shown signed out.
        editor.hide();
        admin::reportFailure(dialog, e);
        w_.ShowSignedOut();
    }
}

void UserCommands::cmdStergeUser_Click() {
    msg::MessageDialog& dialog = w_.context().dialog;
    conv::ListGrid* grid = w_.lstUser;
    if (grid->isHidden()) {
        refuse(QStringLiteral("Nu este nimic de sters"));
        return;
    }
    const int row = selectedUserRow(grid);
    const int answer = dialog.show(deleteQuestion(grid->text(row, 1)), msg::Question, msg::YesNo,
                                   QStringLiteral("Stergere Utilizator"));
    if (answer == msg::Yes) {
        try {
            // The id is parsed only after the user confirms; a non-numeric id skips both the
            // delete and the refresh without a message.
            const std::optional<qint32> id = parseId(grid->text(row, 0));
            if (id) {
                deleteUser(*id);
                PuneUsar();
            }
        } catch (const srv::ServerError& e) {
            admin::reportFailure(dialog, e);
        }
    }
    // Focus returns to the delete button whatever the answer or outcome.
    w_.cmdStergeUser->setFocus();
}

void UserCommands::cmdDrept_Click() {
    w_.ReturnToSignIn();
    FrmDrept& rights = FrmDrept::instance(w_);
    try {
        // Form_Load runs before show, so when it throws the window is hidden again and the main
        // window is shown signed out.
        rights.Form_Load();
        rights.show();
        rights.activateWindow();
    } catch (const srv::ServerError& e) {
        rights.hide();
        admin::reportFailure(w_.context().dialog, e);
        w_.ShowSignedOut();
    }
}

void UserCommands::cmdAdmin_Click() {
    w_.ReturnToSignIn();
    openEditor(frmUser1::instance(w_), administratorParameters());
}

} // namespace users

users::UserCommands& attachUserCommands(frmServer& w) {
    // The main window is the QObject parent, so the commands object lives as long as w and the
    // returned reference stays valid that long.
    auto* commands = new users::UserCommands(w);
    w.setPuneUsar([commands] { commands->PuneUsar(); });
    QObject::connect(w.cmdAddUser, &QPushButton::clicked, commands,
                     &users::UserCommands::cmdAddUser_Click);
    QObject::connect(w.cmdModificaUser, &QPushButton::clicked, commands,
                     &users::UserCommands::cmdModificaUser_Click);
    QObject::connect(w.cmdStergeUser, &QPushButton::clicked, commands,
                     &users::UserCommands::cmdStergeUser_Click);
    QObject::connect(w.cmdDrept, &QPushButton::clicked, commands,
                     &users::UserCommands::cmdDrept_Click);
    QObject::connect(w.cmdAdmin, &QPushButton::clicked, commands,
                     &users::UserCommands::cmdAdmin_Click);
    return *commands;
}
