#pragma once
// What the console's windows share for the whole run: the message dialog, the platform's
// standard message box, the file chooser, the server names and the folders. main() fills it
// with the real pieces; tests fill it with scripted doubles and temporary folders.
#include "common/filechooser.h"
#include "common/messagedialog.h"
#include "common/names.h"
#include "common/progress.h"
#include <QString>

struct AppContext {
    msg::MessageDialog& dialog; // every message and question of the main window and its windows
    msg::MessageDialog&
        platformBox; // the platform's standard message box (logon form, maintenance error)
    files::FileChooser& chooser;               // every file choice
    QString serverName = names::DefaultServer; // ServerName: the administration connection's server
    QString managementServer =
        names::DefaultServer;   // company operations always address this server
    QString programFolder{};    // where the shipped backups are; applicationDirPath() when empty
    QString tempFolder{};       // archive and prototype copies; QDir::tempPath() when empty
    QString instanceLockPath{}; // previous-instance lock; a per-user default when empty
    progress::Display* progress = nullptr; // long steps (restore, backup); none when null
};
