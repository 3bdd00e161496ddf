#pragma once
// The two storage folders of Conf (data files and log files of new company databases): the
// statements that read, create and store them, and the checks a chosen pair must pass.
#include <QString>
#include <optional>

namespace config {

QString confStatement();       // reads the row
QString defaultRowStatement(); // the row written into an empty table: both folders the root
// Writes both folders into every row; quotes doubled, so a folder with an apostrophe is stored
// as chosen.
QString updateStatement(const QString& dataPath, const QString& logPath);

// Which drive combo box a refusal sends the focus to.
enum PathGroup { DataGroup = 0, LogGroup = 1 };

struct Refusal {
    QString message;
    int focus = DataGroup;
    bool operator==(const Refusal&) const = default;
};

// The checks of "Accepta", in order: data path empty, log path empty, data path a drive root,
// log path a drive root. Nothing when the pair may be stored.
std::optional<Refusal> validatePaths(const QString& dataPath, const QString& logPath);

// Title of the refusal messages.
inline const QString RefusalTitle = QStringLiteral("Date Incorecte");

struct StoredPaths {
    QString data;
    QString log;
    bool operator==(const StoredPaths&) const = default;
};

// Reads the first row of Conf. An empty table gets the default row and the answer is nothing
// (the caller reports it and opens nothing). Throws srv::ServerError when a statement fails.
std::optional<StoredPaths> readOrCreateConf();

// Stores the pair. Throws srv::ServerError when the statement fails.
void storePaths(const QString& dataPath, const QString& logPath);

} // namespace config
