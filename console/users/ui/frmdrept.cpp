#include "console/users/ui/frmdrept.h"
#include "console/shell/ui/frmserver.h"
#include <QComboBox>
#include <QPushButton>

FrmDrept& FrmDrept::instance(frmServer& main) {
    if (auto* existing = main.findChild<FrmDrept*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new FrmDrept(main, &main);
}

FrmDrept::FrmDrept(frmServer& main, QWidget* parent) : QWidget(parent, Qt::Window), main_(main) {
    setObjectName(QStringLiteral("FrmDrept"));
    setWindowTitle(QStringLiteral("Adauga Grupa"));
    auto* cmb = new QComboBox(this);
    cmb->setObjectName(QStringLiteral("cmb"));
    auto* cmdJos = new QPushButton(QStringLiteral(" Iesire"), this);
    cmdJos->setObjectName(QStringLiteral("cmdJos"));
    connect(cmdJos, &QPushButton::clicked, this, [this] {
        hide();
        main_.ShowWorking();
    });
}

void FrmDrept::Form_Load() {}
