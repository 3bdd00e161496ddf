#pragma once
// Errors raised by the embedded server. Each carries the number, severity and message text a
// client of the server expects (for example 18456 "Login failed for user 'x'.").
#include <QString>
#include <exception>
#include <string>

namespace dbs {

class SqlError : public std::exception {
public:
    SqlError(int number, int severity, QString message, int state = 1)
        : number_(number), severity_(severity), state_(state), message_(std::move(message)),
          utf8_(message_.toStdString()) {}

    int number() const { return number_; }
    int severity() const { return severity_; }
    int state() const { return state_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    int number_;
    int severity_;
    int state_;
    QString message_;
    std::string utf8_;
};

} // namespace dbs
