/*
 * Flattens a table model into one list of rows. rows_ gives, for each proxy row, a source row or a
 * header (source row -1, with the group's value and size), and proxyOfSource_ maps source rows
 * back to proxy rows. rebuild() recomputes both from scratch, and every setter and most source
 * signals wrap it in a model reset, so views see full resets rather than row-level changes. Only
 * value changes outside the grouping column pass through as dataChanged. Header rows are made up
 * in data() and flags(), while source rows go to the base proxy through mapToSource().
 */
#include "console/users/ui/groupgrid.h"
#include <QColor>
#include <QFont>
#include <algorithm>

GroupingProxy::GroupingProxy(QObject* parent) : QAbstractProxyModel(parent) {}

void GroupingProxy::setSourceModel(QAbstractItemModel* source) {
    // The reset starts before the source is swapped, so views drop indexes into the old model; the
    // old connections are dropped so that the old source no longer resets this proxy.
    beginResetModel();
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        // Any change of the source's rows rebuilds the grouping; a change of values rebuilds it
        // only when the grouping column is touched.
        auto reset = [this] {
            beginResetModel();
            rebuild();
            endResetModel();
        };
        // Header changes are forwarded signal to signal, without a rebuild.
        connections_ = {
            connect(source, &QAbstractItemModel::modelReset, this, reset),
            connect(source, &QAbstractItemModel::layoutChanged, this, reset),
            connect(source, &QAbstractItemModel::rowsInserted, this, reset),
            connect(source, &QAbstractItemModel::rowsRemoved, this, reset),
            connect(source, &QAbstractItemModel::rowsMoved, this, reset),
            connect(source, &QAbstractItemModel::columnsInserted, this, reset),
            connect(source, &QAbstractItemModel::columnsRemoved, this, reset),
            connect(source, &QAbstractItemModel::dataChanged, this, &GroupingProxy::onDataChanged),
            connect(source, &QAbstractItemModel::headerDataChanged, this,
                    &QAbstractItemModel::headerDataChanged),
        };
    }
    // With no source, rebuild() leaves both maps empty.
    rebuild();
    endResetModel();
}

void GroupingProxy::setGroupColumn(int column) {
    // When the source has 5 columns, setGroupColumn(7) ungroups; with no source, any non-negative
    // column is kept.
    if (sourceModel() && column >= sourceModel()->columnCount())
        column = -1;
    beginResetModel();
    groupColumn_ = column < 0 ? -1 : column;
    rebuild();
    endResetModel();
}

void GroupingProxy::setGroupOrder(Qt::SortOrder order) {
    beginResetModel();
    groupOrder_ = order;
    rebuild();
    endResetModel();
}

bool GroupingProxy::isGroupRow(int row) const {
    return row >= 0 && row < rows_.size() && rows_[row].sourceRow < 0;
}

QList<int> GroupingProxy::groupRows() const {
    QList<int> result;
    for (int r = 0; r < rows_.size(); ++r)
        if (rows_[r].sourceRow < 0)
            result.append(r);
    return result;
}

void GroupingProxy::rebuild() {
    rows_.clear();
    proxyOfSource_.clear();
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return;
    const int count = source->rowCount();
    // Every entry is overwritten below, because each source row lands in exactly one group.
    proxyOfSource_.fill(-1, count);
    if (groupColumn_ < 0) {
        for (int r = 0; r < count; ++r) {
            proxyOfSource_[r] = r;
            rows_.append({r, {}, 0});
        }
        return;
    }
    // Distinct values, each with its rows in source order.
    struct Group {
        QVariant value;
        QList<int> members;
    };
    QList<Group> groups;
    for (int r = 0; r < count; ++r) {
        // EditRole is used, so groups follow the raw values rather than the display text.
        const QVariant value = source->index(r, groupColumn_).data(Qt::EditRole);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return QVariant::compare(g.value, value) == QPartialOrdering::Equivalent;
        });
        if (it == groups.end())
            groups.append({value, {r}});
        else
            it->members.append(r);
    }
    // Values B, A, B, C in source rows 0 to 3 give groups B{0,2}, A{1}, C{3}. Sorted ascending,
    // rows_ becomes header A, 1, header B, 0, 2, header C, 3, and proxyOfSource_ becomes [3, 1, 4,
    // 6]. A stable sort keeps values that compare equal or unordered in the order they first
    // appeared.
    std::stable_sort(groups.begin(), groups.end(), [this](const Group& a, const Group& b) {
        const QPartialOrdering o = QVariant::compare(a.value, b.value);
        return groupOrder_ == Qt::AscendingOrder ? o == QPartialOrdering::Less
                                                 : o == QPartialOrdering::Greater;
    });
    for (const Group& g : groups) {
        rows_.append({-1, g.value, int(g.members.size())});
        for (int r : g.members) {
            // The size is read before the append, so it is the row the member is about to take.
            proxyOfSource_[r] = int(rows_.size());
            rows_.append({r, {}, 0});
        }
    }
}

