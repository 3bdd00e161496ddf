#include "console/companies/ui/companylist.h"

#include "common/servermanager.h"
#include "console/companies/ui/companylistgrid.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/grids.h"
#include <QLabel>
#include <QSignalBlocker>

namespace companies {

void Populeaza(frmServer& w) {
    QTableWidget* grid = w.GridSocietati;
    // The selection handler must not run against a half-built grid; callers that need the
    // user list to follow refresh it themselves.
    const QSignalBlocker blocker(grid);
    grid->clear();
    grid->setRowCount(0);
    const QList<Company> rows = loadCompanies();
    if (rows.isEmpty()) {
        grid->hide();
        w.lstUser->hide();
        return;
    }
    grid->show();
    QList<QStringList> cells;
    for (const Company& c : rows)
        cells.append({c.name, c.year});
    conv::fillGrid(grid, CompanyGridFormat, {CompanyNameWidth, CompanyYearWidth}, cells);
    conv::selectFirstRow(grid);
    w.lblSoc->setText(rows.first().name);
}

void GridSocietati_SelChange(frmServer& w) {
    const int row = w.GridSocietati->currentRow();
    if (row < 0 || !w.GridSocietati->item(row, 0))
        return;
    w.lblSoc->setText(w.GridSocietati->item(row, 0)->text());
    try {
        w.PuneUsar();
    } catch (const srv::ServerError& e) {
        admin::reportFailure(w.context().dialog, e);
    }
}

} // namespace companies

void attachCompanyList(frmServer& w) {
    w.setPopuleaza([&w] { companies::Populeaza(w); });
    QObject::connect(w.GridSocietati, &QTableWidget::currentCellChanged, &w,
                     [&w](int row, int, int previousRow, int) {
                         if (row != previousRow)
                             companies::GridSocietati_SelChange(w);
                     });
}
