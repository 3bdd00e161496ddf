/*
 * Builds the installer window and runs one provisioning pass in it. The constructor puts the
 * status label above the progress bar, which runs from 0 to BarMaximum. Form_Load centres and
 * shows the window, then runs an Installer synchronously with this window as its StatusDisplay and
 * keeps the run's error. showStatus repaints and processes events itself because the run blocks
 * the event loop until it ends.
 */
#include "installer/frminstall.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

frmInstall::frmInstall(QString programFolder, QWidget* parent)
    : QWidget(parent), pbMain(new QProgressBar(this)), lblStatus(new QLabel(this)),
      programFolder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("frmInstall"));
    setWindowTitle(QStringLiteral("Instalare Baze de Date"));
    setFont(QFont(QStringLiteral("Arial"), 8));
    pbMain->setObjectName(QStringLiteral("pbMain"));
    pbMain->setRange(0, static_cast<int>(inst::BarMaximum));
    pbMain->setValue(0);
    pbMain->setTextVisible(false);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus);
    layout->addWidget(pbMain);
    resize(420, 90);
}

void frmInstall::Form_Load() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The top-left corner is the screen's centre minus the window's own centre. With no
        // primary screen, the window keeps its position.
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
    CreateDatabases();
}

void frmInstall::CreateDatabases() {
    inst::Installer installer(programFolder_, *this);
    failure_ = installer.run();
}

void frmInstall::showStatus(const inst::Status& status) {
    lblStatus->setText(status.text);
    pbMain->setValue(qRound(status.value));
    pbMain->repaint();
    repaint();
    QCoreApplication::processEvents();
    if (echo_) {
        const QByteArray line = status.text.toUtf8() + '\n';
        // Flushed at once so that each step's line appears as it happens, even when standard
        // output is a pipe.
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
}
