#include "console/companies/ui/frmstat.h"
#include "console/shell/ui/conventions.h"
#include <QCloseEvent>
#include <QHeaderView>
#include <QScreen>
#include <QTableWidget>

using namespace companies;

namespace {
constexpr int ClientWidth = 10485;
constexpr int ClientHeight = 6525;
constexpr int GridWidth = 10440;
constexpr int GridHeight = 6375;
constexpr int TwipsPerPixel = 15;
} // namespace

frmStat::frmStat(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("frmStat"));
    setWindowTitle(StatCaption);
    conv::styleWindow(this); // the console's look; the outline stays rectangular
    setFixedSize(conv::twipsToPixels(ClientWidth), conv::twipsToPixels(ClientHeight));
    GridSocietati = new QTableWidget(this);
    GridSocietati->setObjectName(QStringLiteral("GridSocietati"));
    GridSocietati->setGeometry(0, 0, conv::twipsToPixels(GridWidth),
                               conv::twipsToPixels(GridHeight));
    GridSocietati->verticalHeader()->hide();
    GridSocietati->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridSocietati->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void frmStat::Rutina() {
    if (!centred_) { // Form_Load: centred on the screen
        if (QScreen* s = screen()) {
            const QRect area = s->geometry();
            move(area.x() + (area.width() - width()) / 2,
                 area.y() + (area.height() - height()) / 2);
        }
        centred_ = true;
    }
    show();
    raise();

    const StatResult empty;
    const StatResult& stat = myStat ? *myStat : empty;
    const QStringList headers = statHeaders();
    const int columns = std::max<int>(headers.size(), stat.columns.size());
    GridSocietati->clear();
    GridSocietati->setColumnCount(columns);
    GridSocietati->setRowCount(stat.rows.size());
    QStringList labels = headers;
    for (int c = headers.size(); c < columns; ++c)
        labels.append(stat.columns.value(c));
    GridSocietati->setHorizontalHeaderLabels(labels);
    for (int r = 0; r < stat.rows.size(); ++r) {
        for (int c = 0; c < stat.rows[r].size() && c < columns; ++c) {
            auto* item = new QTableWidgetItem(stat.rows[r][c]);
            item->setTextAlignment(Qt::AlignVCenter | (c == 0 ? Qt::AlignLeft : Qt::AlignRight));
            GridSocietati->setItem(r, c, item);
        }
    }
    const std::array<int, 6> widths = statColumnWidths(GridSocietati->width() * TwipsPerPixel);
    for (int c = 0; c < 6 && c < columns; ++c)
        GridSocietati->setColumnWidth(c, conv::twipsToPixels(widths[c]));
    if (GridSocietati->rowCount() > 0) {
        GridSocietati->setCurrentCell(0, 0);
        GridSocietati->selectRow(0);
    }
}

void frmStat::closeEvent(QCloseEvent* event) {
    myStat.reset();
    QWidget::closeEvent(event);
}
