/*
 * The console's main window: one frameless window holding three panels, the sign-in frame, the
 * new-company group and the working frame, with only sign-in showing at first. Form_Load takes the
 * single-instance lock, opens the administration connection, sets the button pictures and centres
 * the window. The sign-in button checks the typed pair against the stored administrator row, and
 * on a match ShowWorking fills the lists through the populeaza_ and puneUsar_ callbacks. The
 * layout is designed in twips, and closing the window ends the application.
 */
#include "console/shell/ui/frmserver.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"
#include "common/ui/passwordecho.h"
#include "console/shell/adminconnection.h"
#include "console/shell/instanceflag.h"
#include "console/shell/signin.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/listgrid.h"
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableWidget>

namespace {

// Window size by design, in twips.
constexpr int WindowWidth = 11500;
constexpr int WindowHeight = 7650;

// Converts each of the four values separately at the default 96 dots an inch, whatever the screen
// reports.
void place(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(conv::twipsToPixels(left), conv::twipsToPixels(top), conv::twipsToPixels(width),
                   conv::twipsToPixels(height));
}

// Every control gets an object name, so findChild can locate it by that name.
template <typename T> T* make(QWidget* parent, const QString& name) {
    auto* w = new T(parent);
    w->setObjectName(name);
    return w;
}

// A place in twips: left, top, width, height.
struct Twips {
    int left, top, width, height;
};

QLabel* label(QWidget* parent, const QString& name, const QString& caption) {
    auto* l = make<QLabel>(parent, name);
    l->setText(caption);
    return l;
}
QLabel* label(QWidget* parent, const QString& name, const QString& caption, Twips at) {
    QLabel* l = label(parent, name, caption);
    place(l, at.left, at.top, at.width, at.height);
    return l;
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, Twips at) {
    auto* b = make<QPushButton>(parent, name);
    b->setText(caption);
    place(b, at.left, at.top, at.width, at.height);
    return b;
}

// One row of a frame: a caption on the left, and a control framed by its focus shape, which
// is drawn slightly larger than the control and behind it.
void placeRow(QLabel* caption, int captionLeft, int captionWidth, QFrame* frameShape,
              QWidget* control, int left, int top, int width) {
    // The caption sits 90 twips down, and the shape reaches 60 twips past the control on each side
    // and 45 above and below it: a control at left 1590 and width 2640 gets a shape at 1530, width
    // 2760, height 420 around its 330.
    place(caption, captionLeft, top + 90, captionWidth, 270);
    place(frameShape, left - 60, top, width + 120, 420);
    place(control, left, top + 45, width, 330);
}

QLineEdit* field(QWidget* parent, const QString& name, int maxLength) {
    auto* e = make<QLineEdit>(parent, name);
    e->setMaxLength(maxLength);
    // The field has no native frame; the focus shape behind it serves as its border.
    e->setFrame(false);
    conv::styleField(e);
    return e;
}

// A focus frame drawn around a field: a shape slightly larger than the field, behind it.
QFrame* shape(QWidget* parent, int index) {
    // The index only numbers the object name, from Shape2_0 to Shape2_4.
    auto* s = make<QFrame>(parent, QStringLiteral("Shape2_%1").arg(index));
    s->setFrameShape(QFrame::Box);
    s->setLineWidth(1);
    conv::styleField(s);
    return s;
}

conv::ListGrid* grid(QWidget* parent, const QString& name) {
    return make<conv::ListGrid>(parent, name);
}

QString defaultLockPath() {
    // This path is used when the context gives none; the file name is fixed, so every copy that
    // uses the default competes for the same file.
    return platform::userLockFolder() + QStringLiteral("/zaverud.lock");
}

} // namespace

