#pragma once
// "Configurari": the folders in which new company databases get their data file (group 0) and
// their log file (group 1). Each group offers a drive combo box, a folder list and a label
// with the chosen path; "Accepta" checks and stores both, "Renunta" leaves without storing.
#include "common/platformpaths.h"
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class frmServer;
class QComboBox;
class QFileSystemModel;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTreeView;

class frmConf : public QWidget {
    Q_OBJECT
public:
    // The one paths window, created (and loaded) on first use; it is unloaded when it closes.
    static frmConf& instance(frmServer& main);
    // The loaded window, or null.
    static frmConf* loaded();

    // Where the drive combo boxes take their drives from (the machine's fixed, ready drives
    // unless replaced, e.g. by a test). Read each time the window loads.
    using DriveSource = std::function<QList<platform::Drive>()>;
    static void setDriveSource(DriveSource source);

    explicit frmConf(frmServer& main, QWidget* parent = nullptr);
    ~frmConf() override;

    void Form_Load();
    void LoadDrivesIntoImageCombo();
    // The path of a folder list: its selected folder, or the drive's root when none is.
    QString lstDirPath(int index) const;

    std::array<QLabel*, 5> z{};
    QLineEdit* txtServer = nullptr;
    QFrame* sServer = nullptr;
    QPushButton* cmdAccepta = nullptr;
    QPushButton* cmdRenunta = nullptr;
    std::array<QGroupBox*, 2> frmSEt{};
    std::array<QComboBox*, 2> ImgCombo{};
    std::array<QTreeView*, 2> lstDir{};
    std::array<QFileSystemModel*, 2> dirModel{};
    std::array<QLabel*, 2> lblCale{};
    std::array<QFrame*, 4> Shape2{};

public slots:
    void ImgCombo_Change(int index);
    void lstDir_Change(int index);
    void cmdAccepta_Click();
    void cmdRenunta_Click();

protected:
    bool event(QEvent* e) override;           // Form_Activate: rounded outline
    void paintEvent(QPaintEvent* e) override; // a green edge along the rounded outline
    void closeEvent(QCloseEvent* e) override; // closed by the window manager: as "Renunta"

private:
    void unload();
    void folderChosen(int index, const QModelIndex& current);

    frmServer& main_;
    std::array<QString, 2> root_;
    std::array<QString, 2> path_;
    bool unloading_ = false;
};
