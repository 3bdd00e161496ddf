#pragma once
// Every file choice goes through a FileChooser, so tests can answer it. The real one, in the
// window layer, is a QFileDialog.
#include <QList>
#include <QString>
#include <optional>

namespace files {

struct FileRequest {
    bool save = false; // save dialog (true) or open dialog (false)
    QString title;
    QString filter;        // e.g. "*.bak"
    QString defaultSuffix; // e.g. "bak"
    QString startFolder;
    bool overwritePrompt = false;
    QString fileName; // offered as the chosen file when the dialog opens; may be empty
    bool operator==(const FileRequest&) const = default;
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<QString> choose(const FileRequest& request) = 0;
};

class ScriptedFileChooser : public FileChooser {
public:
    std::optional<QString> choose(const FileRequest& request) override {
        requests_.append(request);
        if (answers_.isEmpty())
            return std::nullopt;
        return answers_.takeFirst();
    }
    void answer(std::optional<QString> path) { answers_.append(std::move(path)); }
    const QList<FileRequest>& requests() const { return requests_; }

private:
    QList<FileRequest> requests_;
    QList<std::optional<QString>> answers_;
};

} // namespace files
