/*
 * Builds the rights grid as a chain of models and widgets. A QSqlTableModel on a connection owned
 * by the grid feeds FlagColumns, which turns flag columns into check boxes and names the headers.
 * FlagColumns feeds a case-insensitive QSortFilterProxyModel that sorts by edit role, which feeds
 * a GroupingProxy shown in the QTableView. ColumnHeader turns a press inside a section into either
 * columnClicked on release or, past the drag distance, a drag carrying the column index, which
 * GroupingArea reports as columnDropped. setConnectionString must run before bindGroup, which
 * throws while no table exists.
 */
#include "console/users/ui/rightsgrid.h"
#include "common/clientpath.h"
#include "common/servermanager.h"
#include "console/shell/ui/conventions.h"
#include "console/users/rights.h"
#include "console/users/ui/groupgrid.h"
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlTableModel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace rights {

namespace {

const QColor GridLineColour(0x80, 0x80, 0x80);
const QColor InfoColour(0xFF, 0, 0);
const QColor GroupRowColour(0, 0xFF, 0);
const QColor AlternateRowColour(0x1C, 0x1C, 0x1C);

// A string counts as set only when it is "1" after trimming or "true" in any case, so " 1 " and
// "TRUE" are set but "2" and "yes" are not; any other variant is set when its integer value is
// non-zero.
bool isSet(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed() == QLatin1String("1") ||
               value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return value.toInt() != 0;
}

} // namespace

// ---- FlagColumns

QVariant FlagColumns::data(const QModelIndex& index, int role) const {
    if (index.isValid() && flags_.contains(index.column())) {
        // Each flag role below is derived from the raw stored value, read through the edit role,
        // so check state and sort value always agree.
        const QVariant stored = QIdentityProxyModel::data(index, Qt::EditRole);
        switch (role) {
        case Qt::CheckStateRole:
            // The check state and the edit role both come from isSet, so the sorter (which sorts
            // by edit role) orders a stored "true" and a stored 1 alike.
            return isSet(stored) ? Qt::Checked : Qt::Unchecked;
        case Qt::EditRole:
            return isSet(stored) ? 1 : 0;
        case Qt::DisplayRole:
            // The display text is emptied so only the check box shows in a flag cell.
            return {};
        case Qt::TextAlignmentRole:
            return Qt::AlignCenter;
        case Qt::AccessibleTextRole:
            // A check box cell is named by its column ("A", "M", "S", "V").
            return headerData(index.column(), Qt::Horizontal, Qt::DisplayRole);
        default:
            break;
        }
    }
    // Non-flag columns, and roles not handled above, pass through unchanged.
    return QIdentityProxyModel::data(index, role);
}

bool FlagColumns::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the check state of a flag column is writable; any other index, column or role is
    // refused, which together with flags() keeps every other column read-only.
    if (!index.isValid() || !flags_.contains(index.column()) || role != Qt::CheckStateRole)
        return false;
    // The check state is mapped to 1 or 0 and written through the edit role; with OnFieldChange,
    // set in setConnectionString, the source table submits that field at once.
    const bool on = value.toInt() == Qt::Checked;
    if (QIdentityProxyModel::setData(index, on ? 1 : 0, Qt::EditRole))
        return true;
    // The write failed: drop the cached change so that the stored value shows again.
    if (auto* table = qobject_cast<QSqlTableModel*>(sourceModel())) {
        // The reason is read before the revert so the signal carries the failed write's error
        // text.
        const QString reason = table->lastError().text();
        table->revertAll();
        emit writeFailed(reason);
    }
    return false;
}

Qt::ItemFlags FlagColumns::flags(const QModelIndex& index) const {
    // Editing is removed from every cell so the view never opens an editor; flag cells only become
    // user-checkable, which lets the view toggle them through setData with the check state role.
    Qt::ItemFlags f = QIdentityProxyModel::flags(index) & ~Qt::ItemIsEditable;
    if (index.isValid() && flags_.contains(index.column()))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FlagColumns::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal display headers listed in headers_ are replaced; any other section falls
    // back to the source model's own header.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && headers_.contains(section))
        return headers_.value(section);
    return QIdentityProxyModel::headerData(section, orientation, role);
}

// ---- ColumnHeader

ColumnHeader::ColumnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // Clicks are reported by columnClicked; the base class only resizes.
    setSectionsClickable(false);
    // The indicator is set by hand in RightsGrid::columnHeaderClick, since the sections themselves
    // are not clickable.
    setSortIndicatorShown(true);
}

