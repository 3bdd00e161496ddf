/*
 * Checks the new-company panel's input and builds its texts. yearValue turns the year box into a
 * number. checkEntry adds the name and range rule on top of that. makesPlainFileName tests whether
 * the name can form the database file names. isDuplicate compares an accepted entry with the
 * listed companies, reading their years through the same yearValue.
 */
#include "console/companies/companyentry.h"
#include <QRegularExpression>

namespace companies {

QStringList valuationMethods() {
    return {QStringLiteral("FIFO"), QStringLiteral("LIFO"), QStringLiteral("CUMP")};
}

std::optional<int> yearValue(const QString& yearText) {
    const QString text = yearText.trimmed();
    // An empty box gives 0, which checkEntry then refuses as below 1999.
    if (text.isEmpty())
        return 0;
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Only ASCII digits pass, so a sign, an inner blank or any other character is refused before
    // toInt runs.
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        return std::nullopt; // too long to be a year
    return value;
}

std::optional<Entry> checkEntry(const QString& nameText, const QString& yearText) {
    const QString name = nameText.trimmed();
    const std::optional<int> year = yearValue(yearText);
    // For example, " 2004 " trims to 2004 and passes. "1998", "" (which gives 0) and "20a4" are
    // refused.
    if (name.isEmpty() || !year || *year < 1999 || *year > 2100)
        return std::nullopt;
    return Entry{name, *year};
}

bool makesPlainFileName(const QString& name, int year) {
    bool onlyDots = true;
    for (const QChar c : name) {
        // Either separator would place the file in another folder, so both are refused on every
        // platform.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
        if (c != QLatin1Char('.'))
            onlyDots = false;
    }
    if (name.isEmpty() || onlyDots)
        return false;
    // The longest file a company writes: its log file. Most file systems hold 255 bytes.
    const QString longest =
        name + QLatin1Char('_') + QString::number(year) + QStringLiteral(".ldf");
    return longest.toUtf8().size() <= 255;
}

bool isDuplicate(const Entry& entry, const QList<ListedCompany>& listed) {
    // The year is compared as the number it writes, so "02004" meets "2004".
    for (const ListedCompany& row : listed) {
        const std::optional<int> rowYear = yearValue(row.year);
        // A row with an unparsable year never matches. A row with an empty year parses to 0 and is
        // excluded by the last test.
        if (row.name.trimmed().compare(entry.name, Qt::CaseInsensitive) == 0 && rowYear &&
            *rowYear == entry.year && !row.year.trimmed().isEmpty())
            return true;
    }
    return false;
}

QString reopenConfirmation(const QString& company) {
    return QStringLiteral("Doriti Redeschiderea  Societatii ") + company + QStringLiteral(" ?");
}

QString confirmationText(const QString& nameAsTyped, int year, const QString& method,
                         const QString& dataFolder, const QString& logFolder) {
    const QString br = QStringLiteral("\r\n");
    return QStringLiteral("Doriti sa creati societatea :") + br + nameAsTyped + br +
           QStringLiteral("pentru exercitiu financiar :") + QString::number(year) + br +
           QStringLiteral("Mod de calcul al gestiunii : ") + br + method + br +
           QStringLiteral("Locatie Fisire : ") + br + dataFolder + br + logFolder;
}

} // namespace companies
