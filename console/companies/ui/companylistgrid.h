#pragma once
// Fills a read-only grid from rows of text the way the console's list grids show them: header
// texts and alignment from a format string, widths in twips, a width of 0 hiding its column.
// Header-only so that the user list shares it without a link dependency on this layer.
#include "console/companies/companylist.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/frmserver.h"
#include <QHeaderView>
#include <QLabel>
#include <QStringList>
#include <QTableWidget>

namespace companies {

// One column of a grid format string: "<" left, ">" right, "^" centred, otherwise left.
struct GridColumn {
    QString header;
    char align = '<';
    bool operator==(const GridColumn&) const = default;
};

// The columns of a grid format string ("<A|>B;rows"): "|" separates the columns and the part
// after ";" names row headers, which the console's grids do not use.
inline QList<GridColumn> parseGridFormat(const QString& format) {
    const QString columns = format.section(QLatin1Char(';'), 0, 0);
    QList<GridColumn> result;
    for (const QString& part : columns.split(QLatin1Char('|'))) {
        GridColumn column;
        column.header = part;
        if (!part.isEmpty() && QStringLiteral("<>^").contains(part.front())) {
            column.align = part.front().toLatin1();
            column.header = part.mid(1);
        }
        result.append(column);
    }
    return result;
}

inline Qt::Alignment gridAlignment(char align) {
    switch (align) {
    case '>':
        return Qt::AlignRight | Qt::AlignVCenter;
    case '^':
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Replaces the grid's content. Cells are selectable but never editable.
inline void fillGrid(QTableWidget* grid, const QString& format, const QList<int>& widthsTwips,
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
        const int twips = c < widthsTwips.size() ? widthsTwips[c] : 0;
        grid->setColumnHidden(c, twips == 0);
        if (twips > 0)
            grid->setColumnWidth(c, conv::twipsToPixels(twips));
    }
    grid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < columns.size(); ++c) {
            auto* item = new QTableWidgetItem(c < rows[r].size() ? rows[r][c] : QString());
            item->setTextAlignment(gridAlignment(columns[c].align));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            grid->setItem(r, c, item);
        }
    }
}

// Makes the first data row current and selects it across every column.
inline void selectFirstRow(QTableWidget* grid) {
    if (grid->rowCount() == 0)
        return;
    grid->setCurrentCell(0, 0);
    grid->setRangeSelected(QTableWidgetSelectionRange(0, 0, 0, grid->columnCount() - 1), true);
}

// The current company: the name from lblSoc and the year from column 1 of the current row of
// GridSocietati; nothing while the grid is hidden or has no current row.
inline std::optional<Company> currentCompany(const frmServer& w) {
    const QTableWidget* grid = w.GridSocietati;
    const int row = grid->currentRow();
    if (grid->isHidden() || row < 0 || !grid->item(row, 1))
        return std::nullopt;
    return Company{w.lblSoc->text(), grid->item(row, 1)->text()};
}

} // namespace companies
