/*
 * Fills a QTableWidget with copied text cells. parseGridFormat turns the format string into
 * columns, each with a header text and an alignment character, and the twips widths decide which
 * columns show and how wide they are. fillGrid rebuilds headers and rows from scratch on every
 * call, and selectFirstRow then marks and shows the first row.
 */
#include "console/shell/ui/grids.h"
#include "console/shell/conventionrules.h"
#include <QHeaderView>
#include <QTableWidget>

namespace conv {

namespace {
Qt::Alignment gridAlignment(char align) {
    switch (align) {
    case '>':
        return Qt::AlignRight | Qt::AlignVCenter;
    case '^':
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}
} // namespace

void fillGrid(QTableWidget* grid, const QString& format, const QList<int>& widthsTwips,
              const QList<QStringList>& rows) {
    const QList<GridColumn> columns = parseGridFormat(format);
    grid->clear();
    grid->setRowCount(0);
    grid->setColumnCount(int(columns.size()));
    grid->verticalHeader()->hide();
    for (int c = 0; c < columns.size(); ++c) {
        auto* header = new QTableWidgetItem(columns[c].header);
        header->setTextAlignment(gridAlignment(columns[c].align));
        grid->setHorizontalHeaderItem(c, header);
        // A column with no width listed counts as 0 and is hidden; e.g. widths {1200, 0} with
        // three format columns show only the first column.
        const int twips = c < widthsTwips.size() ? widthsTwips[c] : 0;
        grid->setColumnHidden(c, twips == 0);
        if (twips > 0)
            grid->setColumnWidth(c, twipsToPixels(twips));
    }
    grid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < columns.size(); ++c) {
            // A row shorter than the format gets empty cells, and texts beyond the format's
            // columns are dropped.
            auto* item = new QTableWidgetItem(c < rows[r].size() ? rows[r][c] : QString());
            item->setTextAlignment(gridAlignment(columns[c].align));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            grid->setItem(r, c, item);
        }
    }
}

void selectFirstRow(QTableWidget* grid) {
    if (grid->rowCount() == 0)
        return;
    grid->setCurrentCell(0, 0);
    grid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, grid->columnCount() - 1), true);
    // The grid scrolls to its current row only while it is on screen: a grid refilled
    // while hidden would come back showing rows further down.
    grid->scrollToTop();
}

} // namespace conv
