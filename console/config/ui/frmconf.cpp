/*
 * Builds and runs the paths window: a borderless, fixed-size window with a read-only server box
 * and two identical groups. In each group a drive combo box roots a folder tree, and the tree's
 * current folder fills a path label. Accepta checks and stores those labels. One window lives in a
 * static QPointer slot: instance() creates and loads it, while unload() and closeEvent() empty the
 * slot and schedule deletion.
 */
#include "console/config/ui/frmconf.h"

#include "common/clientpath.h"
#include "common/names.h"
#include "common/servermanager.h"
#include "console/config/storagepaths.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/frmserver.h"
#include <QCloseEvent>
#include <QComboBox>
#include <QFileSystemModel>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>

namespace {

// QPointer clears itself when the window is destroyed, so instance() never hands out a dangling
// window.
QPointer<frmConf>& slot() {
    static QPointer<frmConf> window;
    return window;
}

frmConf::DriveSource& driveSource() {
    // Defaults to the platform's fixed drives; setDriveSource replaces it for every later load.
    static frmConf::DriveSource source = [] { return platform::fixedDrives(); };
    return source;
}

QRect twips(int left, int top, int width, int height) {
    return {conv::twipsToPixels(left), conv::twipsToPixels(top), conv::twipsToPixels(width),
            conv::twipsToPixels(height)};
}

// A frame shape drawn just around a control, behind it.
QFrame* frameAround(QWidget* control, const QString& name) {
    // The shape is the control's sibling, so both share coordinates. The control's geometry must
    // already be set, because the shape copies it grown by 2 pixels on each side.
    auto* shape = new QFrame(control->parentWidget());
    shape->setObjectName(name);
    shape->setFrameShape(QFrame::Box);
    shape->setAutoFillBackground(true);
    shape->setGeometry(control->geometry().adjusted(-2, -2, 2, 2));
    QPalette p = shape->palette();
    p.setColor(QPalette::Window, conv::RestColour);
    p.setColor(QPalette::WindowText, conv::TextColour);
    shape->setPalette(p);
    // lower() puts the shape beneath its siblings, so only its border shows around the control.
    shape->lower();
    return shape;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& where) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(where);
    conv::styleField(l);
    return l;
}

} // namespace

frmConf& frmConf::instance(frmServer& main) {
    if (!slot()) {
        // Parented to the main window, so it dies with it. Form_Load runs only on creation, so a
        // window that is still loaded keeps its current choices.
        slot() = new frmConf(main, &main);
        slot()->Form_Load();
    }
    return *slot();
}

frmConf* frmConf::loaded() {
    return slot().data();
}

void frmConf::setDriveSource(DriveSource source) {
    driveSource() = std::move(source);
}

