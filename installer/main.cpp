// Brindal: provisions the local server once after installation, without asking anything.
// The program folder (where the shipped backups "AdmVirel" and "Demo" are) is the folder of
// this executable; nothing else is read: no settings, arguments or environment of its own.
// Exit code 0 when every step completed; otherwise the error's number and description are
// written on standard error and the exit code is 1.
#include "installer/frminstall.h"

#include <QApplication>
#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    try {
        frmInstall form(QCoreApplication::applicationDirPath());
        form.setEcho(QGuiApplication::platformName() == QLatin1String("offscreen"));
        form.Form_Load();
        if (const auto& failure = form.failure()) {
            const QByteArray text = QStringLiteral("Error: %1 %2\n")
                                        .arg(failure->number())
                                        .arg(failure->description())
                                        .toUtf8();
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Error: %s\n", error.what());
        return 1;
    }
}
