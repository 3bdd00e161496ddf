#include "console/users/ui/frmuser1.h"
#include "console/shell/ui/frmserver.h"
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

frmUser1& frmUser1::instance(frmServer& main) {
    if (auto* existing = main.findChild<frmUser1*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new frmUser1(main, &main);
}

frmUser1::frmUser1(frmServer& main, QWidget* parent) : QWidget(parent, Qt::Window), main_(main) {
    setObjectName(QStringLiteral("frmUser1"));
    setWindowTitle(QStringLiteral("Seteaza Parola"));
    auto field = [this](const QString& name) {
        auto* box = new QLineEdit(this);
        box->setObjectName(name);
        return box;
    };
    txtUSER = field(QStringLiteral("txtUSER"));
    cmbDepozit = new QComboBox(this);
    cmbDepozit->setObjectName(QStringLiteral("cmbDepozit"));
    txtNume = field(QStringLiteral("txtNume"));
    txtPrenume = field(QStringLiteral("txtPrenume"));
    txtPASS[0] = field(QStringLiteral("txtPASS0"));
    txtPASS[1] = field(QStringLiteral("txtPASS1"));
    txtCnp = field(QStringLiteral("txtCnp"));
    cmdAcceptaPass = new QPushButton(QStringLiteral("Accepta"), this);
    cmdAcceptaPass->setObjectName(QStringLiteral("cmdAcceptaPass"));
    cmdCancelPass = new QPushButton(QStringLiteral("Renunta"), this);
    cmdCancelPass->setObjectName(QStringLiteral("cmdCancelPass"));
    connect(cmdAcceptaPass, &QPushButton::clicked, this, &frmUser1::cmdAcceptaPass_Click);
    connect(cmdCancelPass, &QPushButton::clicked, this, &frmUser1::cmdCancelPass_Click);
}

void frmUser1::Initial() {}

void frmUser1::cmdAcceptaPass_Click() {
    hide();
    main_.ShowWorking();
}

void frmUser1::cmdCancelPass_Click() {
    hide();
    main_.ShowSignedOut();
}