// Later siblings are drawn above earlier ones, so building the working frame first puts the
// sign-in frame and the new-company group over it.
frmServer::frmServer(AppContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmServer"));
    setWindowTitle(QStringLiteral("Zaverud Virel"));
    // The rounded outline replaces the platform's frame; the window has its own exit button.
    setWindowFlag(Qt::FramelessWindowHint);
    // The layout is drawn for Arial; fontconfig gives its metric twin where it is missing.
    setFont(QFont(QStringLiteral("Arial"), 8));
    // 11500 / 15 = 766.67, which rounds to 767 pixels wide, and 7650 / 15 = 510 pixels high.
    setFixedSize(conv::twipsToPixels(WindowWidth), conv::twipsToPixels(WindowHeight));
    conv::styleWindow(this);

    buildWorking();
    buildNewCompany();
    buildSignIn();
    // This is called after the frames exist, so a press on a frame's bare background drags the
    // window too.
    conv::moveByBackground(this, {frmControl, frmUser, fraSocietate});

    // Each caption names its field for screen readers; the grids are named by what they list.
    lblLabels[0]->setBuddy(txtUSER);
    lblLabels[1]->setBuddy(txtPASS);
    lblLabels[2]->setBuddy(txtNumeSocietate);
    lblLabels[3]->setBuddy(txtExercitiu);
    lblLabels[4]->setBuddy(cmbModCalcul);
    GridSocietati->setAccessibleName(QStringLiteral("Lista Societati"));
    conv::oneTabStop(GridSocietati);
    conv::oneTabStop(lstUser);
    // Escape leaves the new-company panel, or the sign-in as "Renunta" does.
    conv::keyboardButtons(this, [this]() -> QPushButton* {
        if (fraSocietate->isVisible())
            return cmdCancelSocNou;
        if (frmUser->isVisible())
            return cmdCancelPass;
        return nullptr;
    });
    lstUser->setAccessibleName(QStringLiteral("Utilizatori"));

    conv::filterKeys(txtNumeSocietate, conv::CompanyNameKeys);
    // 9999 is above every field's length limit, so focusing a field selects its whole text.
    conv::highlightOnFocus(txtUSER, Shape2[2], 9999);
    conv::highlightOnFocus(txtPASS, Shape2[1], 9999);
    conv::highlightOnFocus(txtNumeSocietate, Shape2[3], 9999);
    conv::highlightOnFocus(txtExercitiu, Shape2[0], 9999);
    conv::highlightOnFocus(cmbModCalcul, Shape2[4], 9999);

    connect(cmdAcceptaPass, &QPushButton::clicked, this, &frmServer::cmdAcceptaPass_Click);
    connect(cmdCancelPass, &QPushButton::clicked, this, &frmServer::cmdCancelPass_Click);
    connect(cmdUnload, &QPushButton::clicked, this, &frmServer::cmdUnload_Click);
    // Enter in the password box signs in.
    connect(txtPASS, &QLineEdit::returnPressed, this, &frmServer::cmdAcceptaPass_Click);

    // Signed out by design.
    frmControl->hide();
    fraSocietate->hide();
    frmUser->show();
}

frmServer::~frmServer() = default;

// The sign-in frame sits near the window's centre, with its two rows 600 twips apart and the
// buttons below them.
void frmServer::buildSignIn() {
    frmUser = make<QFrame>(this, QStringLiteral("frmUser"));
    frmUser->setFrameShape(QFrame::Box);
    place(frmUser, 3450, 2575, 4600, 2500);

    lblLabels[0] = label(frmUser, QStringLiteral("lblLabels_0"), QStringLiteral("Utilizator :"));
    Shape2[2] = shape(frmUser, 2);
    txtUSER = field(frmUser, QStringLiteral("txtUSER"), 20);
    placeRow(lblLabels[0], 240, 1200, Shape2[2], txtUSER, 1590, 300, 2640);

    lblLabels[1] = label(frmUser, QStringLiteral("lblLabels_1"), QStringLiteral("Parola :"));
    Shape2[1] = shape(frmUser, 1);
    txtPASS = field(frmUser, QStringLiteral("txtPASS"), 20);
    ui::echoStars(txtPASS);
    placeRow(lblLabels[1], 240, 1200, Shape2[1], txtPASS, 1590, 900, 2640);

    cmdAcceptaPass = button(frmUser, QStringLiteral("cmdAcceptaPass"), QStringLiteral("&Accepta"),
                            {900, 1700, 1350, 480});
    cmdCancelPass = button(frmUser, QStringLiteral("cmdCancelPass"), QStringLiteral("&Renunta"),
                           {2400, 1700, 1350, 480});
}