void ColumnHeader::mousePressEvent(QMouseEvent* e) {
    // The base class sees the press first so a press on a grip still starts a resize; pressed_ is
    // reset on every press so no stale section reaches a later move or release.
    QHeaderView::mousePressEvent(e);
    pressed_ = -1;
    if (e->button() != Qt::LeftButton)
        return;
    // A press near a section's edge resizes it; only the rest of a section clicks or drags.
    const QPoint pos = e->position().toPoint();
    const int section = logicalIndexAt(pos);
    if (section < 0)
        return;
    const int margin = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int left = sectionViewportPosition(section);
    // With a margin of 4 and a section starting at x 100 with width 80, only presses with x from
    // 104 through 175 are recorded.
    if (pos.x() < left + margin || pos.x() >= left + sectionSize(section) - margin)
        return;
    pressed_ = section;
    pressPos_ = pos;
}

void ColumnHeader::mouseMoveEvent(QMouseEvent* e) {
    // A drag starts only from a recorded press, with the left button still down, once the cursor
    // has moved the platform's drag distance.
    if (pressed_ >= 0 && (e->buttons() & Qt::LeftButton) &&
        (e->position().toPoint() - pressPos_).manhattanLength() >=
            QApplication::startDragDistance()) {
        const int column = pressed_;
        // Clearing pressed_ before the drag means the release that ends it emits no click.
        pressed_ = -1;
        auto* mime = new QMimeData;
        // The payload is the logical column as decimal text, which GroupingArea::dropEvent parses
        // back; the header text is added as plain text.
        mime->setData(ColumnMimeType, QByteArray::number(column));
        mime->setText(model() ? model()->headerData(column, Qt::Horizontal).toString() : QString());
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // QDrag::exec blocks until the drop finishes or is cancelled.
        drag->exec(Qt::CopyAction);
        return;
    }
    // Without a pending drag the base class handles the move, which keeps section resizing
    // working.
    QHeaderView::mouseMoveEvent(e);
}

void ColumnHeader::mouseReleaseEvent(QMouseEvent* e) {
    QHeaderView::mouseReleaseEvent(e);
    const int column = pressed_;
    pressed_ = -1;
    // A click is reported only when the release lands on the section that was pressed; releasing
    // over another section or outside the header cancels it.
    if (column >= 0 && logicalIndexAt(e->position().toPoint()) == column)
        emit columnClicked(column);
}

// ---- GroupingArea

GroupingArea::GroupingArea(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("GroupingArea"));
    setAcceptDrops(true);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    prompt = new QLabel(QStringLiteral("Trageti coloana pentru grupare"), this);
    prompt->setObjectName(QStringLiteral("lblGrupare"));
    QPalette p = prompt->palette();
    p.setColor(QPalette::WindowText, InfoColour);
    prompt->setPalette(p);
    groupButton = new QPushButton(this);
    groupButton->setObjectName(QStringLiteral("cmdGrupare"));
    removeButton = new QToolButton(this);
    removeButton->setObjectName(QStringLiteral("cmdFaraGrupare"));
    removeButton->setText(QStringLiteral("x"));
    layout->addWidget(prompt);
    layout->addWidget(groupButton);
    layout->addWidget(removeButton);
    layout->addStretch(1);
    // Starts with nothing grouped: the prompt shown and both buttons hidden.
    showGrouping({});
}

void GroupingArea::showGrouping(const QString& header) {
    // An empty header shows only the prompt; any other shows the grouping button labelled with it,
    // and the remove button.
    prompt->setVisible(header.isEmpty());
    groupButton->setVisible(!header.isEmpty());
    removeButton->setVisible(!header.isEmpty());
    groupButton->setText(header);
}

void GroupingArea::dragEnterEvent(QDragEnterEvent* e) {
    // Only drags carrying a column index are accepted, so no other drop reaches dropEvent.
    if (e->mimeData()->hasFormat(ColumnMimeType))
        e->acceptProposedAction();
}

void GroupingArea::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasFormat(ColumnMimeType))
        e->acceptProposedAction();
}

void GroupingArea::dropEvent(QDropEvent* e) {
    bool ok = false;
    // A payload that does not parse as an integer is ignored and the drop is not accepted.
    const int column = e->mimeData()->data(ColumnMimeType).toInt(&ok);
    if (!ok)
        return;
    e->acceptProposedAction();
    emit columnDropped(column);
}

// ---- RightsGrid

