/*
 * Builds and runs the frameless user and password editor. The constructor lays out captions,
 * framed edit boxes, a group list and the Accepta and Renunta buttons from twip coordinates.
 * Initial() refills the group list and, when strUser is set, the user's details. Accepta checks
 * that the two passwords match, asks for confirmation and saves through usereditor, while Renunta
 * and the close box empty the fields and hand control back to the main window. The loaded_ flag
 * ties centring on the first show to unload(), which clears the flag so the next show centres the
 * window again.
 */
#include "console/users/ui/frmuser1.h"
#include "common/messagedialog.h"
#include "common/servermanager.h"
#include "common/ui/passwordecho.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/frmserver.h"
#include "console/users/usereditor.h"
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

const QString TitleChanges = QStringLiteral("Modificari Utilizatori");

// Each of the four values is converted to pixels on its own, so the right edge is the converted
// left plus the converted width, not a conversion of their sum.
QRect twips(int left, int top, int width, int height) {
    return QRect(conv::twipsToPixels(left), conv::twipsToPixels(top), conv::twipsToPixels(width),
                 conv::twipsToPixels(height));
}

} // namespace

// The search covers only direct children of the main window, so this window must stay parented to
// it to be found again; Qt deletes it together with the main window.
frmUser1& frmUser1::instance(frmServer& main) {
    if (auto* existing = main.findChild<frmUser1*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new frmUser1(main, &main);
}

frmUser1::frmUser1(frmServer& main, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), main_(main) {
    setObjectName(QStringLiteral("frmUser1"));
    setWindowTitle(QStringLiteral("Seteaza Parola"));
    setFixedSize(conv::twipsToPixels(9030), conv::twipsToPixels(4050));
    setFont(QFont(QStringLiteral("Arial"), 8));
    conv::styleWindow(this); // black and green, buttons included

    auto label = [this](const QString& name, const QString& text, int left, int top) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->move(conv::twipsToPixels(left), conv::twipsToPixels(top));
        conv::styleField(l);
        l->adjustSize();
        return l;
    };
    // A frame shape sits just outside the box it frames, its green line showing where the
    // black box is.
    auto shape = [this](int index, QRect box) {
        auto* s = new QFrame(this);
        s->setObjectName(QStringLiteral("Shape2_%1").arg(index));
        // The frame grows by 4 pixels left and right and 3 pixels above and below, so a 100×17 box
        // gets a 108×23 frame.
        s->setGeometry(box.adjusted(-4, -3, 4, 3));
        s->setFrameShape(QFrame::Box);
        s->setLineWidth(1);
        conv::styleField(s);
        // Between box() and the direct call for the group list, the constructor fills all seven
        // slots (0 to 6).
        Shape2[index] = s;
    };
    auto box = [this, &shape](const QString& name, QRect where, int shapeIndex) {
        // The frame is created before its line edit, so the edit, as the later sibling, is drawn
        // above the frame and only the green border shows around it.
        shape(shapeIndex, where);
        auto* b = new QLineEdit(this);
        b->setObjectName(name);
        b->setGeometry(where);
        // The 20-character limit applies to every box made here, passwords and CNP included.
        b->setMaxLength(20);
        b->setFrame(false);
        conv::styleField(b);
        return b;
    };

    lblLabels[0] = label(QStringLiteral("lblLabels_0"), QStringLiteral("Utilizator :"), 480, 480);
    txtUSER = box(QStringLiteral("txtUSER"), twips(2070, 480, 2160, 255), 2);
    zDEpozit = label(QStringLiteral("zDEpozit"), QStringLiteral("Grupa:"), 4800, 495);
    shape(3, twips(6360, 525, 2175, 315));
    cmbDepozit = new QComboBox(this);
    cmbDepozit->setObjectName(QStringLiteral("cmbDepozit"));
    cmbDepozit->setGeometry(twips(6360, 525, 2175, 315));
    conv::styleField(cmbDepozit);
    lblLabels[4] = label(QStringLiteral("lblLabels_4"), QStringLiteral("Nume :"), 480, 1200);
    txtNume = box(QStringLiteral("txtNume_3"), twips(2070, 1200, 2175, 255), 5);
    lblLabels[3] = label(QStringLiteral("lblLabels_3"), QStringLiteral("Prenume :"), 4800, 1200);
    txtPrenume = box(QStringLiteral("txtPrenume_2"), twips(6375, 1200, 2175, 255), 4);
    lblLabels[1] = label(QStringLiteral("lblLabels_1"), QStringLiteral("Parola Noua :"), 480, 1920);
    txtPASS[0] = box(QStringLiteral("txtPASS_0"), twips(2070, 1920, 2175, 255), 0);
    lblLabels[2] =
        label(QStringLiteral("lblLabels_2"), QStringLiteral("Verifica Parola :"), 4800, 1920);
    txtPASS[1] = box(QStringLiteral("txtPASS_1"), twips(6360, 1920, 2175, 255), 1);
    lblLabels[5] = label(QStringLiteral("lblLabels_5"), QStringLiteral("CNP :"), 480, 2595);
    txtCnp = box(QStringLiteral("txtCnp_0"), twips(2040, 2595, 2175, 255), 6);
    for (QLineEdit* pass : txtPASS)
        ui::echoStars(pass);
    // Each caption names its box for screen readers.
    lblLabels[0]->setBuddy(txtUSER);
    zDEpozit->setBuddy(cmbDepozit);
    lblLabels[4]->setBuddy(txtNume);
    lblLabels[3]->setBuddy(txtPrenume);
    lblLabels[1]->setBuddy(txtPASS[0]);
    lblLabels[2]->setBuddy(txtPASS[1]);
    lblLabels[5]->setBuddy(txtCnp);
    // A lambda is passed because cmdCancelPass is still null here and is only created further
    // down.
    conv::keyboardButtons(this, [this] { return cmdCancelPass; });

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line_1"));
    line->setFrameShape(QFrame::HLine);
    // width() is already the fixed width set above, so the line spans the whole window.
    line->setGeometry(0, conv::twipsToPixels(3240), width(), 2);

    cmdAcceptaPass = new QPushButton(conv::acceptPicture(), QStringLiteral("Accepta"), this);
    cmdAcceptaPass->setObjectName(QStringLiteral("cmdAcceptaPass"));
    cmdAcceptaPass->setGeometry(twips(5940, 3450, 1290, 375));
    cmdCancelPass = new QPushButton(conv::cancelPicture(), QStringLiteral("Renunta"), this);
    cmdCancelPass->setObjectName(QStringLiteral("cmdCancelPass"));
    cmdCancelPass->setGeometry(twips(7440, 3450, 1290, 375));

    QWidget* order[] = {txtUSER,    cmbDepozit, txtNume,        txtPrenume,   txtPASS[0],
                        txtPASS[1], txtCnp,     cmdAcceptaPass, cmdCancelPass};
    // Each widget is chained to the next, so nine widgets give eight calls.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    conv::highlightOnFocus(txtUSER, Shape2[2], 9999);
    conv::highlightOnFocus(txtPASS[0], Shape2[0], 9999);
    conv::highlightOnFocus(txtPASS[1], Shape2[1], 9999);
    conv::highlightOnFocus(cmbDepozit, Shape2[3], 0);

    conv::moveByBackground(this); // no platform frame to drag it by

    connect(cmdAcceptaPass, &QPushButton::clicked, this, &frmUser1::cmdAcceptaPass_Click);
    connect(cmdCancelPass, &QPushButton::clicked, this, &frmUser1::cmdCancelPass_Click);
}

