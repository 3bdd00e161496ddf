/*
 * Backs ListGrid with QueryGridModel, a table model that serves cells from a QSqlQuery instead of
 * copying them into items. setQuery picks the reading mode from what the query can do: a
 * scrollable query of known size is sought row by row as cells are asked for, any other is read in
 * BlockRows-sized blocks kept in read_, with later blocks pulled in by the view through
 * canFetchMore and fetchMore. ListGrid sets the view up for single whole-row selection, applies
 * the format's widths and republishes changes of the current index as currentCellChanged.
 */
#include "console/shell/ui/listgrid.h"
#include "console/shell/conventionrules.h"
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSqlRecord>

namespace conv {

namespace {
Qt::Alignment alignmentOf(char align) {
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

// --- QueryGridModel --------------------------------------------------------------------------

QueryGridModel::QueryGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void QueryGridModel::setQuery(QSqlQuery query, const QList<GridColumn>& columns) {
    beginResetModel();
    query_ = std::move(query);
    columns_ = columns;
    read_.clear();
    // A column of the format beyond the query's shows empty (the user grid's last column).
    queryColumns_ = query_.isActive() ? query_.record().count() : 0;
    // QSqlQuery::size gives -1 when the driver cannot tell the size, and that forces block reading
    // even for a scrollable query.
    const int size = query_.isActive() && query_.isSelect() ? query_.size() : -1;
    onDemand_ = !query_.isForwardOnly() && size >= 0;
    knownRows_ = onDemand_ ? size : 0;
    // Nothing is fetched step by step in on-demand mode, and an inactive or non-SELECT query has
    // nothing to read, so both start at the end.
    atEnd_ = onDemand_ || !query_.isActive() || !query_.isSelect();
    if (!atEnd_)
        read_ = readBlock(); // the first block, so that an empty result shows as such at once
    endResetModel();
}

void QueryGridModel::clear() {
    beginResetModel();
    query_ = QSqlQuery();
    read_.clear();
    queryColumns_ = 0;
    onDemand_ = false;
    knownRows_ = 0;
    atEnd_ = true;
    endResetModel();
}

int QueryGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // On demand the count is the query's size before any row is read; in blocks only the rows read
    // so far count, so the view grows as fetchMore appends.
    return onDemand_ ? knownRows_ : int(read_.size());
}

int QueryGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant QueryGridModel::value(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columns_.size() ||
        column >= queryColumns_)
        return {};
    if (!onDemand_)
        return read_.at(row).value(column);
    // query_ is mutable because this const accessor moves its cursor; a seek happens only when the
    // cursor is elsewhere, and a failed seek gives an empty value.
    if (query_.at() != row && !query_.seek(row))
        return {};
    return query_.value(column);
}

QString QueryGridModel::text(int row, int column) const {
    return value(row, column).toString();
}

QVariant QueryGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return int(alignmentOf(columns_.value(index.column()).align));
    default:
        return {};
    }
}

QVariant QueryGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (role) {
    case Qt::DisplayRole:
        return columns_.at(section).header;
    case Qt::TextAlignmentRole:
        return int(alignmentOf(columns_.at(section).align));
    default:
        return {};
    }
}

Qt::ItemFlags QueryGridModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QList<QVariantList> QueryGridModel::readBlock() {
    QList<QVariantList> block;
    // Reads at most BlockRows rows per call: e.g. 600 rows arrive as 256 at setQuery, then 256 and
    // 88 from fetchMore, and the failed next after the 88th sets atEnd_.
    while (block.size() < BlockRows) {
        if (!query_.next()) {
            atEnd_ = true;
            // The rows already live in read_, so the query is no longer needed once its last row
            // has been taken.
            query_.finish(); // every row is read: the result is released
            break;
        }
        QVariantList row;
        row.reserve(queryColumns_);
        for (int c = 0; c < queryColumns_; ++c)
            row.append(query_.value(c));
        block.append(std::move(row));
    }
    return block;
}

bool QueryGridModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !atEnd_;
}

void QueryGridModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || atEnd_)
        return;
    QList<QVariantList> block = readBlock();
    // An empty block comes when the previous block ended exactly on the last row; readBlock has
    // now set atEnd_ and no rows are inserted.
    if (block.isEmpty())
        return;
    const int first = int(read_.size());
    beginInsertRows({}, first, first + int(block.size()) - 1);
    read_.append(std::move(block));
    endInsertRows();
}

void QueryGridModel::fetchAll() {
    // Each pass reads one block; the loop does not run at all for on-demand, inactive or fully
    // read queries, whose atEnd_ is already set.
    while (canFetchMore())
        fetchMore();
}

// --- ListGrid --------------------------------------------------------------------------------

ListGrid::ListGrid(QWidget* parent) : QTableView(parent), model_(new QueryGridModel(this)) {
    // The model is created with the view as parent and goes with it.
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
    // Every row has the same height: the view need not measure the rows it does not show.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void ListGrid::showQuery(QSqlQuery query, const QString& format, const QList<int>& widthsTwips) {
    model_->setQuery(std::move(query), parseGridFormat(format));
    // Runs after setQuery so that columnCount is the new format's; a column without a listed width
    // is hidden.
    for (int c = 0; c < model_->columnCount(); ++c) {
        const int twips = c < widthsTwips.size() ? widthsTwips[c] : 0;
        setColumnHidden(c, twips == 0);
        if (twips > 0)
            setColumnWidth(c, twipsToPixels(twips));
    }
}

void ListGrid::clearRows() {
    model_->clear();
}

int ListGrid::rowCount() const {
    return model_->rowCount();
}

int ListGrid::columnCount() const {
    return model_->columnCount();
}

int ListGrid::currentRow() const {
    return currentIndex().row();
}

int ListGrid::currentColumn() const {
    return currentIndex().column();
}

void ListGrid::setCurrentCell(int row, int column) {
    setCurrentIndex(model_->index(row, column));
}

QString ListGrid::text(int row, int column) const {
    return model_->text(row, column);
}

QList<QStringList> ListGrid::allRows() {
    // In block mode every remaining block is read first, so the copy covers the whole result and
    // not only what scrolling has loaded; on demand each text seeks its row.
    model_->fetchAll();
    QList<QStringList> rows;
    rows.reserve(model_->rowCount());
    for (int r = 0; r < model_->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < model_->columnCount(); ++c)
            row.append(model_->text(r, c));
        rows.append(row);
    }
    return rows;
}

void ListGrid::selectFirstRow() {
    if (model_->rowCount() == 0 || model_->columnCount() == 0)
        return;
    const QModelIndex first = model_->index(0, 0);
    // ClearAndSelect with Rows replaces any selection by the whole first row and makes it current
    // in one step.
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    // A hidden column cannot be scrolled to: the row is brought into view by its first shown cell.
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (!isColumnHidden(c)) {
            scrollTo(model_->index(0, c));
            break;
        }
    }
}

void ListGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // An invalid index gives -1 for row and column, e.g. previous when no cell was current.
    emit currentCellChanged(current.row(), current.column(), previous.row(), previous.column());
}

} // namespace conv