void frmServer::buildNewCompany() {
    // Being a group box, its title is drawn by the platform, while styleField paints the box
    // black.
    fraSocietate = make<QGroupBox>(this, QStringLiteral("fraSocietate"));
    fraSocietate->setTitle(QStringLiteral("Societate Noua"));
    conv::styleField(fraSocietate);
    // Over the company heading and grid, covering them whole: the working frame is disabled
    // while a new company is typed, and a half-covered grid would show cut-off rows.
    place(fraSocietate, 240, 240, 4800, 2820);
    {
        // The platform's group frame is dark grey, lost on black: a green edge below the title.
        auto* edge = new QFrame(fraSocietate);
        edge->setFrameShape(QFrame::Box);
        conv::styleField(edge);
        edge->setAutoFillBackground(false);
        // Starting two pixels below the font height keeps the green box under the title text.
        const int titleHeight = fraSocietate->fontMetrics().height() + 2;
        edge->setGeometry(0, titleHeight, fraSocietate->width(),
                          fraSocietate->height() - titleHeight);
    }

    lblLabels[2] =
        label(fraSocietate, QStringLiteral("lblLabels_2"), QStringLiteral("Nume Societate:"));
    Shape2[3] = shape(fraSocietate, 3);
    txtNumeSocietate = field(fraSocietate, QStringLiteral("txtNumeSocietate"), 20);
    placeRow(lblLabels[2], 200, 1500, Shape2[3], txtNumeSocietate, 1800, 560, 2640);

    lblLabels[3] =
        label(fraSocietate, QStringLiteral("lblLabels_3"), QStringLiteral("Exercitiul:"));
    Shape2[0] = shape(fraSocietate, 0);
    txtExercitiu = field(fraSocietate, QStringLiteral("txtExercitiu"), 4);
    txtExercitiu->setAlignment(Qt::AlignRight);
    placeRow(lblLabels[3], 200, 1500, Shape2[0], txtExercitiu, 1800, 1100, 900);

    lblLabels[4] = label(fraSocietate, QStringLiteral("lblLabels_4"), QStringLiteral("Mod Calcul"));
    Shape2[4] = shape(fraSocietate, 4);
    cmbModCalcul = make<QComboBox>(fraSocietate, QStringLiteral("cmbModCalcul"));
    conv::styleField(cmbModCalcul);
    placeRow(lblLabels[4], 200, 1500, Shape2[4], cmbModCalcul, 1800, 1640, 1680);

    cmdAcSocNou = button(fraSocietate, QStringLiteral("cmdAcSocNou"), QStringLiteral("&Accepta"),
                         {800, 2200, 1500, 480});
    cmdCancelSocNou = button(fraSocietate, QStringLiteral("cmdCancelSocNou"),
                             QStringLiteral("&Renunta"), {2500, 2200, 1500, 480});
}

