#pragma once
// The rights grid of the groups-and-rights window: the rights rows of one group, read and
// written through a connection of its own. The flags A, M, S and V are check boxes whose every
// change is written to its row at once; a click on a column header reverses that column's
// order; a column header dragged onto the grouping area above the rows groups them by it.
#include <QFrame>
#include <QHash>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QSet>
#include <QString>

class GroupingProxy;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QSqlTableModel;
class QTableView;
class QToolButton;

namespace rights {

// Data type of a dragged column header: the column's index as text.
inline const QString ColumnMimeType = QStringLiteral("application/x-grid-column");

// Shows the flag columns as check boxes (writing 1 or 0 when one is ticked or cleared), keeps
// the other columns read-only, and gives the columns their headers.
class FlagColumns : public QIdentityProxyModel {
    Q_OBJECT
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    void setFlagColumns(QSet<int> columns) { flags_ = std::move(columns); }
    void setHeaders(QHash<int, QString> headers) { headers_ = std::move(headers); }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    // A flag could not be written; the row shows its stored value again.
    void writeFailed(const QString& reason);

private:
    QSet<int> flags_;
    QHash<int, QString> headers_;
};

// Column headers that report a click on a section and can be dragged away as a column.
class ColumnHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit ColumnHeader(QWidget* parent = nullptr);

signals:
    void columnClicked(int logicalIndex);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    int pressed_ = -1;
    QPoint pressPos_;
};

// The area above the rows: the prompt while nothing is grouped, otherwise the grouping column
// with a button reversing the order of the groups and one removing the grouping.
class GroupingArea : public QFrame {
    Q_OBJECT
public:
    explicit GroupingArea(QWidget* parent = nullptr);
    void showGrouping(const QString& header); // empty: the prompt

    QLabel* prompt = nullptr;
    QPushButton* groupButton = nullptr;
    QToolButton* removeButton = nullptr;

signals:
    void columnDropped(int column);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

class RightsGrid : public QFrame {
    Q_OBJECT
public:
    explicit RightsGrid(QWidget* parent = nullptr);
    ~RightsGrid() override;

    // Opens the grid's own connection with the connection string (again, when it differs from
    // the one in use). Throws srv::ServerError.
    void setConnectionString(const QString& connectionString);
    // Shows the rights rows of a group, keeping the column layout. Throws srv::ServerError.
    void bindGroup(const QString& group);
    QString boundGroup() const { return group_; }

    // The model column of one of the nine columns of rights::Columns (-1 when the table lacks it).
    int modelColumn(int column) const;

    // Sorting: each header click reverses the column's direction (1 ascending, -1 descending;
    // a column starts at 1) and re-sorts the rows.
    void columnHeaderClick(int modelColumn);
    int sortDirection(int modelColumn) const { return directions_.value(modelColumn, 1); }

    // Grouping by a model column; -1 ungroups.
    void groupBy(int modelColumn);
    void ungroup() { groupBy(-1); }
    int groupColumn() const;
    // Reverses the order of the groups.
    void groupHeaderClick();

    QTableView* view = nullptr;
    ColumnHeader* header = nullptr;
    GroupingArea* groupingArea = nullptr;
    QSqlTableModel* table = nullptr;
    FlagColumns* flags = nullptr;
    QSortFilterProxyModel* sorter = nullptr;
    GroupingProxy* grouping = nullptr;

signals:
    void writeFailed(const QString& reason);

private:
    void layoutColumns();
    void closeConnection(); // the table model and the grid's own connection, if any

    QString connectionName_;
    QString connectionString_;
    QString group_;
    QList<int> columns_; // model column of each of the nine columns
    QHash<int, int> directions_;
};

} // namespace rights
