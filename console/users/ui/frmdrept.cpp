/*
 * Window for editing user groups and their rights: a combo of group names, add, delete and rename
 * buttons, a RightsGrid showing the chosen group's rights, and the naming frame frmG where a group
 * name is typed. One instance lives as a direct child of the main window; Form_Load centres it on
 * its first load, binds the grid to the administration connection and lists the groups. Picking a
 * group rebinds the grid; adding and renaming pass through frmG to rights::addGroup and
 * renameGroup, deleting asks for confirmation, and after each change the list is rebuilt and a
 * group reselected. Leaving brings the main window back and hides this one.
 */
#include "console/users/ui/frmdrept.h"
#include "common/messagedialog.h"
#include "common/names.h"
#include "common/servermanager.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/frmserver.h"
#include "console/users/rights.h"
#include "console/users/ui/rightsgrid.h"
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>

namespace {

const QString TitleGroups = QStringLiteral("Stergere Grupe");

// Converts each field separately, so the layout can be written with its twips coordinates.
QRect twips(int left, int top, int width, int height) {
    return QRect(conv::twipsToPixels(left), conv::twipsToPixels(top), conv::twipsToPixels(width),
                 conv::twipsToPixels(height));
}

} // namespace

FrmDrept& FrmDrept::instance(frmServer& main) {
    // Reuses the window already parented to the main window, so repeated opening keeps one window
    // and its loaded_ state; otherwise a new one is created, owned by the main window.
    if (auto* existing = main.findChild<FrmDrept*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new FrmDrept(main, &main);
}

FrmDrept::FrmDrept(frmServer& main, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), main_(main) {
    setObjectName(QStringLiteral("FrmDrept"));
    setWindowTitle(QStringLiteral("Adauga Grupa"));
    setFixedSize(conv::twipsToPixels(8865), conv::twipsToPixels(8145));
    setFont(QFont(QStringLiteral("Arial"), 8));
    conv::styleWindow(this); // black and green, buttons and grid included

    auto label = [this](int index, const QString& text, QWidget* parent, QRect where) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(QStringLiteral("lblLabels_%1").arg(index));
        l->setGeometry(where);
        conv::styleField(l);
        l->setAutoFillBackground(true);
        // The label is kept under its index, which is also the suffix of its object name.
        lblLabels[index] = l;
    };
    auto button = [](const QString& name, const QString& text, QWidget* parent, QRect where) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(name);
        b->setGeometry(where);
        return b;
    };
    const QIcon accept = conv::acceptPicture();
    const QIcon leave = conv::cancelPicture();

    label(3, QStringLiteral("Grupa User :"), this, twips(300, 450, 1110, 240));
    cmb = new QComboBox(this);
    cmb->setObjectName(QStringLiteral("cmb"));
    cmb->setGeometry(twips(1500, 383, 2220, 375));
    conv::styleField(cmb);
    cmd[0] = button(QStringLiteral("cmd_0"), QStringLiteral("Adauga Grupa"), this,
                    twips(3930, 383, 1530, 375));
    cmd[1] = button(QStringLiteral("cmd_1"), QStringLiteral("Sterge Grupa"), this,
                    twips(5520, 383, 1530, 375));
    cmd[2] = button(QStringLiteral("cmd_2"), QStringLiteral("Modifica Grupa"), this,
                    twips(7110, 383, 1530, 375));

    Grid = new rights::RightsGrid(this);
    Grid->setGeometry(twips(60, 930, 8685, 6375));

    frmG = new QGroupBox(QStringLiteral("Grupe Utilizatori"), this);
    frmG->setObjectName(QStringLiteral("frmG"));
    frmG->setGeometry(twips(2625, 3030, 3615, 1455));
    frmG->setAutoFillBackground(true);
    label(0, QStringLiteral("Nume :"), frmG, twips(150, 345, 630, 240));
    txtG = new QLineEdit(frmG);
    txtG->setObjectName(QStringLiteral("txtG"));
    txtG->setGeometry(twips(930, 270, 2295, 420));
    txtG->setMaxLength(30);
    conv::styleField(txtG);
    cmdG[0] = button(QStringLiteral("cmdG_0"), QStringLiteral("Adauga"), frmG,
                     twips(330, 885, 1290, 375));
    cmdG[1] = button(QStringLiteral("cmdG_1"), QStringLiteral("Iesire"), frmG,
                     twips(2025, 885, 1290, 375));
    cmdG[0]->setIcon(accept);
    cmdG[1]->setIcon(leave);
    // Starts hidden; setNaming shows it above the grid when a name is asked for.
    frmG->hide();

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line_1"));
    line->setFrameShape(QFrame::HLine);
    line->setGeometry(twips(60, 7380, 8685, 30));

    cmdJos = button(QStringLiteral("cmdJos"), QStringLiteral(" Iesire"), this,
                    twips(7230, 7530, 1290, 375));
    cmdJos->setIcon(leave);

    conv::moveByBackground(this, {frmG}); // no platform frame to drag it by

    // Captions name their controls for screen readers; the grid is named by what it lists.
    lblLabels[3]->setBuddy(cmb);
    lblLabels[0]->setBuddy(txtG);
    Grid->view->setAccessibleName(QStringLiteral("Drepturi"));
    conv::oneTabStop(Grid->view);
    // The lambda gives frmG's exit button while the naming frame shows, and cmdJos otherwise.
    conv::keyboardButtons(this, [this] { return frmG->isVisible() ? cmdG[1] : cmdJos; });

    conv::highlightOnFocus(txtG, nullptr, 999);
    conv::highlightOnFocus(cmb, nullptr, 999);
    conv::filterKeys(txtG, conv::GroupNameKeys);

    setTabOrder(cmb, cmd[0]);
    setTabOrder(cmd[0], cmd[1]);
    setTabOrder(cmd[1], cmd[2]);
    setTabOrder(cmd[2], Grid->view);
    setTabOrder(Grid->view, cmdJos);

    // cmb_Click runs on every index change; fillGroups and selectGroup block this signal while
    // they rebuild, and selectGroup then calls cmb_Click once itself.
    connect(cmb, &QComboBox::currentIndexChanged, this, &FrmDrept::cmb_Click);
    for (int i = 0; i < int(cmd.size()); ++i)
        connect(cmd[i], &QPushButton::clicked, this, [this, i] { cmd_Click(i); });
    for (int i = 0; i < int(cmdG.size()); ++i)
        connect(cmdG[i], &QPushButton::clicked, this, [this, i] { cmdG_Click(i); });
    connect(cmdJos, &QPushButton::clicked, this, &FrmDrept::cmdJos_Click);
    connect(Grid, &rights::RightsGrid::writeFailed, this, [this](const QString& reason) {
        report(QStringLiteral("Dreptul nu a fost salvat:\r\n") + reason, msg::Error,
               QStringLiteral("Eroare"));
    });
}

