#pragma once
// Failures that end a program before its main window is open (the server cannot be reached,
// the administration connection cannot be opened): the platform's error report shows the
// error's number and description, and the program ends with a non-zero exit code.
#include "common/messagedialog.h"
#include <QString>
#include <exception>
#include <string>

namespace fatal {

inline constexpr int ExitCode = 1;

// Thrown by start-up code; main() catches it and calls report().
class StartupFailed : public std::exception {
public:
    StartupFailed(int number, QString description)
        : number_(number), description_(std::move(description)),
          utf8_(QString::number(number_).toStdString() + " " + description_.toStdString()) {}
    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    int number_;
    QString description_;
    std::string utf8_;
};

// "<number>" + line break + description.
QString reportText(int number, const QString& description);

// Shows the report on `box` (error icon, OK, the application's name as title), writes it to
// the standard error stream too and returns the exit code the program ends with.
int report(msg::MessageDialog& box, int number, const QString& description);

} // namespace fatal
