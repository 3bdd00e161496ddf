/*
 * Gives an SQLite connection a NOCASE collation and a set of tsql_ scalar functions for
 * arithmetic, comparison, text, dates, type conversion and catalog lookups. registerFunctions
 * installs all of them, and it must run on a connection before SQL on it names them. Each callback
 * turns its sqlite3_value arguments into QVariants with arg, computes a result, and hands it back
 * through result. An SqlError thrown during the computation is packed by raise into the SQLite
 * error text, and functionError unpacks that text into an SqlError again. dateText, convert,
 * functionError and registerFunctions sit outside the anonymous namespace, and convert also serves
 * the tsql_cast callback.
 */
#include "server/sql/functions.h"

#include "server/messages.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>
#include <cmath>
#include <sqlite3.h>

namespace dbs::sql {
namespace {

// Errors cross the engine as text: a marker, the number, the message.
constexpr char Marker = '\x01';

// The layout is Marker, the decimal number, Marker, then the UTF-8 message; number 245 with
// message "x" becomes \x01 245 \x01 x. functionError parses exactly this layout, so the two must
// change together.
void raise(sqlite3_context* ctx, const SqlError& e) {
    const QByteArray text =
        QByteArray(1, Marker) + QByteArray::number(e.number()) + Marker + e.message().toUtf8();
    // SQLite copies the error text, so the local QByteArray can be released when this returns. The
    // explicit byte length keeps the whole buffer.
    sqlite3_result_error(ctx, text.constData(), int(text.size()));
}

// Every SQLite integer becomes qlonglong, never Int, which is why the LongLong checks elsewhere
// match integer arguments. SQL NULL, and any type not listed, becomes an invalid QVariant, which
// isNull also reports as null.
QVariant arg(sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(v));
    case SQLITE_BLOB:
        return QVariant(
            QByteArray(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v)));
    case SQLITE_TEXT:
        // sqlite3_value_bytes16 counts bytes, so halving it gives the number of UTF-16 code units
        // that fromUtf16 expects.
        return QVariant(QString::fromUtf16(static_cast<const char16_t*>(sqlite3_value_text16(v)),
                                           sqlite3_value_bytes16(v) / 2));
    default:
        return QVariant();
    }
}

// An invalid or null value gives SQL NULL. Int, Bool and LongLong all go out as a 64-bit integer,
// so true becomes 1. Double goes out as a real and QByteArray as a blob. Every other type, QString
// included, goes out as UTF-16 text through toString.
void result(sqlite3_context* ctx, const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        sqlite3_result_null(ctx);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Bool:
        sqlite3_result_int64(ctx, v.toLongLong());
        return;
    case QMetaType::Double:
        sqlite3_result_double(ctx, v.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because b and s are locals
        // that die when the function returns.
        sqlite3_result_blob(ctx, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        const QString s = v.toString();
        sqlite3_result_text16(ctx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
    }
    }
}

// Bool, QString and QByteArray are not numbers here, so text operands take the conversion paths in
// add, divFunction and cmpFunction.
bool isNumber(const QVariant& v) {
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double ||
           v.typeId() == QMetaType::Int;
}

// The text is trimmed first, then each format is tried in list order and the first valid QDateTime
// wins. If no format fits, the result is nullopt, which callers turn into error 241 or use as a
// plain "no".
std::optional<QDateTime> parseDate(const QString& text) {
    const QString t = text.trimmed();
    static const char* const formats[] = {"yyyy-MM-dd hh:mm:ss.zzz",
                                          "yyyy-MM-dd hh:mm:ss",
                                          "yyyy-MM-dd hh:mm",
                                          "yyyy-MM-dd",
                                          "yyyyMMdd",
                                          "yyyy-MM-ddThh:mm:ss",
                                          "yyyy-MM-ddThh:mm:ss.zzz",
                                          "yyyyMMdd hh:mm:ss",
                                          "yyyy-MM-dd hh:mm:ss.z",
                                          "yyyy-MM-dd hh:mm:ss.zz",
                                          "MM/dd/yyyy",
                                          "MM/dd/yyyy hh:mm:ss"};
    for (const char* f : formats) {
        const QDateTime d = QDateTime::fromString(t, QLatin1String(f));
        if (d.isValid())
            return d;
    }
    return std::nullopt;
}

// Gives the type word used in conversion messages. Anything that is not QString or Double, blobs
// included, is reported as "int".
QString typeWord(const QVariant& v) {
    if (v.typeId() == QMetaType::QString)
        return QStringLiteral("varchar");
    if (v.typeId() == QMetaType::Double)
        return QStringLiteral("float");
    return QStringLiteral("int");
}

// The message arguments are the source type word, the value as text, and the target type name.
SqlError conversionError(const QVariant& value, const QString& type) {
    return error(245, {typeWord(value), value.toString(), type});
}

// Text -> the number type of the other operand (data type precedence: numbers win).
QVariant toNumber(const QVariant& text, const QVariant& like) {
    const QString s = text.toString().trimmed();
    if (like.typeId() == QMetaType::LongLong) {
        if (s.isEmpty())
            return qlonglong(0);
        bool ok = false;
        const qlonglong v = s.toLongLong(&ok);
        if (!ok)
            throw conversionError(text, QStringLiteral("int"));
        return v;
    }
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok)
        throw error(8114, {QStringLiteral("varchar"), QStringLiteral("float")});
    return v;
}