frmConf::frmConf(frmServer& main, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), main_(main) {
    setObjectName(QStringLiteral("frmConf"));
    setWindowTitle(QStringLiteral("Configurari"));
    setFont(QFont(QStringLiteral("Arial"), 8));
    setFixedSize(conv::twipsToPixels(8745), conv::twipsToPixels(5970));
    conv::styleWindow(this);

    // Top row: the server name (read-only) and the two buttons.
    z[0] = label(this, QStringLiteral("z_0"), QStringLiteral("Nume Server:"),
                 twips(240, 300, 1200, 285));
    txtServer = new QLineEdit(this);
    txtServer->setObjectName(QStringLiteral("txtServer"));
    txtServer->setGeometry(twips(1500, 300, 2700, 285));
    z[0]->setBuddy(txtServer);
    // The lambda reads cmdRenunta only when it is called, so the button can still be created
    // below.
    conv::keyboardButtons(this, [this] { return cmdRenunta; });
    conv::styleField(txtServer);
    sServer = frameAround(txtServer, QStringLiteral("sServer"));
    cmdAccepta = new QPushButton(QStringLiteral("Accepta"), this);
    cmdAccepta->setObjectName(QStringLiteral("cmdAccepta"));
    cmdAccepta->setGeometry(twips(5280, 240, 1500, 405));
    cmdAccepta->setIcon(conv::acceptPicture());
    cmdRenunta = new QPushButton(QStringLiteral("Renunta"), this);
    cmdRenunta->setObjectName(QStringLiteral("cmdRenunta"));
    cmdRenunta->setGeometry(twips(7000, 240, 1500, 405));
    cmdRenunta->setIcon(conv::cancelPicture());

    // The two groups: data files above, log files below.
    const std::array<QString, 2> titles = {
        QStringLiteral("Selectati directorul in care se vor creea bazele de date"),
        QStringLiteral("Selectati directorul in care se vor creea fisierele de log")};
    const std::array<QString, 2> driveLabels = {QStringLiteral("z_2"), QStringLiteral("z_1")};
    const std::array<QString, 2> pathLabels = {QStringLiteral("z_3"), QStringLiteral("z_4")};
    const std::array<QString, 2> pathTexts = {QStringLiteral("Cale Fisier Baza de Date :"),
                                              QStringLiteral("Cale Fisier Log :")};
    const std::array<QString, 2> pathShapes = {QStringLiteral("Shape2_3"),
                                               QStringLiteral("Shape2_2")};
    for (int i = 0; i < 2; ++i) {
        const QString n = QString::number(i);
        frmSEt[i] = new QGroupBox(titles[i], this);
        frmSEt[i]->setObjectName(QStringLiteral("frmSEt_") + n);
        // Group 0 starts 900 twips down and group 1 at 900 + 2520 = 3420, which leaves 120 twips
        // below group 0's 2400-twip height.
        frmSEt[i]->setGeometry(twips(240, 900 + i * 2520, 8265, 2400));
        QPalette gp = frmSEt[i]->palette();
        gp.setColor(QPalette::WindowText, conv::TextColour);
        frmSEt[i]->setPalette(gp);

        QLabel* drive = label(frmSEt[i], driveLabels[i], QStringLiteral("Partitie :"),
                              twips(120, 420, 900, 285));
        ImgCombo[i] = new QComboBox(frmSEt[i]);
        ImgCombo[i]->setObjectName(QStringLiteral("ImgCombo_") + n);
        ImgCombo[i]->setEditable(false);
        ImgCombo[i]->setGeometry(twips(1080, 390, 2700, 330));
        conv::styleField(ImgCombo[i]);
        Shape2[i] = frameAround(ImgCombo[i], QStringLiteral("Shape2_") + n);

        dirModel[i] = new QFileSystemModel(this);
        dirModel[i]->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
        lstDir[i] = new QTreeView(frmSEt[i]);
        lstDir[i]->setObjectName(QStringLiteral("lstDir_") + n);
        lstDir[i]->setModel(dirModel[i]);
        // Only column 0, the name, stays visible; with the header hidden as well, the tree shows
        // bare folder names.
        for (int c = 1; c < dirModel[i]->columnCount(); ++c)
            lstDir[i]->hideColumn(c);
        lstDir[i]->header()->hide();
        lstDir[i]->setGeometry(twips(4080, 300, 4020, 1380));
        // i is captured by value, so each group reports its own index; currentChanged fires for
        // mouse and keyboard moves alike.
        connect(lstDir[i]->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this, i](const QModelIndex& current) { folderChosen(i, current); });

        z[3 + i] = label(frmSEt[i], pathLabels[i], pathTexts[i], twips(120, 1710, 3000, 240));
        lblCale[i] = label(frmSEt[i], QStringLiteral("lblCale_") + n, QString(),
                           twips(120, 1980, 7980, 285));
        lblCale[i]->setIndent(4);
        // Label frames fill the upper half of Shape2 in reverse: group 0's frame goes to Shape2[3]
        // and group 1's to Shape2[2]. Shape2[0] and Shape2[1] frame the combo boxes.
        Shape2[3 - i] = frameAround(lblCale[i], pathShapes[i]);
        // Drive captions fill z backwards too: group 0's is z[2] and group 1's is z[1]. z[0] is
        // the server caption, and z[3] and z[4] are the path captions.
        z[i == 0 ? 2 : 1] = drive;
        // Screen readers name the controls after their captions.
        drive->setBuddy(ImgCombo[i]);
        lstDir[i]->setAccessibleName(titles[i]);

        connect(ImgCombo[i], &QComboBox::currentIndexChanged, this,
                [this, i] { ImgCombo_Change(i); });
        conv::highlightOnFocus(ImgCombo[i], Shape2[i], 0);
    }
    conv::highlightOnFocus(txtServer, sServer, 0);
    conv::moveByBackground(this, {frmSEt[0], frmSEt[1]});
    connect(cmdAccepta, &QPushButton::clicked, this, &frmConf::cmdAccepta_Click);
    connect(cmdRenunta, &QPushButton::clicked, this, &frmConf::cmdRenunta_Click);
}

frmConf::~frmConf() {
    // A newer window may already hold the slot after unload(), so only this window's own entry is
    // cleared.
    if (slot() == this)
        slot() = nullptr;
}

void frmConf::Form_Load() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.left() + (s.width() - width()) / 2, s.top() + (s.height() - height()) / 2);
    }
    txtServer->setText(names::DefaultServer);
    txtServer->setReadOnly(true);
    LoadDrivesIntoImageCombo();
}

