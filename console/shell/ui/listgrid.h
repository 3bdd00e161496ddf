#pragma once
// The console's long read-only lists (companies, users): a table view over the rows of an
// executed query. Nothing is copied into cells: the view asks for the rows it paints.
//
// A query that can be read in any order and knows its size (what the administration connection
// gives for a static recordset) is read on demand, row by row, as the view paints. A forward-only
// query, or one whose size is unknown, is read in blocks: the first block when the query is
// shown, the next ones as the person scrolls to the end (canFetchMore / fetchMore), and the
// query is finished once its last row has been read.
#include "console/shell/gridformat.h"
#include <QAbstractTableModel>
#include <QList>
#include <QSqlQuery>
#include <QStringList>
#include <QTableView>
#include <QVariant>

namespace conv {

class QueryGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Rows read per block of a forward-only query.
    static constexpr int BlockRows = 256;

    explicit QueryGridModel(QObject* parent = nullptr);

    // Shows the rows of an executed query under the columns of a format string.
    void setQuery(QSqlQuery query, const QList<GridColumn>& columns);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

    // The text of a cell of the rows read so far; "" outside them.
    QString text(int row, int column) const;
    // Reads every remaining row.
    void fetchAll();

private:
    QVariant value(int row, int column) const;
    QList<QVariantList> readBlock(); // up to BlockRows rows of a query read in blocks

    mutable QSqlQuery query_;
    QList<GridColumn> columns_;
    int queryColumns_ = 0;
    bool onDemand_ = false;    // rows read from the query as they are asked for
    int knownRows_ = 0;        // on demand: the query's size
    QList<QVariantList> read_; // in blocks: the rows read so far
    bool atEnd_ = true;
};

class ListGrid : public QTableView {
    Q_OBJECT
public:
    explicit ListGrid(QWidget* parent = nullptr);

    // Replaces the content by the rows of an executed query: header texts and alignment from the
    // format string, widths in twips, a width of 0 hiding its column. No row is current after.
    void showQuery(QSqlQuery query, const QString& format, const QList<int>& widthsTwips);
    // Empties the list (the columns stay).
    void clearRows();

    int rowCount() const;
    int columnCount() const;
    int currentRow() const;
    int currentColumn() const;
    void setCurrentCell(int row, int column);
    QString text(int row, int column) const;
    // Every row's texts, reading what was not read yet.
    QList<QStringList> allRows();
    // Makes the first row current, selects it across every column and scrolls it into view.
    void selectFirstRow();

    QueryGridModel* queryModel() const { return model_; }

signals:
    void currentCellChanged(int row, int column, int previousRow, int previousColumn);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    QueryGridModel* model_;
};

} // namespace conv
