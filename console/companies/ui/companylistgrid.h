#pragma once
// The current company as the main window shows it. Header-only: the user commands read it too.
#include "console/companies/companylist.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include <QLabel>
#include <optional>

namespace companies {

// The current company: the name from lblSoc and the year from column 1 of the current row of
// GridSocietati; nothing while the grid is hidden or has no current row.
inline std::optional<Company> currentCompany(const frmServer& w) {
    const conv::ListGrid* grid = w.GridSocietati;
    const int row = grid->currentRow();
    if (grid->isHidden() || row < 0 || row >= grid->rowCount())
        return std::nullopt;
    return Company{w.lblSoc->text(), grid->text(row, 1)};
}

} // namespace companies
