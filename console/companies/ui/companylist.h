#pragma once
// The company grid of the main window: Populeaza (the refresh) and GridSocietati_SelChange. The
// current company (the selected row; its name mirrored in lblSoc) is read through
// companies::currentCompany in console/companies/ui/companylistgrid.h.
#include "console/companies/companylist.h"

class frmServer;

namespace companies {

// Rebuilds GridSocietati from Societati: an empty table hides the grid and the user grid and
// leaves lblSoc alone; otherwise the first row becomes current and lblSoc shows its name.
// Throws srv::ServerError when the statement fails (the caller's error path reports it).
void Populeaza(frmServer& w);

// Selection change: lblSoc follows the current row and the user list is refreshed. A failing
// refresh is reported through the message dialog.
void GridSocietati_SelChange(frmServer& w);

} // namespace companies

// Installs Populeaza on the main window and connects the grid's selection change.
void attachCompanyList(frmServer& w);