void GroupingProxy::onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    // A change in the grouping column can move rows between groups, so it forces a full rebuild.
    if (groupColumn_ >= topLeft.column() && groupColumn_ <= bottomRight.column()) {
        beginResetModel();
        rebuild();
        endResetModel();
        return;
    }
    // The change is sent one row at a time, because neighbouring source rows can be apart in the
    // proxy (rows 0 and 1 above map to 3 and 1).
    for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        const QModelIndex first = mapFromSource(topLeft.sibling(r, topLeft.column()));
        const QModelIndex last = mapFromSource(bottomRight.sibling(r, bottomRight.column()));
        if (first.isValid() && last.isValid())
            emit dataChanged(first, last, roles);
    }
}

QModelIndex GroupingProxy::index(int row, int column, const QModelIndex& parent) const {
    // The list is flat: any valid parent yields no index.
    if (parent.isValid() || row < 0 || row >= rows_.size() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex GroupingProxy::parent(const QModelIndex&) const {
    return {};
}

int GroupingProxy::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int GroupingProxy::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex GroupingProxy::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || !sourceModel() || proxyIndex.row() >= rows_.size())
        return {};
    const int sourceRow = rows_[proxyIndex.row()].sourceRow;
    // Header rows have no source cell and map to an invalid index.
    return sourceRow < 0 ? QModelIndex() : sourceModel()->index(sourceRow, proxyIndex.column());
}

QModelIndex GroupingProxy::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid() || sourceIndex.row() >= proxyOfSource_.size())
        return {};
    const int row = proxyOfSource_[sourceIndex.row()];
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

QVariant GroupingProxy::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Row& row = rows_[index.row()];
    // Source rows take their data and roles straight from the source through mapToSource().
    if (row.sourceRow >= 0)
        return QAbstractProxyModel::data(index, role);
    switch (role) {
    case Qt::DisplayRole:
        // Only the label column shows the text, for example "Grupa: Admin (3)" for the column
        // header, the value and the row count.
        if (index.column() != labelColumn_)
            return {};
        return headerData(groupColumn_, Qt::Horizontal).toString() + QStringLiteral(": ") +
               row.value.toString() + QStringLiteral(" (") + QString::number(row.count) +
               QStringLiteral(")");
    case Qt::EditRole:
        return row.value;
    case Qt::ForegroundRole:
        // The black background and the coloured text appear only once a colour is set; otherwise
        // the view's defaults apply.
        return groupColour_.isValid() ? QVariant(groupColour_) : QVariant();
    case Qt::BackgroundRole:
        return groupColour_.isValid() ? QVariant(QColor(Qt::black)) : QVariant();
    case Qt::FontRole: {
        QFont font;
        font.setBold(true);
        return font;
    }
    default:
        return {};
    }
}

Qt::ItemFlags GroupingProxy::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Header rows are enabled but can be neither selected nor edited.
    if (rows_[index.row()].sourceRow < 0)
        return Qt::ItemIsEnabled;
    return QAbstractProxyModel::flags(index);
}

QVariant GroupingProxy::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!sourceModel())
        return {};
    if (orientation == Qt::Horizontal)
        return sourceModel()->headerData(section, orientation, role);
    // Vertical sections count proxy rows from 1, header rows included.
    return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
}
