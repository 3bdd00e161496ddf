#pragma once
// "Adauga Grupa": the user groups and the rights of each group.
#include <QWidget>
#include <array>

class frmServer;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace rights {
class RightsGrid;
}

class FrmDrept : public QWidget {
    Q_OBJECT
public:
    // The one rights window of the main window, created on first use and reused afterwards.
    static FrmDrept& instance(frmServer& main);

    explicit FrmDrept(frmServer& main, QWidget* parent = nullptr);

    // Load handler: fills the group list and the rights grid, then the caller shows the window.
    void Form_Load();

    std::array<QLabel*, 4> lblLabels{}; // items 0 ("Nume :") and 3 ("Grupa User :")
    QComboBox* cmb = nullptr;
    std::array<QPushButton*, 3> cmd{}; // "Adauga Grupa", "Sterge Grupa", "Modifica Grupa"
    rights::RightsGrid* Grid = nullptr;
    QGroupBox* frmG = nullptr;
    QLineEdit* txtG = nullptr;
    std::array<QPushButton*, 2> cmdG{}; // "Adauga", "Iesire"
    QPushButton* cmdJos = nullptr;      // " Iesire"

public slots:
    void cmb_Click();
    void cmd_Click(int index);
    void cmdG_Click(int index);
    void cmdJos_Click();

protected:
    bool event(QEvent* e) override;           // Form_Activate: the rounded outline
    void closeEvent(QCloseEvent* e) override; // the window's close box leaves like " Iesire"
    void paintEvent(QPaintEvent* e) override; // a green edge along the rounded outline

private:
    void fillGroups(); // reports a failure itself
    void selectGroup(const QString& group);
    void setNaming(bool naming);
    void report(const QString& text, int icon, const QString& title);
    void reportFailure(const std::exception& e);
    void unload();

    frmServer& main_;
    bool loaded_ = false;
};