void frmServer::buildWorking() {
    frmControl = make<QFrame>(this, QStringLiteral("frmControl"));
    // This frame fills the whole window, so hiding it leaves only the sign-in and new-company
    // panels visible.
    place(frmControl, 0, 0, WindowWidth, WindowHeight);

    lblTitlu[0] = label(frmControl, QStringLiteral("lblTitlu_0"),
                        QStringLiteral("&LISTA SOCIETATI"), {240, 240, 4500, 270});
    GridSocietati = grid(frmControl, QStringLiteral("GridSocietati"));
    place(GridSocietati, 240, 600, 4800, 2400);
    lblTitlu[0]->setBuddy(GridSocietati);

    lblSoc = label(frmControl, QStringLiteral("lblSoc"), QStringLiteral("&LISTA SOCIETATI"),
                   {5730, 240, 5500, 270});
    lblSoc->setTextFormat(Qt::PlainText);
    // As for the heading, the "&" of the caption marks its access key instead of showing.
    lblSoc->setBuddy(GridSocietati);
    {
        QPalette palette = lblSoc->palette();
        // Red sets lblSoc apart from the green headings, though it starts with the same caption as
        // lblTitlu[0].
        palette.setColor(QPalette::WindowText, Qt::red);
        lblSoc->setPalette(palette);
    }
    cmdNou = button(frmControl, QStringLiteral("cmdNou"), QStringLiteral(" Societate &Noua"),
                    {5730, 900, 2300, 405});
    cmdSterge = button(frmControl, QStringLiteral("cmdSterge"),
                       QStringLiteral(" &Sterge Societate"), {5730, 1500, 2300, 405});

    lblTitlu[1] = label(frmControl, QStringLiteral("lblTitlu_1"),
                        QStringLiteral("Mentenanta Societate"), {240, 3300, 4500, 270});
    cmdSalveaza = button(frmControl, QStringLiteral("cmdSalveaza"),
                         QStringLiteral("Salveaza Societate"), {240, 3700, 2250, 405});
    cmdCancelSalvare = button(frmControl, QStringLiteral("cmdCancelSalvare"),
                              QStringLiteral("Restaureaza Societate"), {2640, 3700, 2250, 405});
    // The index chooses the procedure (0 rebuilds the indexes, 1 updates the statistics, 2
    // shows the table sizes); on screen they stand as statistics, sizes, indexes.
    const std::array<QString, 3> maintenance{QStringLiteral("Reindexare Baza"),
                                             QStringLiteral("Actualizare Statistici"),
                                             QStringLiteral("Statistica Baza")};
    const std::array<Twips, 3> maintenancePlaces{
        {{240, 4900, 2250, 405}, {240, 4300, 2250, 405}, {2640, 4300, 2250, 405}}};
    for (int i = 0; i < 3; ++i) {
        cmdR[i] = button(frmControl, QStringLiteral("cmdR_%1").arg(i), maintenance[i],
                         maintenancePlaces[i]);
        // The index is stored as a dynamic property, readable through property("index") on the
        // button.
        cmdR[i]->setProperty("index", i);
    }

    // Spare item of the heading array.
    lblTitlu[2] = label(frmControl, QStringLiteral("lblTitlu_2"), QString());
    lblTitlu[2]->hide();

    lblTitlu[3] = label(frmControl, QStringLiteral("lblTitlu_3"), QStringLiteral("Utilizatori"),
                        {8025, 3300, 810, 270});
    lblTitlu[4] = label(frmControl, QStringLiteral("lblTitlu_4"),
                        QStringLiteral("Nume Utilizator - Modul"), {7515, 4110, 2580, 270});
    // The loop also reaches the hidden spare heading, so all five get bold Arial at QFont's
    // default size, not the window's 8 points.
    for (QLabel* heading : lblTitlu) {
        QFont font(QStringLiteral("Arial"));
        font.setBold(true);
        heading->setFont(font);
    }
    lstUser = grid(frmControl, QStringLiteral("lstUser"));
    place(lstUser, 7650, 4500, 3480, 1845);
    cmdAddUser = button(frmControl, QStringLiteral("cmdAddUser"), QStringLiteral("Adauga User"),
                        {5730, 4590, 1770, 405});
    cmdModificaUser = button(frmControl, QStringLiteral("cmdModificaUser"),
                             QStringLiteral("Modifica User"), {5730, 5265, 1770, 405});
    cmdStergeUser = button(frmControl, QStringLiteral("cmdStergeUser"),
                           QStringLiteral("Sterge User"), {5730, 5955, 1770, 405});
    cmdAdmin = button(frmControl, QStringLiteral("cmdAdmin"),
                      QStringLiteral("Parola Administratror"), {6450, 6720, 1800, 375});
    cmdDrept = button(frmControl, QStringLiteral("cmdDrept"), QStringLiteral("Drepturi Useri"),
                      {8400, 6720, 1800, 375});
    // These five buttons also take QFont's default size rather than the window's 8 points.
    for (QPushButton* b : {cmdAddUser, cmdModificaUser, cmdStergeUser, cmdAdmin, cmdDrept})
        b->setFont(QFont(QStringLiteral("Arial")));

    cmdConfigurari = button(frmControl, QStringLiteral("cmdConfigurari"),
                            QStringLiteral("Configurari"), {240, 6720, 2250, 375});
    cmdUnload = button(frmControl, QStringLiteral("cmdUnload"), QStringLiteral("Iesire"),
                       {10050, 7170, 1200, 375});

    // Line[0] runs across the window under the company list; Line[1] stands between the
    // maintenance buttons and the user area.
    Line[0] = make<QFrame>(frmControl, QStringLiteral("Line_0"));
    Line[0]->setFrameShape(QFrame::HLine);
    place(Line[0], 240, 3150, 11020, 30);
    Line[1] = make<QFrame>(frmControl, QStringLiteral("Line_1"));
    Line[1]->setFrameShape(QFrame::VLine);
    place(Line[1], 5460, 3300, 30, 3300);
}

