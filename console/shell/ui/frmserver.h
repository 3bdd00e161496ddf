#pragma once
// The main window "Zaverud Virel": the sign-in frame frmUser, the working frame frmControl and
// the new-company frame fraSocietate. The controls are public so that the company, user and
// configuration commands (which own their behaviour) can connect to them, and so tests can
// drive them; every control also carries its object name. Items of control arrays are named
// with their index: "cmdR_0" .. "cmdR_2", "Shape2_0" .. "Shape2_4", "lblTitlu_0" ..
// "lblTitlu_4", "lblLabels_0" .. "lblLabels_4", "Line_0", "Line_1".
#include "console/shell/appcontext.h"
#include <QGroupBox>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
namespace conv {
class ListGrid;
}
namespace shell {
class InstanceFlag;
}

class frmServer : public QWidget {
    Q_OBJECT
public:
    explicit frmServer(AppContext& ctx, QWidget* parent = nullptr);
    ~frmServer() override;

    // Load handler: previous-instance test, AdminConnection, pictures, centring, show signed
    // out. Returns false when the console must end (second copy; error already reported).
    bool Form_Load();

    // Public procedures of the main window. Populeaza and PuneUsar run the hooks the company
    // list and user list install (see setPopuleaza / setPuneUsar).
    void Populeaza();
    void PuneUsar();
    void ReturnToSignIn();
    // The successful sign-in sequence: Populeaza, working frame shown, PuneUsar, focus on the
    // grid (or cmdNou). Windows closed by accepting call it to bring the main window back.
    void ShowWorking();
    // Shows the window on its sign-in frame (windows closed by cancelling).
    void ShowSignedOut();

    void setPopuleaza(std::function<void()> f) { populeaza_ = std::move(f); }
    void setPuneUsar(std::function<void()> f) { puneUsar_ = std::move(f); }

    AppContext& context() { return ctx_; }

    // Sign-in frame.
    QFrame* frmUser = nullptr;
    QLineEdit* txtUSER = nullptr;
    QLineEdit* txtPASS = nullptr;
    QPushButton* cmdAcceptaPass = nullptr;
    QPushButton* cmdCancelPass = nullptr;

    // New-company frame.
    QGroupBox* fraSocietate = nullptr;
    QLineEdit* txtNumeSocietate = nullptr;
    QLineEdit* txtExercitiu = nullptr;
    QComboBox* cmbModCalcul = nullptr;
    QPushButton* cmdAcSocNou = nullptr;
    QPushButton* cmdCancelSocNou = nullptr;
    // Marker of the new-company frame's mode: "NOU" (new company) or "RED" (re-opening).
    QString modeMarker;

    // Focus frames drawn around the fields (items 0..4).
    std::array<QFrame*, 5> Shape2{};

    // Working frame.
    QFrame* frmControl = nullptr;
    std::array<QLabel*, 5> lblTitlu{};
    conv::ListGrid* GridSocietati = nullptr;
    QLabel* lblSoc = nullptr;
    QPushButton* cmdNou = nullptr;
    QPushButton* cmdSterge = nullptr;
    QPushButton* cmdSalveaza = nullptr;
    QPushButton* cmdCancelSalvare = nullptr;
    std::array<QPushButton*, 3> cmdR{};
    conv::ListGrid* lstUser = nullptr;
    QPushButton* cmdAddUser = nullptr;
    QPushButton* cmdModificaUser = nullptr;
    QPushButton* cmdStergeUser = nullptr;
    QPushButton* cmdDrept = nullptr;
    QPushButton* cmdAdmin = nullptr;
    QPushButton* cmdConfigurari = nullptr;
    QPushButton* cmdUnload = nullptr;
    std::array<QLabel*, 5> lblLabels{}; // 0, 1 sign-in; 2, 3, 4 new company
    std::array<QFrame*, 2> Line{};

public slots:
    void cmdAcceptaPass_Click();
    void cmdCancelPass_Click();
    void cmdUnload_Click();

protected:
    // Closing the main window (e.g. the window manager's close) unloads it: the console ends.
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;           // Form_Activate: rounded outline on every activation
    void paintEvent(QPaintEvent* e) override; // a green edge along the rounded outline

private:
    bool acquireInstanceLock();
    void buildSignIn();
    void buildNewCompany();
    void buildWorking();

    AppContext& ctx_;
    std::unique_ptr<shell::InstanceFlag> instanceLock_; // the previous-instance flag
    bool ending_ = false;
    std::function<void()> populeaza_;
    std::function<void()> puneUsar_;
};
