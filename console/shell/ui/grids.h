#pragma once
// Fills a read-only list grid the way the console's grids show their rows: header texts and
// alignment from a format string, widths in twips, a width of 0 hiding its column.
#include "console/shell/gridformat.h"
#include <QList>
#include <QStringList>
#include <Qt>

class QTableWidget;

namespace conv {

// The alignment of a column's cells from its format character ('>' right, '^' centred, else left).
Qt::Alignment gridAlignment(char align);

// Replaces the grid's content. Cells are selectable but never editable.
void fillGrid(QTableWidget* grid, const QString& format, const QList<int>& widthsTwips,
              const QList<QStringList>& rows);
// Makes the first data row current and selects it across every column.
void selectFirstRow(QTableWidget* grid);

} // namespace conv
