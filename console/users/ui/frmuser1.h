#pragma once
// "Seteaza Parola": adds a user to the current company and year, changes a user, or changes
// the administrator's own credentials. The user commands of the main window set the public
// parameters, show the window and call Initial().
#include <QWidget>
#include <array>
#include <exception>

class frmServer;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class frmUser1 : public QWidget {
    Q_OBJECT
public:
    // The one editor of the main window, created on first use and reused afterwards.
    static frmUser1& instance(frmServer& main);

    explicit frmUser1(frmServer& main, QWidget* parent = nullptr);

    // Public parameters (ids are 32-bit: a wrapped 16-bit id would edit the wrong row).
    bool Administrator = false;
    bool Adauga = false;
    qint32 IdSoc = 0;
    qint32 IdSocietate = 0;
    QString strUser;

    // Resets the fields and fills the group list (and the user's details in change mode).
    void Initial();

    QLineEdit* txtUSER = nullptr;
    QComboBox* cmbDepozit = nullptr;
    QLineEdit* txtNume = nullptr;    // txtNume(3)
    QLineEdit* txtPrenume = nullptr; // txtPrenume(2)
    std::array<QLineEdit*, 2> txtPASS{};
    QLineEdit* txtCnp = nullptr; // txtCnp(0)
    QPushButton* cmdAcceptaPass = nullptr;
    QPushButton* cmdCancelPass = nullptr;
    std::array<QFrame*, 7> Shape2{}; // the frames of the boxes
    std::array<QLabel*, 6> lblLabels{};
    QLabel* zDEpozit = nullptr;

public slots:
    void cmdAcceptaPass_Click();
    void cmdCancelPass_Click();

protected:
    bool event(QEvent* e) override; // Form_Activate: the rounded outline; centring on load
    void closeEvent(QCloseEvent* e) override; // the close box leaves like "Renunta"
    void paintEvent(QPaintEvent* e) override; // a green edge along the rounded outline

private:
    void reportFailure(const std::exception& e);
    void unload(); // hides the window and empties it, as a window loaded afresh

    frmServer& main_;
    bool loaded_ = false;
};
