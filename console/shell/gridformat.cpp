/*
 * Turns a grid format string into columns, each with its header and its alignment mark.
 */
#include "console/shell/gridformat.h"

namespace conv {

QList<GridColumn> parseGridFormat(const QString& format) {
    // Only the text before the first ';' counts, and an empty string still yields one empty,
    // left-aligned column.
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

} // namespace conv
