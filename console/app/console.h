#pragma once
// The console put together: the logon form that starts it, the main window it opens when the
// server is ready, and the commands of the other layers attached to that window.
#include "console/shell/appcontext.h"
#include <memory>
#include <optional>

class frmSQLServersLogin;
class frmServer;

class Console {
public:
    explicit Console(AppContext& ctx);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Runs the logon form's load handler. Returns the exit code when the program already
    // ended (provisioning done, second copy, start-up failure); nothing when the event loop
    // must run.
    std::optional<int> start();

    // The exit code once the program has ended, nothing while it runs.
    std::optional<int> exitCode() const { return exitCode_; }

    frmSQLServersLogin* loginForm() const { return login_.get(); }
    frmServer* mainWindow() const { return main_.get(); }
    AppContext& context() { return ctx_; }

private:
    void openMainWindow();
    void end(int code);

    AppContext& ctx_;
    std::unique_ptr<frmSQLServersLogin> login_;
    std::unique_ptr<frmServer> main_;
    std::optional<int> exitCode_;
    bool started_ = false;
};

// Connects the commands of the company, user and configuration layers to the main window.
void attachCommands(frmServer& main);
