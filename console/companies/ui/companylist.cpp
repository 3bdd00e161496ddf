/*
 * Fills the main window's company grid from the companies query and keeps lblSoc and the user list
 * in step with the selected row. attachCompanyList installs Populeaza as the window's refresh and
 * calls the selection handler only when a cell change moves to another row.
 */
#include "console/companies/ui/companylist.h"

#include "common/servermanager.h"
#include "console/companies/ui/companylistgrid.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include <QLabel>
#include <QSignalBlocker>

namespace companies {

void Populeaza(frmServer& w) {
    conv::ListGrid* grid = w.GridSocietati;
    // The selection handler must not run against a half-built grid; callers that need the
    // user list to follow refresh it themselves.
    const QSignalBlocker blocker(grid);
    grid->clearRows();
    grid->showQuery(queryCompanies(), CompanyGridFormat, {CompanyNameWidth, CompanyYearWidth});
    // With no rows the grid and the user list are hidden; currentCompany then answers nothing
    // because the grid is hidden.
    if (grid->rowCount() == 0) {
        grid->clearRows();
        grid->hide();
        w.lstUser->hide();
        return;
    }
    grid->show();
    grid->selectFirstRow();
    w.lblSoc->setText(grid->text(0, 0));
}

void GridSocietati_SelChange(frmServer& w) {
    const int row = w.GridSocietati->currentRow();
    // A change to no row, or to a row past the count as while the grid is cleared, is ignored.
    if (row < 0 || row >= w.GridSocietati->rowCount())
        return;
    w.lblSoc->setText(w.GridSocietati->text(row, 0));
    try {
        w.PuneUsar();
    } catch (const srv::ServerError& e) {
        admin::reportFailure(w.context().dialog, e);
    }
}

} // namespace companies

void attachCompanyList(frmServer& w) {
    w.setPopuleaza([&w] { companies::Populeaza(w); });
    QObject::connect(w.GridSocietati, &conv::ListGrid::currentCellChanged, &w,
                     [&w](int row, int, int previousRow, int) {
                         if (row != previousRow)
                             companies::GridSocietati_SelChange(w);
                     });
}