// NULL on either side gives NULL. With no number on either side, two blobs are joined as bytes and
// every other pair is joined as strings. With one number and one text, the text is either read as
// a date plus days or converted to the number's type. Two LongLongs then add as integers, and
// every other pair adds as doubles, Int included.
QVariant add(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull())
        return QVariant();
    const bool an = isNumber(a), bn = isNumber(b);
    if (!an && !bn) {
        if (a.typeId() == QMetaType::QByteArray && b.typeId() == QMetaType::QByteArray)
            return a.toByteArray() + b.toByteArray();
        return a.toString() + b.toString();
    }
    QVariant x = a, y = b;
    // Exactly one side is a number here. If the text is not taken as a date, it is converted by
    // toNumber and written back into the slot it came from, x or y.
    if (!an || !bn) {
        const QVariant& text = an ? b : a;
        const QVariant& number = an ? a : b;
        // A date and a number: days added.
        if (text.typeId() == QMetaType::QString) {
            if (const auto d = parseDate(text.toString());
                d && text.toString().size() >= 10 && text.toString()[4] == u'-') {
                const double days = number.toDouble();
                // The number counts days, fractions included. 1.5 adds 129600000 ms, a day and
                // twelve hours, and llround rounds to the nearest millisecond. The result is date
                // text from dateText, not a number.
                return dateText(d->addMSecs(qint64(std::llround(days * 86400000.0))));
            }
        }
        (an ? y : x) = toNumber(text, number);
    }
    if (x.typeId() == QMetaType::LongLong && y.typeId() == QMetaType::LongLong)
        return x.toLongLong() + y.toLongLong();
    return x.toDouble() + y.toDouble();
}

// Any SqlError from a conversion inside add is turned into an SQLite error through raise.
void addFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        result(ctx, add(arg(argv[0]), arg(argv[1])));
    } catch (const SqlError& e) {
        raise(ctx, e);
    }
}

// This one callback serves both division and modulo. A non-null sqlite3_user_data selects modulo,
// and only the tsql_mod registration supplies one. NULL on either side gives NULL.
void divFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        QVariant a = arg(argv[0]), b = arg(argv[1]);
        if (a.isNull() || b.isNull()) {
            sqlite3_result_null(ctx);
            return;
        }
        // A text dividend takes the divisor's type when the divisor is a number. Otherwise it is
        // read as a whole number, so '6' / '4' first becomes 6 and then 4 and gives 1.
        if (!isNumber(a))
            a = toNumber(a, isNumber(b) ? b : QVariant(qlonglong(0)));
        if (!isNumber(b))
            b = toNumber(b, a);
        const bool modulo = sqlite3_user_data(ctx) != nullptr;
        if (b.toDouble() == 0)
            throw error(8134);
        // Two LongLongs use C++ integer arithmetic, which truncates toward zero: 7 / 2 gives 3 and
        // -7 % 2 gives -1. Every other pair uses doubles, where fmod keeps the sign of the
        // dividend.
        if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
            result(ctx, modulo ? a.toLongLong() % b.toLongLong() : a.toLongLong() / b.toLongLong());
        else
            result(ctx,
                   modulo ? std::fmod(a.toDouble(), b.toDouble()) : a.toDouble() / b.toDouble());
    } catch (const SqlError& e) {
        raise(ctx, e);
    }
}

// Only trailing U+0020 spaces are dropped, not tabs, so 'a  ' compares equal to 'a' in
// cmpFunction.
QString rtrimmed(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == u' ')
        --n;
    return s.left(n);
}

// -1, 0, 1 or NULL: data type precedence, text without letter case or trailing blanks.
void cmpFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        QVariant a = arg(argv[0]), b = arg(argv[1]);
        if (a.isNull() || b.isNull()) {
            sqlite3_result_null(ctx);
            return;
        }
        // There are four cases: both numbers, exactly one number, two blobs, or text. The
        // expression x < y ? -1 : x > y gives -1, 0 or 1, because the bool converts to 0 or 1. For
        // example, cmp(2, '10') gives -1 and cmp('abc ', 'ABC') gives 0.
        const bool an = isNumber(a), bn = isNumber(b);
        int r = 0;
        if (an && bn) {
            if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
                r = a.toLongLong() < b.toLongLong() ? -1 : a.toLongLong() > b.toLongLong();
            else
                r = a.toDouble() < b.toDouble() ? -1 : a.toDouble() > b.toDouble();
        } else if (an || bn) {
            if (an)
                b = toNumber(b, a);
            else
                a = toNumber(a, b);
            // Once the text side has been converted, the pair is always compared as doubles, even
            // when both sides are now LongLong.
            r = a.toDouble() < b.toDouble() ? -1 : a.toDouble() > b.toDouble();
        } else if (a.typeId() == QMetaType::QByteArray && b.typeId() == QMetaType::QByteArray) {
            // QByteArray ordering is by unsigned bytes, and a prefix sorts before the longer
            // array.
            r = a.toByteArray() < b.toByteArray() ? -1 : a.toByteArray() > b.toByteArray();
        } else {
            const int c =
                rtrimmed(a.toString()).compare(rtrimmed(b.toString()), Qt::CaseInsensitive);
            r = c < 0 ? -1 : c > 0;
        }
        sqlite3_result_int(ctx, r);
    } catch (const SqlError& e) {
        raise(ctx, e);
    }
}