void frmConf::LoadDrivesIntoImageCombo() {
    {
        // Signals are blocked while filling, because adding the first item to an empty combo box
        // makes it current and would run ImgCombo_Change before both boxes are filled.
        const QSignalBlocker block0(ImgCombo[0]);
        const QSignalBlocker block1(ImgCombo[1]);
        ImgCombo[0]->clear();
        ImgCombo[1]->clear();
        // The drive source is called once per load; the second box copies the first box's
        // captions, so both offer the same list.
        for (const platform::Drive& drive : driveSource()())
            ImgCombo[0]->addItem(platform::driveCaption(drive));
        for (int e = 0; e < ImgCombo[0]->count(); ++e)
            ImgCombo[1]->addItem(ImgCombo[0]->itemText(e));
    }
    // Entry 0 of each combo box: both folder lists and path labels start at the root of the
    // first drive.
    for (int i = 0; i < 2; ++i) {
        // With no drives, both boxes stay empty and the path labels keep their previous text.
        if (ImgCombo[i]->count() == 0)
            continue;
        {
            const QSignalBlocker blocker(ImgCombo[i]);
            // Selecting entry 0 under a blocker and then calling ImgCombo_Change directly makes it
            // run exactly once, whether or not the index changed.
            ImgCombo[i]->setCurrentIndex(0);
        }
        ImgCombo_Change(i);
    }
}

QString frmConf::lstDirPath(int index) const {
    return path_[index];
}

void frmConf::ImgCombo_Change(int index) {
    // A cleared combo box reports -1, and nothing is changed then.
    if (ImgCombo[index]->currentIndex() < 0)
        return;
    root_[index] = platform::folderRoot(ImgCombo[index]->currentText());
    dirModel[index]->setRootPath(root_[index]);
    {
        // Clearing the current item would otherwise reach folderChosen; instead, path_ is set to
        // the root explicitly below.
        const QSignalBlocker blocker(lstDir[index]->selectionModel());
        lstDir[index]->setRootIndex(dirModel[index]->index(root_[index]));
        lstDir[index]->setCurrentIndex(QModelIndex());
    }
    path_[index] = root_[index];
    lstDir_Change(index);
}

void frmConf::folderChosen(int index, const QModelIndex& current) {
    // An invalid index, such as a cleared selection, falls back to the drive root rather than an
    // empty path.
    path_[index] = current.isValid() ? dirModel[index]->filePath(current) : root_[index];
    lstDir_Change(index);
}

void frmConf::lstDir_Change(int index) {
    // Accepta validates and stores this label's text, not path_.
    lblCale[index]->setText(path_[index]);
}

void frmConf::cmdAccepta_Click() {
    msg::MessageDialog& dialog = main_.context().dialog;
    // The folders are the server's, the lists show this machine's disk.
    if (const QString refusal = client::serverPathRefusal(main_.context().managementServer);
        !refusal.isEmpty()) {
        dialog.show(refusal, msg::Error, msg::Ok, config::RefusalTitle);
        return;
    }
    // A refusal carries the index of the group whose combo box takes the focus.
    if (const auto refusal = config::validatePaths(lblCale[0]->text(), lblCale[1]->text())) {
        dialog.show(refusal->message, msg::Error, msg::Ok, config::RefusalTitle);
        ImgCombo[refusal->focus]->setFocus();
        return;
    }
    try {
        config::storePaths(lblCale[0]->text(), lblCale[1]->text());
    } catch (const srv::ServerError& e) {
        // Nothing stored: the window stays open with the choices intact.
        admin::reportFailure(dialog, e);
        return;
    }
    // Only a successful store gets here; the window is unloaded before the main window switches
    // view.
    unload();
    main_.ShowWorking();
}

void frmConf::cmdRenunta_Click() {
    unload();
    main_.ShowSignedOut();
}

void frmConf::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    conv::paintOutlineEdge(this);
}

bool frmConf::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        conv::applyRoundedOutline(this);
    return QWidget::event(e);
}

void frmConf::closeEvent(QCloseEvent* e) {
    // Closing the window some other way must not leave the console without a visible window.
    if (!unloading_) {
        // The flag, set here or by unload(), keeps a second close from scheduling another deletion
        // or showing the signed-out state again.
        unloading_ = true;
        slot() = nullptr;
        deleteLater();
        main_.ShowSignedOut();
    }
    e->accept();
}

void frmConf::unload() {
    unloading_ = true;
    slot() = nullptr;
    // Hidden at once, because deleteLater destroys the window only when control returns to the
    // event loop.
    hide();
    deleteLater();
}
