/*
 * Shows a QFileDialog, set up from a FileRequest, over the window that ownerWindow picks. It
 * returns the first chosen path, or nothing when the dialog is cancelled.
 */
#include "common/ui/qtfilechooser.h"
#include "common/ui/qtmessagedialog.h"

namespace files {

void QtFileChooser::configure(QFileDialog& dialog, const FileRequest& request) {
    dialog.setWindowTitle(request.title);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.filter.isEmpty())
        dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.startFolder.isEmpty())
        dialog.setDirectory(request.startFolder);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // The option reverses the request's flag: overwritePrompt false sets DontConfirmOverwrite, so
    // no overwrite question is asked.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
}

std::optional<QString> QtFileChooser::choose(const FileRequest& request) {
    QWidget* owner = msg::ownerWindow(parent_);
    QFileDialog dialog(owner);
    dialog.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    configure(dialog, request);
    // The hook runs after configure, so a test sees the dialog fully set up.
    if (aboutToShow_)
        aboutToShow_(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with no selected file also returns nothing.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

} // namespace files