// The NOCASE collation of the server's text columns: letter case and trailing blanks do not
// count ('a' = 'A  ').
int compareText(void*, int n1, const void* s1, int n2, const void* s2) {
    // Trailing spaces are cut from both sides first. If every remaining byte is below 0x80, the
    // bytes are compared with tolower. Otherwise both sides are decoded as UTF-8 and compared with
    // QString's case-insensitive compare, whose result may be any negative or positive value, not
    // only -1 or 1. For example, 'a' against 'A  ' trims n2 to 1, finds equal bytes and returns 0.
    const auto* a = static_cast<const unsigned char*>(s1);
    const auto* b = static_cast<const unsigned char*>(s2);
    while (n1 > 0 && a[n1 - 1] == ' ')
        --n1;
    while (n2 > 0 && b[n2 - 1] == ' ')
        --n2;
    bool ascii = true;
    // The loops stop at the first byte of 0x80 or more, and the second loop is skipped when the
    // first already found one.
    for (int i = 0; i < n1 && ascii; ++i)
        ascii = a[i] < 0x80;
    for (int i = 0; i < n2 && ascii; ++i)
        ascii = b[i] < 0x80;
    if (ascii) {
        const int n = std::min(n1, n2);
        for (int i = 0; i < n; ++i) {
            const int ca = std::tolower(a[i]), cb = std::tolower(b[i]);
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        // When one side is a prefix of the other, the shorter sorts first: 'ab' comes before
        // 'abc'.
        return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
    }
    const QString x = QString::fromUtf8(reinterpret_cast<const char*>(a), n1);
    const QString y = QString::fromUtf8(reinterpret_cast<const char*>(b), n2);
    return x.compare(y, Qt::CaseInsensitive);
}

// All arguments are converted first. Any NULL argument gives NULL without calling fn, so every
// function built on this returns NULL for a NULL input. Only the call to fn sits inside the try,
// and its SqlError becomes an SQLite error through raise.
template <typename Fn>
void textFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv, Fn fn) {
    QVariantList args;
    for (int i = 0; i < argc; ++i)
        args << arg(argv[i]);
    for (const QVariant& a : args) {
        if (a.isNull()) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    try {
        result(ctx, fn(args));
    } catch (const SqlError& e) {
        raise(ctx, e);
    }
}

// The body is passed as variadic arguments so that commas inside the braces do not split the macro
// arguments. The lambda captures by reference, which is how bodies such as objectIdFunction reach
// ctx.
#define TEXT_FUNCTION(name, ...)                                                                   \
    void name(sqlite3_context* ctx, int argc, sqlite3_value** argv) {                              \
        textFunction(ctx, argc, argv, [&](const QVariantList& a) -> QVariant __VA_ARGS__);         \
    }

// A negative count is raised to 0, so left('abc', -1) is empty. QString::left returns the whole
// string when the count passes its end.
TEXT_FUNCTION(leftFunction, { return a[0].toString().left(qMax<qsizetype>(0, a[1].toLongLong())); })
TEXT_FUNCTION(rightFunction,
              { return a[0].toString().right(qMax<qsizetype>(0, a[1].toLongLong())); })
TEXT_FUNCTION(charindexFunction, {
    const qsizetype from = a.size() > 2 ? qMax<qlonglong>(1, a[2].toLongLong()) - 1 : 0;
    return qlonglong(a[1].toString().indexOf(a[0].toString(), from, Qt::CaseInsensitive) + 1);
})
TEXT_FUNCTION(replaceFunction, {
    if (a[1].toString().isEmpty())
        return a[0].toString();
    return a[0].toString().replace(a[1].toString(), a[2].toString(), Qt::CaseInsensitive);
})
TEXT_FUNCTION(spaceFunction, { return QString(qMax<qlonglong>(0, a[0].toLongLong()), u' '); })
TEXT_FUNCTION(replicateFunction,
              { return a[0].toString().repeated(qMax<qlonglong>(0, a[1].toLongLong())); })
TEXT_FUNCTION(reverseFunction, {
    QString s = a[0].toString();
    std::reverse(s.begin(), s.end());
    return s;
})
TEXT_FUNCTION(charFunction, { return QString(QChar(char16_t(a[0].toLongLong()))); })
TEXT_FUNCTION(asciiFunction, {
    const QString s = a[0].toString();
    return s.isEmpty() ? QVariant() : QVariant(qlonglong(s[0].unicode()));
})
TEXT_FUNCTION(datalengthFunction, {
    if (a[0].typeId() == QMetaType::QByteArray)
        return qlonglong(a[0].toByteArray().size());
    if (isNumber(a[0]))
        return qlonglong(a[0].typeId() == QMetaType::Double ? 8 : 4);
    return qlonglong(a[0].toString().toUtf8().size());
})
TEXT_FUNCTION(stuffFunction, {
    QString s = a[0].toString();
    const qlonglong start = a[1].toLongLong(), length = a[2].toLongLong();
    if (start < 1 || start > s.size() || length < 0)
        return QVariant();
    return s.replace(start - 1, length, a[3].toString());
})
TEXT_FUNCTION(strFunction, {
    const int length = a.size() > 1 ? int(a[1].toLongLong()) : 10;
    const int decimals = a.size() > 2 ? int(a[2].toLongLong()) : 0;
    const QString s = QString::number(a[0].toDouble(), 'f', decimals);
    return s.size() > length ? QString(length, u'*') : s.rightJustified(length, u' ');
})
TEXT_FUNCTION(isnumericFunction, {
    if (isNumber(a[0]))
        return qlonglong(1);
    bool ok = false;
    a[0].toString().trimmed().toDouble(&ok);
    return qlonglong(ok ? 1 : 0);
})
TEXT_FUNCTION(isdateFunction, { return qlonglong(parseDate(a[0].toString()) ? 1 : 0); })

void newidFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    // createUuid gives a random UUID, which is shown without braces and in upper case. The
    // function is registered as non-deterministic, so SQLite calls it again for each evaluation
    // instead of reusing a value.
    result(ctx, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// The LIKE pattern is turned into a regular expression: % becomes .*, _ becomes ., a [set] stays a
// character class, and every other character is escaped. One leading and one trailing % are
// dropped. The regex is not anchored and match searches the whole string, so the first match
// anywhere is found. For example, '%b_d%' on 'abcd' gives the regex b.d, which starts at index 1,
// so the function returns 2.
void patindexFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    textFunction(ctx, argc, argv, [&](const QVariantList& a) -> QVariant {
        // %pattern%: the first place the inner pattern matches, by the LIKE rules.
        QString p = a[0].toString();
        const QString s = a[1].toString();
        QString inner = p;
        if (inner.startsWith(u'%'))
            inner.remove(0, 1);
        if (inner.endsWith(u'%'))
            inner.chop(1);
        QString rx;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            const QChar c = inner[i];
            if (c == u'%')
                rx += QStringLiteral(".*");
            else if (c == u'_')
                rx += u'.';
            else if (c == u'[') {
                // The closing bracket is searched for from the character after the opening one. If
                // there is none, the bracket is kept as a literal.
                const qsizetype end = inner.indexOf(u']', i + 1);
                if (end < 0) {
                    rx += QStringLiteral("\\[");
                } else {
                    // The contents are escaped so that regex characters stay literal, then the
                    // escaped '-' is turned back so ranges like a-z still work. A leading ^ stays
                    // unescaped and negates the class.
                    QString set = inner.mid(i + 1, end - i - 1);
                    if (set.startsWith(u'^'))
                        set = u'^' + QRegularExpression::escape(set.mid(1))
                                         .replace(QStringLiteral("\\-"), QStringLiteral("-"));
                    else
                        set = QRegularExpression::escape(set).replace(QStringLiteral("\\-"),
                                                                      QStringLiteral("-"));
                    rx += u'[' + set + u']';
                    // This moves i onto the closing bracket, and the loop's ++i then steps past
                    // it.
                    i = end;
                }
            } else
                rx += QRegularExpression::escape(QString(c));
        }
        const QRegularExpression re(rx, QRegularExpression::CaseInsensitiveOption);
        const auto m = re.match(s);
        // capturedStart is 0-based, so adding 1 gives a 1-based position, and 0 means there was no
        // match.
        return qlonglong(m.hasMatch() ? m.capturedStart() + 1 : 0);
    });
}

