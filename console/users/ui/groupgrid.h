#pragma once
// A flat proxy that groups the rows of a table model by one column: each group starts with a
// header row naming the column and the value, followed by the group's rows in the source order.
// Groups follow one another in ascending (or descending) order of their value. Without a
// grouping column the proxy passes the rows through unchanged.
#include <QAbstractProxyModel>
#include <QColor>
#include <QList>
#include <QVariant>

class GroupingProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit GroupingProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;

    // Groups by a source column; -1 ungroups.
    void setGroupColumn(int column);
    int groupColumn() const { return groupColumn_; }
    void setGroupOrder(Qt::SortOrder order);
    Qt::SortOrder groupOrder() const { return groupOrder_; }

    bool isGroupRow(int row) const;
    QList<int> groupRows() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Colour of the header rows' text (on a black background).
    void setGroupRowColour(const QColor& colour) { groupColour_ = colour; }
    // The column whose cell of a header row carries its text (the first one by default).
    void setLabelColumn(int column) { labelColumn_ = column < 0 ? 0 : column; }

private:
    struct Row {
        int sourceRow; // -1 for a group header
        QVariant value;
        int count = 0; // rows of the group, on a header
    };
    void rebuild();
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                       const QList<int>& roles);

    int groupColumn_ = -1;
    Qt::SortOrder groupOrder_ = Qt::AscendingOrder;
    QColor groupColour_;
    int labelColumn_ = 0;
    QList<Row> rows_;
    QList<int> proxyOfSource_;
    QList<QMetaObject::Connection> connections_;
};