bool frmServer::acquireInstanceLock() {
    const QString path =
        ctx_.instanceLockPath.isEmpty() ? defaultLockPath() : ctx_.instanceLockPath;
    // A flag that fails is destroyed at the end of this call, which closes its file; a flag that
    // is taken lives in instanceLock_ as long as the window does.
    auto flag = std::make_unique<shell::InstanceFlag>();
    if (!flag->acquire(path))
        return false;
    instanceLock_ = std::move(flag);
    return true;
}

// The lock comes first, so a second copy stops before opening any connection; false tells the
// caller that loading failed.
bool frmServer::Form_Load() {
    // The message dialog already exists: it is the context's.
    if (!acquireInstanceLock()) {
        ctx_.dialog.show(QStringLiteral("Mai aveti o instanta lansata!"), msg::Error, msg::Ok,
                         windowTitle());
        return false;
    }

    admin::openAdminConnection(ctx_.serverName);

    const QIcon accept = conv::acceptPicture();
    const QIcon cancel = conv::cancelPicture();
    cmdAcceptaPass->setIcon(accept);
    cmdAcSocNou->setIcon(accept);
    cmdCancelPass->setIcon(cancel);
    cmdCancelSocNou->setIcon(cancel);
    cmdUnload->setIcon(cancel);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRectF area = screen->geometry();
        // Centred on the primary screen and rounded half to even: on a 1920 by 1080 screen the 767
        // by 510 window gets left 960 - 383.5 = 576.5, rounded to 576, and top 285.
        const double left = area.width() / 2.0 - width() / 2.0;
        const double top = area.height() / 2.0 - height() / 2.0;
        move(area.left() + conv::roundHalfEven(left), area.top() + conv::roundHalfEven(top));
    }

    frmControl->hide();
    fraSocietate->hide();
    frmUser->show();
    show();
    // Repeats the constructor's panel state before showing, then puts the cursor in the user box.
    txtUSER->setFocus();
    return true;
}

// Does nothing while no callback is set; an exception from the callback reaches the caller.
void frmServer::Populeaza() {
    if (populeaza_)
        populeaza_();
}

void frmServer::PuneUsar() {
    if (puneUsar_)
        puneUsar_();
}