// ---- dates -----------------------------------------------------------------------------------

QString datePartName(const QString& part) {
    // Each alias maps to one canonical part name, and the lookup uses the lowercased text. For
    // instance y means dayofyear, m means month and n means minute.
    static const QHash<QString, QString> names = {{"year", "year"},
                                                  {"yy", "year"},
                                                  {"yyyy", "year"},
                                                  {"quarter", "quarter"},
                                                  {"qq", "quarter"},
                                                  {"q", "quarter"},
                                                  {"month", "month"},
                                                  {"mm", "month"},
                                                  {"m", "month"},
                                                  {"dayofyear", "dayofyear"},
                                                  {"dy", "dayofyear"},
                                                  {"y", "dayofyear"},
                                                  {"day", "day"},
                                                  {"dd", "day"},
                                                  {"d", "day"},
                                                  {"week", "week"},
                                                  {"wk", "week"},
                                                  {"ww", "week"},
                                                  {"weekday", "weekday"},
                                                  {"dw", "weekday"},
                                                  {"hour", "hour"},
                                                  {"hh", "hour"},
                                                  {"minute", "minute"},
                                                  {"mi", "minute"},
                                                  {"n", "minute"},
                                                  {"second", "second"},
                                                  {"ss", "second"},
                                                  {"s", "second"},
                                                  {"millisecond", "millisecond"},
                                                  {"ms", "millisecond"}};
    // value returns an empty QString for an unknown key, which is how an unknown part is detected.
    // Error 155 then quotes the part as it was written.
    const QString n = names.value(part.toLower());
    if (n.isEmpty())
        throw error(155, {part});
    return n;
}

// A number counts days, fractions included, from the fixed base date built on the next line, so
// 1.25 is one day and six hours after it. Text goes through parseDate, and text that fails raises
// error 241.
QDateTime dateArg(const QVariant& v) {
    if (isNumber(v))
        return QDateTime(QDate(1900, 1, 1), QTime(0, 0))
            .addMSecs(qint64(std::llround(v.toDouble() * 86400000.0)));
    const auto d = parseDate(v.toString());
    if (!d)
        throw error(241);
    return *d;
}

// The count comes straight from a number, or from text read as a whole number, so '3' works and
// '1.5' raises an error. Dayofyear and weekday both add days, quarter adds three months, and any
// part not listed, such as millisecond, adds milliseconds. Qt's addMonths and addYears clamp to
// the last valid day, so day 31 plus one month in a 30-day month gives day 30. The result is
// dateText text.
TEXT_FUNCTION(dateaddFunction, {
    const QString part = datePartName(a[0].toString());
    const qlonglong n =
        isNumber(a[1]) ? a[1].toLongLong() : toNumber(a[1], qlonglong(0)).toLongLong();
    const QDateTime d = dateArg(a[2]);
    QDateTime r;
    if (part == u"year")
        r = d.addYears(int(n));
    else if (part == u"quarter")
        r = d.addMonths(int(n * 3));
    else if (part == u"month")
        r = d.addMonths(int(n));
    else if (part == u"day" || part == u"dayofyear" || part == u"weekday")
        r = d.addDays(n);
    else if (part == u"week")
        r = d.addDays(n * 7);
    else if (part == u"hour")
        r = d.addSecs(n * 3600);
    else if (part == u"minute")
        r = d.addSecs(n * 60);
    else if (part == u"second")
        r = d.addSecs(n);
    else
        r = d.addMSecs(n);
    return dateText(r);
})

