#pragma once
// The format strings of the console's list grids: "<A|>B;rows", where "|" separates the
// columns, a leading "<", ">" or "^" aligns a column left, right or centred, and the part after
// ";" names row headers, which the console's grids do not use.
#include <QList>
#include <QString>

namespace conv {

struct GridColumn {
    QString header;
    char align = '<';
    bool operator==(const GridColumn&) const = default;
};

QList<GridColumn> parseGridFormat(const QString& format);

} // namespace conv
