/*
 * Implements Display with a dialog that appears only when it is needed. begin only restarts a
 * clock. The first advance after thresholdMs builds and shows the dialog. end destroys the dialog
 * and is also run by begin and by the destructor. The clock being valid marks that a step is in
 * progress.
 */
#include "common/ui/progresswindow.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace progress {

ProgressWindow::ProgressWindow(QWidget* parent, int thresholdMs)
    : parent_(parent), thresholdMs_(thresholdMs) {}

ProgressWindow::~ProgressWindow() {
    end();
}

void ProgressWindow::begin(const QString& step) {
    end();
    step_ = step;
    clock_.start();
}

void ProgressWindow::advance(int percent) {
    // An advance outside begin and end does nothing.
    if (!clock_.isValid())
        return;
    if (!window_) {
        // With the default 500 ms, an advance at 300 ms is dropped, while one at 600 ms builds the
        // window. A step shorter than the threshold never shows anything.
        if (clock_.elapsed() < thresholdMs_)
            return;
        // Modal to the window the step was started from.
        QWidget* owner = parent_ ? parent_.data() : QApplication::activeWindow();
        window_ = new QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        window_->setObjectName(QStringLiteral("frmProgres"));
        window_->setWindowTitle(step_);
        window_->setWindowModality(Qt::WindowModal);
        label_ = new QLabel(step_, window_);
        label_->setObjectName(QStringLiteral("lblPas"));
        bar_ = new QProgressBar(window_);
        bar_->setObjectName(QStringLiteral("pbProgres"));
        bar_->setRange(0, 100);
        auto* layout = new QVBoxLayout(window_);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        window_->setMinimumWidth(320);
        window_->show();
    }
    bar_->setValue(percent);
    // The statement runs on this thread: the window is repainted here or not at all. Input
    // waits until the step is over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ProgressWindow::end() {
    clock_.invalidate();
    if (window_) {
        window_->hide();
        // label_ and bar_ are children of the dialog and are deleted with it, so their pointers
        // are cleared as well.
        delete window_;
        window_ = nullptr;
        label_ = nullptr;
        bar_ = nullptr;
    }
}

} // namespace progress