TEXT_FUNCTION(datediffFunction, {
    const QString part = datePartName(a[0].toString());
    const QDateTime x = dateArg(a[1]), y = dateArg(a[2]);
    const QDate dx = x.date(), dy = y.date();
    if (part == u"year")
        return qlonglong(dy.year() - dx.year());
    if (part == u"quarter")
        return qlonglong((dy.year() - dx.year()) * 4 + (dy.month() - 1) / 3 - (dx.month() - 1) / 3);
    if (part == u"month")
        return qlonglong((dy.year() - dx.year()) * 12 + dy.month() - dx.month());
    if (part == u"day" || part == u"dayofyear" || part == u"weekday")
        return qlonglong(dx.daysTo(dy));
    if (part == u"week")
        return qlonglong((dx.daysTo(dy) + dx.dayOfWeek() % 7 - dy.dayOfWeek() % 7) / 7);
    // boundaries crossed: truncate both to the unit first
    auto floorTo = [](const QDateTime& d, qint64 unitMs) {
        // Counts whole units from the fixed base date to d: milliseconds since midnight divided by
        // the unit, plus days since the base times units per day. The difference of the two counts
        // is the number of unit boundaries crossed, so 10:59 to 11:01 is 1 hour. The calendar
        // parts above likewise subtract fields, so December to the next January is 1 year.
        return QDateTime(d.date(), QTime(0, 0)).msecsTo(d) / unitMs +
               QDate(1900, 1, 1).daysTo(d.date()) * (86400000 / unitMs);
    };
    const qint64 unit = part == u"hour"     ? 3600000
                        : part == u"minute" ? 60000
                        : part == u"second" ? 1000
                                            : 1;
    return qlonglong(floorTo(y, unit) - floorTo(x, unit));
})

qlonglong datePart(const QString& part, const QDateTime& d) {
    // Returns one numeric field of d for a canonical part name, and any part not listed, such as
    // millisecond, returns the milliseconds.
    if (part == u"year")
        return d.date().year();
    if (part == u"quarter")
        return (d.date().month() - 1) / 3 + 1;
    if (part == u"month")
        return d.date().month();
    if (part == u"dayofyear")
        return d.date().dayOfYear();
    if (part == u"day")
        return d.date().day();
    if (part == u"week")
        return (d.date().dayOfYear() + QDate(d.date().year(), 1, 1).dayOfWeek() % 7 - 1) / 7 + 1;
    // Sunday gives 7 % 7 + 1 = 1 and Monday gives 1 % 7 + 1 = 2, so Saturday is 7.
    if (part == u"weekday")
        return d.date().dayOfWeek() % 7 + 1; // Sunday first
    if (part == u"hour")
        return d.time().hour();
    if (part == u"minute")
        return d.time().minute();
    if (part == u"second")
        return d.time().second();
    return d.time().msec();
}

// The part is made canonical before datePart sees it. datenameFunction below also uses datePart,
// except for month and weekday, which get English names from the C locale.
TEXT_FUNCTION(datepartFunction, { return datePart(datePartName(a[0].toString()), dateArg(a[1])); })

TEXT_FUNCTION(datenameFunction, {
    const QString part = datePartName(a[0].toString());
    const QDateTime d = dateArg(a[1]);
    if (part == u"month")
        return QLocale::c().monthName(d.date().month());
    if (part == u"weekday")
        return QLocale::c().dayName(d.date().dayOfWeek());
    return QString::number(datePart(part, d));
})

void castFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        // The arguments arrive in this order: the value, the type name, length, precision, scale
        // and style. sqlite3_value_int reads NULL as 0. declaredVariable is false here, so a
        // length of -1 makes convert use 30.
        TypeSpec t;
        t.name = arg(argv[1]).toString();
        t.length = int(sqlite3_value_int(argv[2]));
        t.precision = int(sqlite3_value_int(argv[3]));
        t.scale = int(sqlite3_value_int(argv[4]));
        result(ctx, convert(arg(argv[0]), t, false, arg(argv[5])));
    } catch (const SqlError& e) {
        raise(ctx, e);
    }
}

// ---- the catalog -----------------------------------------------------------------------------

QVariant queryValue(sqlite3* db, const char* sql, const QString& bound) {
    // Runs sql on the connection of the calling function with one text parameter bound to ?1. It
    // returns the first column of the first row, or an invalid QVariant when prepare fails or
    // there is no row. The statement is finalized in both of those cases once prepare has
    // succeeded.
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return {};
    sqlite3_bind_text16(stmt, 1, bound.utf16(), int(bound.size() * 2), SQLITE_TRANSIENT);
    QVariant v;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        v = arg(sqlite3_column_value(stmt, 0));
    sqlite3_finalize(stmt);
    return v;
}

// Keeps what follows the last dot, then strips one pair of surrounding brackets, so 'dbo.[Orders]'
// gives 'Orders'.
QString lastNamePart(const QString& name) {
    QString n = name.trimmed();
    const qsizetype dot = n.lastIndexOf(u'.');
    if (dot >= 0)
        n = n.mid(dot + 1);
    if (n.startsWith(u'[') && n.endsWith(u']'))
        n = n.mid(1, n.size() - 2);
    return n;
}

