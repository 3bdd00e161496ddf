#pragma once
// The real file chooser: a modal QFileDialog for saving or opening one file.
#include "common/filechooser.h"
#include <QFileDialog>
#include <functional>

class QWidget;

namespace files {

class QtFileChooser : public FileChooser {
public:
    explicit QtFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<QString> choose(const FileRequest& request) override;

    // Called with the dialog just before it runs, e.g. for a test to answer it.
    void setAboutToShow(std::function<void(QFileDialog&)> hook) { aboutToShow_ = std::move(hook); }

    // Sets up a dialog for a request (title, filter, suffix, folder, mode, overwrite prompt).
    static void configure(QFileDialog& dialog, const FileRequest& request);

private:
    QWidget* parent_;
    std::function<void(QFileDialog&)> aboutToShow_;
};

} // namespace files
