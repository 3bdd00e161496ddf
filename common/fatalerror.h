#pragma once
// Failures that end a program before its main window is open (the server cannot be reached,
// the administration connection cannot be opened): the platform's error report shows the
// error's number and description, and the program ends with a non-zero exit code.
#include "common/messagedialog.h"
#include "common/servermanager.h"
#include <QString>

namespace fatal {

inline constexpr int ExitCode = 1;

// Thrown by start-up code; main() catches it and calls report(). The same number and
// description as every failure of server management.
using StartupFailed = srv::ServerError;

// "<number>" + line break + description.
QString reportText(int number, const QString& description);

// Shows the report on `box` (error icon, OK, the application's name as title), writes it to
// the standard error stream too and returns the exit code the program ends with.
int report(msg::MessageDialog& box, int number, const QString& description);

} // namespace fatal