TEXT_FUNCTION(objectIdFunction, {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const QString n = lastNamePart(a[0].toString());
    if (n.startsWith(u'#')) {
        // Names starting with # are looked up only in the temp schema.
        const QVariant id = queryValue(
            db, "SELECT rowid FROM temp.sqlite_master WHERE type = 'table' AND name = ?1", n);
        // Temp ids are negated, so rowid 3 becomes -3 and cannot clash with positive main-schema
        // ids. No row gives NULL.
        return id.isNull() ? QVariant() : QVariant(-id.toLongLong());
    }
    QVariant id = queryValue(db,
                             "SELECT rowid FROM main.sqlite_master WHERE type IN ('table', "
                             "'view') AND name = ?1 COLLATE NOCASE",
                             n);
    if (id.isNull()) {
        // Procedure ids are rowids shifted by 1000000, so rowid 5 becomes 1000005.
        // objectNameFunction undoes this for ids above 1000000. Because these lookups depend on
        // table contents, they are registered as non-deterministic.
        id = queryValue(db, "SELECT 1000000 + rowid FROM main.sys_procedures WHERE name = ?1", n);
    }
    return id;
})

TEXT_FUNCTION(objectNameFunction, {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const qlonglong id = a[0].toLongLong();
    if (id > 1000000)
        return queryValue(db, "SELECT name FROM main.sys_procedures WHERE rowid = ?1 - 1000000",
                          QString::number(id));
    return queryValue(db, "SELECT name FROM main.sqlite_master WHERE rowid = ?1",
                      QString::number(id));
})

