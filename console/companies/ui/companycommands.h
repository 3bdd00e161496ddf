#pragma once
// The company commands of the main window: the new-company panel (new company or re-opening
// for a new year), deletion, backup and restore, and the maintenance buttons with their
// statistics window. attachCompanyCommands connects them to the window's controls.
#include "console/companies/companycreation.h"
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>

class frmServer;
class frmStat;

void attachCompanyCommands(frmServer& main);

class CompanyCommands : public QObject {
    Q_OBJECT
public:
    explicit CompanyCommands(frmServer& main);
    ~CompanyCommands() override;

    // The commands of a main window (after attachCompanyCommands), or null.
    static CompanyCommands* of(frmServer& main);

    // The statistics window, once a space report has been shown.
    frmStat* statWindow() const;

public slots:
    void cmdNou_Click();
    void cmdAcSocNou_Click();
    void cmdCancelSocNou_Click();
    void cmdSterge_Click();
    void cmdSalveaza_Click();
    void cmdCancelSalvare_Click();
    void cmdR_Click(int index);

private:
    void CreeazaDinPrototip(const companies::NewCompany& company);
    void RedeschideSocietate(const companies::NewCompany& company);
    bool AlegeFisierSalvare();
    bool AlegeFisierRestaurare();
    bool chooseFile(bool save);

    QString currentName() const;
    QString currentYear() const;
    QString currentDatabase() const;
    bool hasCurrentCompany() const;
    // Without a current company: says so under the title and returns true.
    bool refuseWithoutCompany(const QString& title);
    void closePanel();
    // A failure as number, line break and description under "Eroare".
    void showError(const std::exception& error);
    // A failure's own text.
    static QString description(const std::exception& error);

    frmServer& main_;
    QPointer<frmStat> stat_;
    QString chosenFile_;   // the file name the last dialog returned
    QString dialogFolder_; // where the next file dialog starts
};
