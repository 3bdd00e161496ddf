#pragma once
// The platform's error report for a failure that ends a program: a message box with the
// error's number and description. Returns the non-zero exit code the program ends with:
//     catch (const fatal::StartupFailed& e) { return fatal::reportFatal(e); }
#include "common/fatalerror.h"

namespace fatal {

int reportFatal(int number, const QString& description);
int reportFatal(const StartupFailed& failure);

} // namespace fatal
