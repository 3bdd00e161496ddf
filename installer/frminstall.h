#pragma once
// The installer's one window: a progress bar and a status line. As soon as it is loaded it
// shows itself and provisions the server; it asks nothing. When echo is on (no screen: the
// offscreen platform) every status text is also written as a line on standard output.
#include "installer/installer.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <optional>

class frmInstall : public QWidget, public inst::StatusDisplay {
    Q_OBJECT
public:
    explicit frmInstall(QString programFolder, QWidget* parent = nullptr);

    QProgressBar* pbMain;
    QLabel* lblStatus;

    void setEcho(bool echo) { echo_ = echo; }

    // Shows the window, then runs CreateDatabases.
    void Form_Load();
    void CreateDatabases();
    // The error that ended the last run, nothing after a run that completed.
    const std::optional<srv::ServerError>& failure() const { return failure_; }

    void showStatus(const inst::Status& status) override;

private:
    QString programFolder_;
    bool echo_ = false;
    std::optional<srv::ServerError> failure_;
};
