/*
 * Shows the failure in a QtMessageDialog with no parent and returns the exit code that report
 * gives back.
 */
#include "common/ui/fatalreport.h"
#include "common/ui/qtmessagedialog.h"

namespace fatal {

int reportFatal(int number, const QString& description) {
    msg::QtMessageDialog box;
    return report(box, number, description);
}

int reportFatal(const StartupFailed& failure) {
    return reportFatal(failure.number(), failure.description());
}

} // namespace fatal