RightsGrid::RightsGrid(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("Grid"));
    // The name carries the object's address in hex, so each live grid registers a QSqlDatabase
    // connection of its own and never closes or removes another grid's.
    connectionName_ = QStringLiteral("RightsGrid-%1").arg(quintptr(this), 0, 16);

    groupingArea = new GroupingArea(this);
    view = new QTableView(this);
    view->setObjectName(QStringLiteral("GridView"));
    // The custom header replaces the view's own so that clicks and drags reach RightsGrid.
    header = new ColumnHeader(view);
    header->setObjectName(QStringLiteral("GridHeader"));
    view->setHorizontalHeader(header);
    QFont headerFont(QStringLiteral("Times New Roman"), 9);
    headerFont.setBold(true);
    header->setFont(headerFont);
    header->setFixedHeight(conv::twipsToPixels(315));
    header->setHighlightSections(false);
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(true);
    // Flag cells still toggle with no edit triggers, because the check box indicator changes the
    // check state without opening an editor.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The console's black and green, every other row a dark grey. A style sheet takes the
    // view out of the window's palette, so it names every colour it uses.
    // The check boxes are drawn green on black: the platform's own would vanish in the
    // black rows when unticked. A ticked box is filled.
    view->setStyleSheet(
        QStringLiteral("QTableView { gridline-color: %1; background-color: %2; "
                       "alternate-background-color: %3; color: %4; }"
                       "QTableView::indicator { width: 9px; height: 9px; padding: 1px; "
                       "border: 1px solid %4; background-color: %2; background-clip: content; }"
                       "QTableView::indicator:checked { background-color: %4; }")
            .arg(GridLineColour.name(), conv::RestColour.name(), AlternateRowColour.name(),
                 conv::TextColour.name()));

    // Model chain: table, flags, sorter, grouping, view. The table is attached later by
    // setConnectionString, so the chain starts empty.
    flags = new FlagColumns(this);
    sorter = new QSortFilterProxyModel(this);
    // Sorting by the edit role makes flag columns sort by 1 and 0 rather than by their empty
    // display text.
    sorter->setSortRole(Qt::EditRole);
    sorter->setSortCaseSensitivity(Qt::CaseInsensitive);
    sorter->setSourceModel(flags);
    grouping = new GroupingProxy(this);
    grouping->setGroupRowColour(GroupRowColour);
    grouping->setSourceModel(sorter);
    view->setModel(grouping);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(groupingArea);
    layout->addWidget(view, 1);

    connect(header, &ColumnHeader::columnClicked, this, &RightsGrid::columnHeaderClick);
    connect(groupingArea, &GroupingArea::columnDropped, this, &RightsGrid::groupBy);
    connect(groupingArea->removeButton, &QToolButton::clicked, this, &RightsGrid::ungroup);
    connect(groupingArea->groupButton, &QPushButton::clicked, this, &RightsGrid::groupHeaderClick);
    // A failed flag write is forwarded as the grid's own writeFailed signal.
    connect(flags, &FlagColumns::writeFailed, this, &RightsGrid::writeFailed);
}

RightsGrid::~RightsGrid() {
    // The view and the proxies are detached before closeConnection deletes the table, so no proxy
    // is left on a deleted model.
    view->setModel(nullptr);
    grouping->setSourceModel(nullptr);
    sorter->setSourceModel(nullptr);
    closeConnection();
}

void RightsGrid::closeConnection() {
    // The table model goes before its connection.
    flags->setSourceModel(nullptr);
    // Deleting a null pointer does nothing, so this also runs before any connection was made.
    delete table;
    table = nullptr;
    if (QSqlDatabase::contains(connectionName_)) {
        // database(name, false) fetches the registered connection without opening it, so it can be
        // closed before it is removed.
        QSqlDatabase::database(connectionName_, false).close();
        QSqlDatabase::removeDatabase(connectionName_);
    }
    // Clearing the string makes the next setConnectionString reconnect, even with the same text.
    connectionString_.clear();
}