TEXT_FUNCTION(colLengthFunction, {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const QString table = lastNamePart(a[0].toString());
    const QString column = a[1].toString();
    sqlite3_stmt* stmt = nullptr;
    QVariant out;
    if (sqlite3_prepare_v2(db,
                           "SELECT type FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text16(stmt, 1, table.utf16(), int(table.size() * 2), SQLITE_TRANSIENT);
        sqlite3_bind_text16(stmt, 2, column.utf16(), int(column.size() * 2), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            // Takes the digits after the first '(' of the declared type, so varchar(20) gives 20
            // and decimal(10,2) gives 10. A type with no parenthesis gives 4, and a missing column
            // leaves out invalid, which result sends back as NULL.
            static const QRegularExpression len(QStringLiteral("\\((\\d+)"));
            const QString type = arg(sqlite3_column_value(stmt, 0)).toString();
            const auto m = len.match(type);
            out = m.hasMatch() ? qlonglong(m.captured(1).toLongLong()) : qlonglong(4);
        }
        sqlite3_finalize(stmt);
    }
    return out;
})

// "varchar(20)" -> varchar / 20; "INTEGER" (an identity column) -> int.
struct Declared {
    // Fields that are never set stay invalid QVariants, which the tsql_type* functions return as
    // NULL.
    QString name;
    QVariant length, precision, scale;
};

// The regex takes a base name of letters, underscores and spaces, plus an optional (n) or (n, m).
// Text that does not match keeps its whole lowercased form as the name, with empty captures. For
// example, 'VARCHAR(20)' gives varchar with length 20, 'decimal(10, 2)' gives precision 10 and
// scale 2, 'nchar' gives length 1, and text gives 2147483647. float gets precision 53 and no
// scale.
Declared declared(const QString& type) {
    static const QRegularExpression re(QStringLiteral(
        "^\\s*([A-Za-z_ ]+?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
    Declared d;
    const auto m = re.match(type);
    d.name = m.hasMatch() ? m.captured(1).toLower() : type.toLower();
    if (d.name == u"integer")
        d.name = QStringLiteral("int");
    const bool text = d.name.contains(u"char") || d.name == u"text" || d.name == u"ntext" ||
                      d.name.contains(u"binary");
    if (text)
        d.length =
            m.captured(2).isEmpty()
                ? QVariant(qlonglong(d.name == u"text" || d.name == u"ntext" ? 2147483647 : 1))
                : QVariant(m.captured(2).toLongLong());
    if (d.name == u"decimal" || d.name == u"numeric") {
        d.precision = m.captured(2).isEmpty() ? 18 : m.captured(2).toLongLong();
        d.scale = m.captured(3).isEmpty() ? 0 : m.captured(3).toLongLong();
    } else if (d.name == u"int") {
        d.precision = 10;
        d.scale = 0;
    } else if (d.name == u"smallint") {
        d.precision = 5;
        d.scale = 0;
    } else if (d.name == u"tinyint") {
        d.precision = 3;
        d.scale = 0;
    } else if (d.name == u"bigint") {
        d.precision = 19;
        d.scale = 0;
    } else if (d.name == u"money") {
        d.precision = 19;
        d.scale = 4;
    } else if (d.name == u"float") {
        d.precision = 53;
    }
    return d;
}

// Each wrapper returns one field of declared, and an unset field comes back as NULL.
TEXT_FUNCTION(typenameFunction, { return declared(a[0].toString()).name; })
TEXT_FUNCTION(typelengthFunction, { return declared(a[0].toString()).length; })
TEXT_FUNCTION(typeprecisionFunction, { return declared(a[0].toString()).precision; })
TEXT_FUNCTION(typescaleFunction, { return declared(a[0].toString()).scale; })

QString styled(const QDateTime& d, int style) {
    // style % 100 picks the layout, and 100 or more switches two-digit years to four. So 101 gives
    // MM/dd/yyyy and 1 gives MM/dd/yy. Styles 8, 20, 21 and 23 ignore the century. Every other
    // style, 0 included, uses the C-locale month-name layout.
    switch (style % 100) {
    case 1:
        return d.toString(style >= 100 ? QStringLiteral("MM/dd/yyyy") : QStringLiteral("MM/dd/yy"));
    case 3:
        return d.toString(style >= 100 ? QStringLiteral("dd/MM/yyyy") : QStringLiteral("dd/MM/yy"));
    case 4:
        return d.toString(style >= 100 ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("dd.MM.yy"));
    case 8:
        return d.toString(QStringLiteral("hh:mm:ss"));
    case 12:
        return d.toString(style >= 100 ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyMMdd"));
    case 20:
        return d.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case 21:
        return d.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    case 23:
        return d.toString(QStringLiteral("yyyy-MM-dd"));
    default:
        return QLocale::c().toString(d, QStringLiteral("MMM d yyyy h:mmAP"));
    }
}

} // namespace

// This is the text form every datetime result takes. parseDate's first format reads it back.
QString dateText(const QDateTime& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// Null input stays null whatever the target type. The type name picks a branch: whole, decimal or
// float, date, text, binary or sql_variant. Any other name raises error 50000 with its own
// message.
QVariant convert(const QVariant& value, const TypeSpec& type, bool declaredVariable,
                 const QVariant& style) {
    if (!value.isValid() || value.isNull())
        return QVariant();
    const QString& t = type.name;
    if (type.isWhole()) {
        qlonglong v = 0;
        if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ||
            value.typeId() == QMetaType::Bool) {
            v = value.toLongLong();
        } else if (value.typeId() == QMetaType::Double) {
            v = qlonglong(std::trunc(value.toDouble()));
        } else if (value.typeId() == QMetaType::QByteArray) {
            // Blob bytes are folded big-endian, so bytes 01 02 give 258. With more than eight
            // bytes, the earliest ones are shifted out.
            for (char c : value.toByteArray())
                v = (v << 8) | static_cast<unsigned char>(c);
        } else {
            const QString s = value.toString().trimmed();
            // Blank text converts to 0. Any other text must parse as a whole number or raise error
            // 245.
            bool ok = s.isEmpty();
            if (!ok)
                v = s.toLongLong(&ok);
            if (!ok)
                throw error(245, {QStringLiteral("varchar"), value.toString(), t});
        }
        // bit maps any non-zero value to 1 and skips the range check.
        if (t == u"bit")
            return qlonglong(v != 0);
        const qlonglong limit = t == u"tinyint"    ? 255
                                : t == u"smallint" ? 32767
                                : t == u"bigint"   ? std::numeric_limits<qlonglong>::max()
                                                   : 2147483647;
        // tinyint allows 0 to 255, smallint allows -32768 to 32767, bigint allows the full
        // qlonglong range, and any other whole type allows -2147483648 to 2147483647. A value
        // outside its range raises error 8115.
        if (v > limit || v < (t == u"tinyint" ? 0 : -limit - 1))
            throw error(8115, {t});
        return v;
    }
    if (t == u"decimal" || t == u"numeric" || t == u"money" || t == u"smallmoney" ||
        t == u"float" || t == u"real") {
        double v = 0;
        if (isNumber(value)) {
            v = value.toDouble();
        } else {
            bool ok = false;
            v = value.toString().trimmed().toDouble(&ok);
            if (!ok)
                throw error(8114, {QStringLiteral("varchar"), t});
        }
        if (t == u"float" || t == u"real")
            return v;
        // money and smallmoney always keep 4 decimals. decimal and numeric use type.scale, with a
        // negative scale treated as 0.
        const int scale = t == u"money" || t == u"smallmoney" ? 4 : qMax(0, type.scale);
        if (scale == 0 && (t == u"decimal" || t == u"numeric")) {
            const double r = std::round(v);
            // Rounded values below 9.2e18 in size fit qlonglong and come back as integers, and
            // larger ones stay doubles.
            if (std::fabs(r) < 9.2e18)
                return qlonglong(r);
            return r;
        }
        // With scale 1, 1.25 becomes round(12.5) / 10 = 1.3, because std::round rounds halves away
        // from zero.
        const double f = std::pow(10.0, scale);
        return std::round(v * f) / f;
    }
    if (t == u"datetime" || t == u"smalldatetime" || t == u"date") {
        QDateTime d;
        // Numbers count days from dateArg's base date, and text must pass parseDate or raise error
        // 241.
        if (isNumber(value)) {
            d = dateArg(value);
        } else {
            const auto p = parseDate(value.toString());
            if (!p)
                throw error(241);
            d = *p;
        }
        if (t == u"smalldatetime")
            d.setTime(QTime(d.time().hour(), d.time().minute()));
        if (t == u"date")
            return d.date().toString(QStringLiteral("yyyy-MM-dd"));
        return dateText(d);
    }
    // A Double is written with 15 significant digits, so 0.1 + 0.2 prints as 0.3. A style is
    // applied only to text that parses as a date, and other text is left unchanged. A blob is read
    // as Latin-1, one character per byte.
    if (type.isText()) {
        QString s;
        if (value.typeId() == QMetaType::Double) {
            s = QString::number(value.toDouble(), 'g', 15);
        } else if (!style.isNull() && value.typeId() == QMetaType::QString) {
            const auto d = parseDate(value.toString());
            s = d ? styled(*d, style.toInt()) : value.toString();
        } else if (value.typeId() == QMetaType::QByteArray) {
            s = QString::fromLatin1(value.toByteArray());
        } else {
            s = value.toString();
        }
        if (t == u"uniqueidentifier" || t == u"text" || t == u"ntext")
            return s;
        int length = type.length;
        // A length of -1 means none was given: declared variables get 1 and casts get 30.
        if (length == -1)
            length = declaredVariable ? 1 : 30;
        // Too-long text is cut to length. A number in a cast instead becomes "*", so 123456 cast
        // to length 3 gives "*".
        if (length >= 0 && s.size() > length) {
            if (isNumber(value) && !declaredVariable)
                return QStringLiteral("*");
            s.truncate(length);
        }
        // char and nchar are padded on the right with spaces up to their length. Other text types
        // keep their shorter size.
        if ((t == u"char" || t == u"nchar") && length > 0 && s.size() < length)
            s = s.leftJustified(length, u' ');
        return s;
    }
    if (t == u"binary" || t == u"varbinary" || t == u"image") {
        if (value.typeId() == QMetaType::QByteArray)
            return value;
        // Non-blob values, numbers included, become the UTF-8 bytes of their text form.
        return value.toString().toUtf8();
    }
    if (t == u"sql_variant")
        return value;
    throw error(50000, {QStringLiteral("The type '%1' is not supported by this server.").arg(t)});
}

// This is the inverse of raise. Text without a leading Marker, or without a second Marker, is not
// a function error and gives nullopt. For example, \x01 245 \x01 msg gives number 245 and message
// "msg". Error 50000 always gets severity 16, and other numbers take the severity that error()
// assigns them.
std::optional<SqlError> functionError(const QString& message) {
    if (!message.startsWith(QChar(Marker)))
        return std::nullopt;
    const qsizetype second = message.indexOf(QChar(Marker), 1);
    if (second < 0)
        return std::nullopt;
    const int number = message.mid(1, second - 1).toInt();
    return SqlError(number, number == 50000 ? 16 : error(number).severity(),
                    message.mid(second + 1));
}

void registerFunctions(sqlite3* db) {
    // Deterministic functions may be evaluated once for constant arguments and used in indexes, so
    // only functions whose result depends solely on their arguments get this flag.
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // This replaces NOCASE for this connection with compareText. SQLITE_UTF8 makes SQLite hand it
    // UTF-8 bytes, which the ASCII path and the fromUtf8 path expect.
    sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, compareText, nullptr);
    struct Fn {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
        bool deterministic;
    };
    // One callback may be listed under several argument counts, as charindex and str are, because
    // the callbacks read the count from argc or a.size().
    static const Fn functions[] = {
        {"tsql_add", 2, addFunction, true},
        {"tsql_div", 2, divFunction, true},
        {"tsql_cmp", 2, cmpFunction, true},
        {"tsql_cast", 6, castFunction, true},
        {"tsql_left", 2, leftFunction, true},
        {"tsql_right", 2, rightFunction, true},
        {"tsql_charindex", 2, charindexFunction, true},
        {"tsql_charindex", 3, charindexFunction, true},
        {"tsql_patindex", 2, patindexFunction, true},
        {"tsql_replace", 3, replaceFunction, true},
        {"tsql_space", 1, spaceFunction, true},
        {"tsql_replicate", 2, replicateFunction, true},
        {"tsql_reverse", 1, reverseFunction, true},
        {"tsql_char", 1, charFunction, true},
        {"tsql_nchar", 1, charFunction, true},
        {"tsql_ascii", 1, asciiFunction, true},
        {"tsql_unicode", 1, asciiFunction, true},
        {"tsql_datalength", 1, datalengthFunction, true},
        {"tsql_stuff", 4, stuffFunction, true},
        {"tsql_str", 1, strFunction, true},
        {"tsql_str", 2, strFunction, true},
        {"tsql_str", 3, strFunction, true},
        {"tsql_isnumeric", 1, isnumericFunction, true},
        {"tsql_isdate", 1, isdateFunction, true},
        {"tsql_newid", 0, newidFunction, false},
        {"tsql_dateadd", 3, dateaddFunction, true},
        {"tsql_datediff", 3, datediffFunction, true},
        {"tsql_datepart", 2, datepartFunction, true},
        {"tsql_datename", 2, datenameFunction, true},
        {"tsql_object_id", 1, objectIdFunction, false},
        {"tsql_object_name", 1, objectNameFunction, false},
        {"tsql_col_length", 2, colLengthFunction, false},
        {"tsql_typename", 1, typenameFunction, true},
        {"tsql_typelength", 1, typelengthFunction, true},
        {"tsql_typeprecision", 1, typeprecisionFunction, true},
        {"tsql_typescale", 1, typescaleFunction, true},
    };
    // Every entry is registered with null user data, which is how divFunction knows it is serving
    // tsql_div rather than tsql_mod.
    for (const Fn& f : functions)
        sqlite3_create_function(db, f.name, f.args, f.deterministic ? det : SQLITE_UTF8, nullptr,
                                f.fn, nullptr, nullptr);
    // The variable is static so the pointer stays valid for as long as the connection lives. Only
    // its being non-null matters, because divFunction tests the pointer and never reads the value.
    static int modulo = 1;
    // tsql_mod reuses divFunction, and the non-null user data selects the modulo branch.
    sqlite3_create_function(db, "tsql_mod", 2, det, &modulo, divFunction, nullptr, nullptr);
}

} // namespace dbs::sql
