#pragma once
// What the server's test programs share: sessions on the test instance and the error number a
// call fails with.
#include "server/session.h"
#include <QString>
#include <functional>
#include <memory>

inline const QString TestServer = QStringLiteral("(local)\\Lumeda");

inline std::unique_ptr<dbs::Session> logon(const QString& login, const QString& password,
                                           const QString& database = {},
                                           const QString& server = TestServer) {
    return dbs::Session::connect({server, login, password, false, database});
}

// "sa" with the test instance's password.
inline std::unique_ptr<dbs::Session> sa(const QString& database = {},
                                        const QString& server = TestServer) {
    return logon(QStringLiteral("sa"), QStringLiteral("pelmarind"), database, server);
}

// The error number fn fails with (0 when it succeeds); the error's text goes to *message.
inline int failure(const std::function<void()>& fn, QString* message = nullptr) {
    try {
        fn();
        return 0;
    } catch (const dbs::SqlError& e) {
        if (message)
            *message = e.message();
        return e.number();
    }
}
