/*
 * Builds the fatal start-up report and shows it twice: as one line on the standard error stream,
 * then in the message dialog.
 */
#include "common/fatalerror.h"
#include <QCoreApplication>
#include <cstdio>

namespace fatal {

QString reportText(int number, const QString& description) {
    return QString::number(number) + QStringLiteral("\r\n") + description;
}

int report(msg::MessageDialog& box, int number, const QString& description) {
    const QString line =
        QString::number(number) + QLatin1Char(' ') + description + QLatin1Char('\n');
    // The stream copy is written and flushed before the dialog, which waits for the user, so it is
    // already out while the dialog is open.
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    box.show(reportText(number, description), msg::Error, msg::Ok,
             QCoreApplication::applicationName());
    return ExitCode;
}

} // namespace fatal
