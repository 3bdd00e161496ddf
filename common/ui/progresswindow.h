#pragma once
// The small window of a long step: its name and a bar with the percent, modal to the window it
// belongs to, without a cancel button. It shows only once the step has lasted longer than the
// threshold; the step runs on the window's thread, so each advance repaints it at once.
#include "common/progress.h"
#include <QElapsedTimer>
#include <QPointer>

class QDialog;
class QLabel;
class QProgressBar;
class QWidget;

namespace progress {

class ProgressWindow : public Display {
public:
    explicit ProgressWindow(QWidget* parent = nullptr, int thresholdMs = 500);
    ~ProgressWindow() override;
    void setParent(QWidget* parent) { parent_ = parent; }
    void begin(const QString& step) override;
    void advance(int percent) override;
    void end() override;

private:
    QPointer<QWidget> parent_;
    int thresholdMs_;
    QString step_;
    QElapsedTimer clock_;
    QDialog* window_ = nullptr;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
};

} // namespace progress
