#include "console/companies/ui/frmstat.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/grids.h"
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
    setFont(QFont(QStringLiteral("Arial"), 8));
    setFixedSize(conv::twipsToPixels(ClientWidth), conv::twipsToPixels(ClientHeight));
    GridSocietati = new QTableWidget(this);
    GridSocietati->setObjectName(QStringLiteral("GridSocietati"));
    GridSocietati->setAccessibleName(StatCaption);
    conv::oneTabStop(GridSocietati);
    GridSocietati->setGeometry(0, 0, conv::twipsToPixels(GridWidth),
                               conv::twipsToPixels(GridHeight));
    GridSocietati->verticalHeader()->hide();
    // Headers keep their plain font when a row is selected: a bold "Marime Index" no longer
    // fits its 1200 twips.
    GridSocietati->horizontalHeader()->setHighlightSections(false);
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

    // The grid shows every row of the result set under the format string's six columns.
    const std::array<int, 6> widths = statColumnWidths(GridSocietati->width() * TwipsPerPixel);
    conv::fillGrid(GridSocietati, StatFormat, QList<int>(widths.begin(), widths.end()),
                   myStat ? myStat->rows : QList<QStringList>());
    conv::selectFirstRow(GridSocietati);
}

void frmStat::closeEvent(QCloseEvent* event) {
    myStat.reset();
    QWidget::closeEvent(event);
}