void FrmDrept::Form_Load() {
    // Centring happens only on the first load after creation or after unload, which resets
    // loaded_.
    if (!loaded_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
        }
        loaded_ = true;
    }
    setNaming(false);
    try {
        // The connection string is the administration prefix followed by the server name; a
        // failure is reported and loading goes on, so the groups are still listed.
        Grid->setConnectionString(names::AdminConnectionString + main_.context().serverName);
    } catch (const std::exception& e) {
        reportFailure(e);
    }
    fillGroups();
    // A null name selects the first group.
    selectGroup(QString());
}

bool FrmDrept::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        conv::applyRoundedOutline(this);
    return QWidget::event(e);
}

void FrmDrept::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    conv::paintOutlineEdge(this);
}

void FrmDrept::closeEvent(QCloseEvent* e) {
    // Leaving through the close box must not leave the console without a visible window.
    e->ignore();
    if (cmdJos->isEnabled())
        cmdJos_Click();
}

void FrmDrept::report(const QString& text, int icon, const QString& title) {
    main_.context().dialog.show(text, icon, msg::Ok, title);
}

void FrmDrept::reportFailure(const std::exception& e) {
    // Server errors show their number above the description; any other exception shows its what()
    // text.
    if (const auto* server = dynamic_cast<const srv::ServerError*>(&e))
        report(QString::number(server->number()) + QStringLiteral("\r\n") + server->description(),
               msg::Error, QStringLiteral("Eroare"));
    else
        report(QString::fromUtf8(e.what()), msg::Error, QStringLiteral("Eroare"));
}

void FrmDrept::fillGroups() {
    // Rebuilding the list would otherwise fire currentIndexChanged and rebind the grid for the
    // intermediate indexes.
    const QSignalBlocker block(cmb);
    cmb->clear();
    try {
        cmb->addItems(rights::groups());
    } catch (const std::exception& e) {
        reportFailure(e);
    }
}