// Clears both typed values and hides the whole window; unlike ShowSignedOut, it leaves the
// new-company group and the working frame's enabled state as they are.
void frmServer::ReturnToSignIn() {
    txtUSER->clear();
    txtPASS->clear();
    frmControl->hide();
    frmUser->show();
    hide();
}

void frmServer::ShowWorking() {
    // Refreshing the lists may fail (the connection was lost, a table is missing); the failure
    // is reported and the window stays usable.
    try {
        Populeaza();
    } catch (const srv::ServerError& e) {
        admin::reportFailure(ctx_.dialog, e);
    }
    frmControl->show();
    frmUser->hide();
    // Caught separately, so a failed company refresh still lets the user list be filled.
    try {
        PuneUsar();
    } catch (const srv::ServerError& e) {
        admin::reportFailure(ctx_.dialog, e);
    }
    show();
    activateWindow();
    // isHidden reads the grid's own hidden flag, so a grid hidden by a callback sends the focus to
    // the new-company button instead.
    if (!GridSocietati->isHidden())
        GridSocietati->setFocus();
    else
        cmdNou->setFocus();
}

void frmServer::ShowSignedOut() {
    frmControl->hide();
    fraSocietate->hide();
    // Re-enables the working frame, which is disabled while a new company is typed, so it comes
    // back usable at the next sign-in.
    frmControl->setEnabled(true);
    frmUser->show();
    show();
    activateWindow();
    txtUSER->setFocus();
}

void frmServer::cmdAcceptaPass_Click() {
    // The outcome stays Mismatch on every path that does not reach decide.
    signin::Outcome outcome = signin::Outcome::Mismatch;
    try {
        admin::OpenQuery(signin::Statement);
        admin::openSharedRecordset();
        // An empty Admin table ends the sign-in here, inside QueryIsEmpty, so decide always gets a
        // row and NoAdministrator does not arise.
        if (admin::QueryIsEmpty(ctx_.dialog))
            return;
        QSqlQuery& recordset = admin::SharedRecordset();
        recordset.first();
        // Columns 0 and 1 of SELECT * are taken as user and password, so the table's column order
        // matters.
        const signin::StoredPair stored{recordset.value(0), recordset.value(1)};
        outcome = signin::decide(stored, txtUSER->text(), txtPASS->text());
        admin::CloseQuery();
    } catch (const srv::ServerError& e) {
        // A failing query is reported; the sign-in frame stays usable.
        admin::reportFailure(ctx_.dialog, e);
        return;
    }

    if (outcome == signin::Outcome::Match) {
        ShowWorking();
        return;
    }
    // Any other outcome shows the wrong-pair message and puts the focus back in the user box with
    // its text selected for retyping.
    ctx_.dialog.show(signin::WrongText, msg::Error, msg::Ok, signin::Title);
    txtUSER->setFocus();
    txtUSER->selectAll();
}

void frmServer::cmdCancelPass_Click() {
    // Renunta on the sign-in frame ends the application, the same as Iesire.
    cmdUnload_Click();
}

void frmServer::cmdUnload_Click() {
    // Unloading the main window ends the console, whatever other window is still open.
    close();
}

void frmServer::closeEvent(QCloseEvent* e) {
    // The base handler accepts the close before the application is asked to quit.
    QWidget::closeEvent(e);
    // Ending closes the windows that are still open, this one among them: once is enough.
    if (ending_)
        return;
    ending_ = true;
    QCoreApplication::quit();
    // The flag is cleared after quit returns, so a later close of this window can quit again.
    ending_ = false;
}

void frmServer::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    // The edge is drawn after the base painting, so it lies over the filled background.
    conv::paintOutlineEdge(this);
}

bool frmServer::event(QEvent* e) {
    // The mask is rebuilt at each activation, so it follows the window's current size and
    // resolution once the window is shown.
    if (e->type() == QEvent::WindowActivate)
        conv::applyRoundedOutline(this);
    return QWidget::event(e);
}
