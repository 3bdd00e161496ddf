#pragma once
// "Statistica Baza De Date": the space each table of a company database takes, as the space
// report of the maintenance commands returns it. One window, created on first use, modeless
// and independent of the main window.
#include "console/companies/companymaintenance.h"
#include <QWidget>
#include <optional>

class QTableWidget;

class frmStat : public QWidget {
    Q_OBJECT
public:
    explicit frmStat(QWidget* parent = nullptr);

    // The result set to show; set before Rutina, released when the window closes.
    std::optional<companies::StatResult> myStat;
    // Shows the window and fills the grid from myStat.
    void Rutina();

    QTableWidget* GridSocietati = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override; // Form_Unload

private:
    bool centred_ = false;
};