// Selects a group by name (the first group when it is not listed) and shows its rights.
void FrmDrept::selectGroup(const QString& group) {
    // MatchFixedString compares without letter case, like isProtected: e.g. "administrator" finds
    // "Administrator".
    int index = group.isNull() ? 0 : cmb->findText(group, Qt::MatchFixedString);
    if (index < 0)
        index = 0;
    {
        const QSignalBlocker block(cmb);
        // An empty list gets index -1, which makes cmb_Click return without binding the grid.
        cmb->setCurrentIndex(cmb->count() > 0 ? index : -1);
    }
    cmb_Click();
}

void FrmDrept::cmb_Click() {
    if (cmb->currentIndex() < 0)
        return;
    try {
        Grid->bindGroup(cmb->currentText());
    } catch (const std::exception& e) {
        reportFailure(e);
    }
}

void FrmDrept::setNaming(bool naming) {
    // The naming frame and the controls below are exclusive: while the frame shows, they are
    // disabled.
    frmG->setVisible(naming);
    if (naming)
        frmG->raise();
    for (QWidget* w :
         {static_cast<QWidget*>(cmb), static_cast<QWidget*>(cmd[0]), static_cast<QWidget*>(cmd[1]),
          static_cast<QWidget*>(Grid), static_cast<QWidget*>(cmdJos)})
        w->setEnabled(!naming);
}

void FrmDrept::cmd_Click(int index) {
    if (index == 1) {
        const QString group = cmb->currentText();
        if (rights::isProtected(group)) {
            report(QStringLiteral("Acesta grupa nu se poate sterge!"), msg::Warning, TitleGroups);
            cmd[0]->setFocus();
            return;
        }
        // Only an explicit Yes deletes; any other answer leaves the group and the list as they
        // are.
        if (main_.context().dialog.show(
                QStringLiteral("ATENTIE ! Toti utilizatori din aceasta grupa vor fi stersi!"),
                msg::Warning, msg::YesNo, TitleGroups) != msg::Yes)
            return;
        try {
            rights::deleteGroup(group);
        } catch (const std::exception& e) {
            reportFailure(e);
        }
        // The list is rebuilt even after a failed delete, and the first group is selected.
        fillGroups();
        selectGroup(QString());
        return;
    }
    setNaming(true);
    if (index == 0) {
        txtG->clear();
        // The tag records the mode for cmdG_Click: "A" adds a group, "M" renames the group
        // selected in cmb.
        txtG->setProperty("tag", QStringLiteral("A"));
    } else {
        txtG->setText(cmb->currentText());
        txtG->setProperty("tag", QStringLiteral("M"));
    }
    txtG->setFocus();
}

void FrmDrept::cmdG_Click(int index) {
    if (index == 0) {
        const bool adding = txtG->property("tag").toString() == QLatin1String("A");
        // Read before any change, since relisting replaces the combo's items.
        const QString selected = cmb->currentText();
        try {
            if (adding) {
                rights::addGroup(txtG->text());
            } else if (!rights::isProtected(selected)) {
                rights::renameGroup(txtG->text(), selected);
            } else {
                report(QStringLiteral("Acesta grupa nu se poate modifica!"), msg::Warning,
                       TitleGroups);
                // The field is reset to the template's name, and the list is then rebuilt and that
                // group selected.
                txtG->setText(rights::AdministratorGroup);
            }
        } catch (const std::exception&) {
            // The transaction has been rolled back: nothing of the group remains.
            report(QStringLiteral("Acesta Grupa Exista Deja!"), msg::Error,
                   QStringLiteral("Grupa Existenta"));
            txtG->setFocus();
            return;
        }
        // Reselects by the typed name, so the added or renamed group becomes current: e.g.
        // renaming X to Y leaves Y selected.
        fillGroups();
        selectGroup(txtG->text());
    }
    // Also reached from cmdG[1], which closes the frame without writing anything.
    setNaming(false);
    cmb->setFocus();
}

void FrmDrept::cmdJos_Click() {
    if (main_.isVisible())
        main_.cmdAddUser->setFocus();
    // ShowWorking brings the main window back on its working frame before this window hides.
    main_.ShowWorking();
    unload();
}

void FrmDrept::unload() {
    // Hidden, not deleted: instance() finds this object again and the next Form_Load sets it up
    // afresh, centring it because loaded_ is false.
    setNaming(false);
    Grid->ungroup();
    hide();
    loaded_ = false;
}
