// Zaverud: the administration console.
#include "common/ui/progresswindow.h"
#include "common/ui/qtfilechooser.h"
#include "common/ui/qtmessagedialog.h"
#include "console/app/console.h"
#include "console/app/consoleapplication.h"

int main(int argc, char** argv) {
    ConsoleApplication app(argc, argv);
    msg::QtMessageDialog dialog;
    // A separate dialog object becomes the context's platformBox, which the logon form uses for
    // fatal reports and provisioning notices.
    msg::QtMessageDialog platformBox;
    files::QtFileChooser chooser;
    app.setDialog(&dialog);

    progress::ProgressWindow progressWindow;
    AppContext ctx{dialog, platformBox, chooser};
    ctx.progress = &progressWindow;
    Console console(ctx);
    // A returned code ends the program before the event loop starts.
    if (const auto code = console.start())
        return *code;
    return app.exec();
}
