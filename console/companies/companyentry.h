#pragma once
// The new-company panel's rules over plain strings: the entry check, the duplicate check
// against the company list, and the texts the panel shows.
#include <QList>
#include <QString>
#include <optional>

namespace companies {

// Mode markers of the new-company panel.
inline const QString ModeNew = QStringLiteral("NOU");
inline const QString ModeReopen = QStringLiteral("RED");

// Valuation methods offered, in this order.
QStringList valuationMethods();

// The fiscal year the year box writes: 0 when empty, the number when the text is decimal
// digits only, nothing when it is not such a number (which counts as out of range).
std::optional<int> yearValue(const QString& yearText);

struct Entry {
    QString name; // without surrounding blanks
    int year = 0;
};
// The entry check: a name that is not blank and a year from 1999 to 2100. Nothing when the
// entry is refused.
std::optional<Entry> checkEntry(const QString& nameText, const QString& yearText);

// Whether a company name, with its year, makes a single plain file name for the database
// files ("<name>_<year>.mdf" in the data folder): no path separator ("/", or "\\" of the
// other platform), no control character, not dots only, and short enough for the file system.
bool makesPlainFileName(const QString& name, int year);

struct ListedCompany {
    QString name;
    QString year;
};
// True when a listed row holds the same name (no letter case, no surrounding blanks) and the
// same year.
bool isDuplicate(const Entry& entry, const QList<ListedCompany>& listed);

// Messages and questions of the panel.
inline const QString NewCompanyTitle = QStringLiteral("Societate Noua");
inline const QString ReopenQuestion =
    QStringLiteral("Doriti sa redeschideti o societate mai veche?");
QString reopenConfirmation(const QString& company);
inline const QString EntryRefused =
    QStringLiteral("Date eronate!\r\nNumele societatii nu a fost completat sau exercitiul nu "
                   "este in domeniul 1999-2100!");
inline const QString EntryRefusedTitle = QStringLiteral("Date Gresite!");
inline const QString NameRefused =
    QStringLiteral("Numele societatii nu poate contine \"/\", \"\\\" sau caractere de control "
                   "si nu poate fi format doar din puncte!");
inline const QString DuplicateRefused =
    QStringLiteral("Exista o societate cu acelasi nume si acelasi exercitiu!");
inline const QString DuplicateTitle = QStringLiteral("Date Gresite");
inline const QString NoFolders = QStringLiteral("Nu este configurata calea fisierelor!");
inline const QString NoFoldersTitle = QStringLiteral("Configurati Sistemul");
inline const QString ConfStatement = QStringLiteral("SELECT * FROM Conf");
inline const QString ConfirmTitle = QStringLiteral("Creere Baza");
QString confirmationText(const QString& nameAsTyped, int year, const QString& method,
                         const QString& dataFolder, const QString& logFolder);
inline const QString UnexpectedError =
    QStringLiteral("A aparut o eroare neprevazuta! \r\n Sunati la departamentul tehnic !");
inline const QString UnexpectedErrorTitle = QStringLiteral("Date Gresite");

// Shared by the company operations.
// A command that works on the current company refuses when the list has none (it is empty,
// e.g. after the last company was deleted, while the label still shows the old name).
inline const QString NoCompanySelected = QStringLiteral("Nu ati selectat nici o societate!");
inline const QString SuccessText = QStringLiteral("Operatiune executata cu succes !!");
inline const QString ErrorTitle = QStringLiteral("Eroare");

} // namespace companies