bool frmUser1::event(QEvent* e) {
    // Centring happens only on the first show after construction or unload(), so later shows keep
    // the user's position. On a 1920×1080 screen a 600×270 window moves to (660, 405). With no
    // primary screen the position is left alone, but the flag is still set.
    if (e->type() == QEvent::Show && !loaded_) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
        }
        loaded_ = true;
    } else if (e->type() == QEvent::WindowActivate) {
        // The outline is applied again on every activation, not only once.
        conv::applyRoundedOutline(this);
    }
    return QWidget::event(e);
}

void frmUser1::paintEvent(QPaintEvent* e) {
    // The base paint runs first so the green edge is drawn over it.
    QWidget::paintEvent(e);
    conv::paintOutlineEdge(this);
}

void frmUser1::closeEvent(QCloseEvent* e) {
    // Leaving through the close box must not leave the console without a visible window.
    e->ignore();
    cmdCancelPass_Click();
}

void frmUser1::reportFailure(const std::exception& e) {
    QString text;
    // A server error shows its number and description on two lines; any other exception shows its
    // what() text, read as UTF-8.
    if (const auto* server = dynamic_cast<const srv::ServerError*>(&e))
        text = QString::number(server->number()) + QStringLiteral("\r\n") + server->description();
    else
        text = QString::fromUtf8(e.what());
    main_.context().dialog.show(text, msg::Error, msg::Ok, QStringLiteral("Eroare"));
}

