/*
 * Opens the storage-folder window from the Configurari button after reading the stored folders,
 * refusing when they cannot be read.
 */
#include "console/config/ui/configcommand.h"

#include "common/servermanager.h"
#include "console/config/storagepaths.h"
#include "console/config/ui/frmconf.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/frmserver.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace config {

void cmdConfigurari_Click(frmServer& w) {
    msg::MessageDialog& dialog = w.context().dialog;
    std::optional<StoredPaths> stored;
    try {
        stored = readOrCreateConf();
    } catch (const srv::ServerError& e) {
        admin::reportFailure(dialog, e);
        return;
    }
    // A freshly seeded Conf makes readOrCreateConf answer nothing; the user is told to try again,
    // and the next click finds the row.
    if (!stored) {
        dialog.show(QStringLiteral("A aparut o eroare  ") + QStringLiteral("\r\n") +
                        QStringLiteral("Va rugam reincercati "),
                    msg::Error, msg::Ok, QStringLiteral("Eroare"));
        return;
    }
    // The main window goes back to sign-in before the shared frmConf instance shows the two stored
    // paths.
    w.ReturnToSignIn();
    frmConf& window = frmConf::instance(w);
    window.show();
    window.activateWindow();
    window.lblCale[0]->setText(stored->data);
    window.lblCale[1]->setText(stored->log);
    window.txtServer->setFocus();
}

} // namespace config

void attachConfig(frmServer& w) {
    QObject::connect(w.cmdConfigurari, &QPushButton::clicked, &w,
                     [&w] { config::cmdConfigurari_Click(w); });
}
