#pragma once
// "Adauga Grupa": the user groups and the rights of each group.
#include <QWidget>

class frmServer;

class FrmDrept : public QWidget {
    Q_OBJECT
public:
    // The one rights window of the main window, created on first use and reused afterwards.
    static FrmDrept& instance(frmServer& main);

    explicit FrmDrept(frmServer& main, QWidget* parent = nullptr);

    // Load handler: fills the group list and the rights grid, then the caller shows the window.
    void Form_Load();

private:
    frmServer& main_;
};