void frmUser1::Initial() {
    txtUSER->clear();
    txtUSER->setProperty("tag", QString());
    cmbDepozit->clear();
    std::optional<usereditor::Details> details;
    // If groups() throws, the list stays empty and no details are read; if details() throws, the
    // groups stay loaded and the boxes are left blank.
    try {
        cmbDepozit->addItems(usereditor::groups());
        if (!strUser.isEmpty())
            details = usereditor::details(IdSoc, strUser);
    } catch (const std::exception& e) {
        reportFailure(e);
    }
    // A user being changed starts on the group it belongs to, so that saving a new password
    // does not move it into another group.
    const int group = details ? cmbDepozit->findText(details->group, Qt::MatchFixedString) : -1;
    // MatchFixedString compares without case, so a user in "vanzari" with groups ["Admin",
    // "Vanzari"] selects index 1. An unknown group falls back to the first item, and an empty list
    // gives -1.
    cmbDepozit->setCurrentIndex(group >= 0 ? group : (cmbDepozit->count() > 0 ? 0 : -1));
    txtNume->setText(details ? details->surname : QString());
    txtPrenume->setText(details ? details->firstName : QString());
    txtCnp->setText(details ? details->code : QString());
    txtUSER->setText(strUser);
    txtPASS[0]->clear();
    txtPASS[1]->clear();
}

void frmUser1::cmdAcceptaPass_Click() {
    msg::MessageDialog& dialog = main_.context().dialog;
    // On a mismatch, focus goes to the second box so that only the confirmation has to be typed
    // again.
    if (!usereditor::passwordsMatch(txtPASS[0]->text(), txtPASS[1]->text())) {
        dialog.show(QStringLiteral("Nu se verifica parola !!"), msg::Information, msg::Ok,
                    QStringLiteral("Parola Gresita"));
        txtPASS[1]->setFocus();
        return;
    }
    // Any answer other than Yes leaves everything unsaved.
    if (dialog.show(QStringLiteral("Sunteti sigur ca vreti sa faceti modificarile ?"),
                    msg::Information, msg::YesNo, TitleChanges) != msg::Yes) {
        cmdCancelPass->setFocus();
        return;
    }
    // The mode comes from the two flags set by the caller before the window was shown.
    const usereditor::Mode mode = usereditor::modeOf(Administrator, Adauga);
    // The values go in the order usereditor::Fields takes them: user, password, group, surname,
    // first name, code.
    const usereditor::Fields fields{txtUSER->text(), txtPASS[0]->text(), cmbDepozit->currentText(),
                                    txtNume->text(), txtPrenume->text(), txtCnp->text()};
    try {
        // Only a change that is not a duplicate updates strUser, so it follows a renamed user.
        const auto result = usereditor::save(mode, fields, IdSoc, IdSocietate);
        if (result == usereditor::SaveResult::Duplicate)
            dialog.show(QStringLiteral("Utilizatorul exista deja !"), msg::Information, msg::Ok,
                        TitleChanges);
        else if (mode == usereditor::Mode::Change)
            strUser = fields.user;
    } catch (const std::exception& e) {
        // Nothing was written: the window stays open for another try or "Renunta".
        reportFailure(e);
        return;
    }
    // Closing empties the window as a fresh load would, so it needs no Initial() first.
    main_.ShowWorking();
    unload();
}

void frmUser1::cmdCancelPass_Click() {
    // Only the user and password boxes are cleared here; unload() below empties the others and the
    // group list.
    txtUSER->clear();
    txtPASS[0]->clear();
    txtPASS[1]->clear();
    // Focus is moved back only when the main window is visible.
    if (main_.isVisible())
        main_.cmdAddUser->setFocus();
    main_.ShowSignedOut();
    unload();
}

// Hiding comes first, then every box and the group list are emptied. Clearing loaded_ makes the
// next Show event centre the window again, and Initial() must refill the groups before use.
void frmUser1::unload() {
    hide();
    for (QLineEdit* b : {txtUSER, txtNume, txtPrenume, txtPASS[0], txtPASS[1], txtCnp})
        b->clear();
    cmbDepozit->clear();
    loaded_ = false;
}
