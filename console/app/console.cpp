#include "console/app/console.h"
#include "common/fatalerror.h"
#include "common/servermanager.h"
#include "console/companies/ui/companycommands.h"
#include "console/companies/ui/companylist.h"
#include "console/config/ui/configcommand.h"
#include "console/provisioning/ui/frmsqlserverslogin.h"
#include "console/shell/ui/frmserver.h"
#include "console/users/ui/usercommands.h"
#include <QGuiApplication>

// ---- Commands of the other layers: one line each. -------------------------------------------
void attachCommands(frmServer& main) {
    attachCompanyCommands(main);
    attachCompanyList(main);
    attachUserCommands(main);
    attachConfig(main);
}
// ----------------------------------------------------------------------------------------------

Console::Console(AppContext& ctx) : ctx_(ctx) {
    // The console ends only where it is told to (its exit buttons, a second copy, the end of
    // provisioning, a failed start-up), never because the last visible window happened to
    // close: the windows it opens belong to the hidden main window, so closing a message box
    // over them would otherwise look like closing the last window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    login_ = std::make_unique<frmSQLServersLogin>(ctx_);
    login_->openMainWindow = [this] { openMainWindow(); };
    login_->endProgram = [this](int code) { end(code); };
}

Console::~Console() = default;

std::optional<int> Console::start() {
    login_->Form_Load();
    started_ = true;
    return exitCode_;
}

void Console::openMainWindow() {
    if (!main_) {
        main_ = std::make_unique<frmServer>(ctx_);
        attachCommands(*main_);
    }
    bool loaded = false;
    try {
        loaded = main_->Form_Load();
    } catch (...) {
        // The administration connection could not be opened: start-up ends.
        main_.reset();
        throw;
    }
    if (!loaded) {
        // A second copy: the running one is left alone.
        main_.reset();
        end(0);
    }
}

void Console::end(int code) {
    if (exitCode_)
        return;
    exitCode_ = code;
    if (started_)
        QCoreApplication::exit(code);
}