void RightsGrid::setConnectionString(const QString& connectionString) {
    // The current connection is kept only when a table exists, the text is unchanged and the
    // connection is still open; otherwise everything is torn down and rebuilt.
    if (table && connectionString == connectionString_ &&
        QSqlDatabase::database(connectionName_, false).isOpen())
        return;
    closeConnection();
    QSqlDatabase db = client::addDatabase(connectionName_, connectionString);
    // A failed open throws with table null and connectionString_ empty, so a retry with the same
    // text does not stop at the check above.
    if (!db.open())
        throw client::errorOf(db.lastError());
    connectionString_ = connectionString;

    table = new QSqlTableModel(this, db);
    // OnFieldChange submits each field write at once, which is what sends a ticked flag to the
    // database immediately.
    table->setEditStrategy(QSqlTableModel::OnFieldChange);
    table->setTable(RightsTable);
    if (table->lastError().isValid())
        throw client::errorOf(table->lastError());
    columns_.clear();
    QSet<int> flagColumns;
    QHash<int, QString> headers;
    // columns_ gets one entry per Columns entry, in order, with -1 for a field the table lacks; so
    // if the third field is missing, columns_[2] is -1, no header or flag is recorded for it, and
    // modelColumn stays aligned with Columns.
    for (const Column& c : Columns) {
        const int index = table->fieldIndex(QString::fromLatin1(c.field));
        columns_.append(index);
        if (index < 0)
            continue;
        headers.insert(index, QString::fromLatin1(c.header));
        if (c.flag)
            flagColumns.insert(index);
    }
    flags->setFlagColumns(flagColumns);
    flags->setHeaders(headers);
    // Flags and headers are set before the table is attached, so the proxy's first reset already
    // shows check boxes and headers.
    flags->setSourceModel(table);
    layoutColumns();
}

int RightsGrid::modelColumn(int column) const {
    // An index out of range gives -1, just as a field the table lacks does.
    return column >= 0 && column < columns_.size() ? columns_[column] : -1;
}

void RightsGrid::layoutColumns() {
    const int count = table ? table->columnCount() : 0;
    for (int c = 0; c < count; ++c)
        view->setColumnHidden(c, true); // columns beyond the nine stay hidden
    int visual = 0;
    for (int i = 0; i < int(Columns.size()); ++i) {
        const int c = columns_.value(i, -1);
        if (c < 0)
            continue;
        // Each found column moves to the next visual slot in Columns order, and visual counts only
        // found columns, so a missing field leaves no gap; with the second field missing, the
        // third goes to visual slot 1.
        header->moveSection(header->visualIndex(c), visual++);
        // A listed column that is not marked shown keeps its place in the order but stays hidden.
        view->setColumnHidden(c, !Columns[i].shown);
        if (Columns[i].shown)
            view->setColumnWidth(c, conv::twipsToPixels(Columns[i].widthTwips));
    }
    grouping->setLabelColumn(modelColumn(columnOfField(QStringLiteral("Nume"))));
}

void RightsGrid::bindGroup(const QString& group) {
    // Without a table there is nothing to filter, so the call throws instead of leaving the
    // previous rows in view.
    if (!table)
        throw srv::ServerError(0, QStringLiteral("Grila drepturilor nu este conectata"));
    conv::WaitCursor wait;
    // group_ is set before the select, so after a failure boundGroup returns the group that
    // failed.
    group_ = group;
    table->setFilter(rightsFilter(group));
    if (!table->select())
        throw client::errorOf(table->lastError());
    // QSqlTableModel may fetch rows in batches; fetching them all here lets sorting and grouping
    // see every row of the group.
    while (table->canFetchMore())
        table->fetchMore();
}

void RightsGrid::columnHeaderClick(int modelColumn) {
    conv::WaitCursor wait;
    // An unseen column starts at 1, so the first click negates it to -1 and sorts descending, the
    // next to 1 ascending; each column keeps its own alternation.
    const int direction = -sortDirection(modelColumn);
    directions_.insert(modelColumn, direction);
    const Qt::SortOrder order = direction > 0 ? Qt::AscendingOrder : Qt::DescendingOrder;
    sorter->sort(modelColumn, order);
    // The indicator is set by hand because the header's sections are not clickable.
    header->setSortIndicator(modelColumn, order);
}

void RightsGrid::groupBy(int modelColumn) {
    grouping->setGroupColumn(modelColumn);
    // The proxy's group column is read back rather than the argument, so the area shows what the
    // proxy actually uses, and -1 brings back the prompt.
    const int column = grouping->groupColumn();
    groupingArea->showGrouping(column < 0 ? QString()
                                          : flags->headerData(column, Qt::Horizontal).toString());
}

int RightsGrid::groupColumn() const {
    return grouping->groupColumn();
}

void RightsGrid::groupHeaderClick() {
    // Any order other than ascending becomes ascending.
    grouping->setGroupOrder(grouping->groupOrder() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder);
}

} // namespace rights
