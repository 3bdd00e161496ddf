/*
 * Chooses wire type descriptors and serializes reply tokens into a byte buffer. A TypeInfo comes
 * from an SQL type name, from the QVariant types of sample values, or from a parameter's declared
 * type. TokenStream writes columnMetadata from those TypeInfos and encodes row values with the
 * same ones, so both must come from the same column list. Integers go low byte first, except the
 * version in loginAck. version_ decides layout: from Version72 on, counts and line numbers are
 * wider and long data uses 0xFFFF-length types sent in chunks; before that, text, ntext and image
 * are used.
 */
#include "server/tds/tokens.h"

#include "server/session.h"

#include <QDateTime>
#include <cstring>

namespace tds {

namespace {

// returnType compares parameter lengths against this value to map such parameters back to the long
// types.
constexpr uint16_t MaxLength = 0xFFFF; // the (max) forms, sent in chunks

bool isText(uint8_t id) {
    return id == Text || id == NText || id == Image;
}

// Only character ids get the server collation, and typeInfo writes a collation only for those ids.
TypeInfo make(uint8_t id, uint32_t length, uint8_t precision = 0, uint8_t scale = 0) {
    TypeInfo t;
    t.id = id;
    t.length = length;
    t.precision = precision;
    t.scale = scale;
    if (id == BigVarChar || id == BigChar || id == NVarChar || id == NChar || id == Text ||
        id == NText)
        t.collation = serverCollation();
    return t;
}

// A long Unicode text: (max) from 7.2 on, ntext before.
TypeInfo longUnicode(uint32_t version) {
    return version >= Version72 ? make(NVarChar, MaxLength) : make(NText, 0x7FFFFFFF);
}

TypeInfo longBinary(uint32_t version) {
    return version >= Version72 ? make(BigVarBinary, MaxLength) : make(Image, 0x7FFFFFFF);
}

TypeInfo longSingleByte(uint32_t version) {
    return version >= Version72 ? make(BigVarChar, MaxLength) : make(Text, 0x7FFFFFFF);
}

bool isInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

// Matches the trimmed, lower-cased name. nvarchar(100) gives NVarChar with 200 bytes;
// varchar(9000), or any length of 0 or below, gives the long single-byte type. A decimal precision
// outside 1 to 38 becomes 18, and the scale is clamped into 0 to precision, so decimal(5,9) gets
// scale 5. An unknown name returns a default TypeInfo for the caller to replace from values.
TypeInfo typeForColumn(const dbs::Column& column, uint32_t version) {
    const QString type = column.type.trimmed().toLower();
    const int length = column.length;
    if (type == u"int" || type == u"integer")
        return make(IntN, 4);
    if (type == u"smallint")
        return make(IntN, 2);
    if (type == u"tinyint")
        return make(IntN, 1);
    if (type == u"bigint")
        return make(IntN, 8);
    if (type == u"bit")
        return make(BitN, 1);
    if (type == u"float" || type == u"double")
        return make(FltN, 8);
    if (type == u"real")
        return make(FltN, 4);
    if (type == u"money")
        return make(MoneyN, 8);
    if (type == u"smallmoney")
        return make(MoneyN, 4);
    if (type == u"decimal" || type == u"numeric") {
        const int precision =
            column.precision > 0 && column.precision <= 38 ? column.precision : 18;
        const int scale = qBound(0, column.scale, precision);
        return make(type == u"decimal" ? DecimalN : NumericN, 17, uint8_t(precision),
                    uint8_t(scale));
    }
    if (type == u"datetime" || type == u"datetime2" || type == u"date")
        return make(DateTimeN, 8);
    if (type == u"smalldatetime")
        return make(DateTimeN, 4);
    if (type == u"char" || type == u"varchar") {
        if (length <= 0 || length > 8000)
            return longSingleByte(version);
        return make(type == u"char" ? BigChar : BigVarChar, uint32_t(length));
    }
    if (type == u"nchar" || type == u"nvarchar") {
        if (length <= 0 || length > 4000)
            return longUnicode(version);
        return make(type == u"nchar" ? NChar : NVarChar, uint32_t(length) * 2);
    }
    if (type == u"text")
        return make(Text, 0x7FFFFFFF);
    if (type == u"ntext")
        return make(NText, 0x7FFFFFFF);
    if (type == u"image")
        return make(Image, 0x7FFFFFFF);
    if (type == u"binary" || type == u"varbinary") {
        if (length <= 0 || length > 8000)
            return longBinary(version);
        return make(BigVarBinary, uint32_t(length));
    }
    // 72 bytes hold 36 UTF-16 units, the length of the identifier's text form.
    if (type == u"uniqueidentifier")
        return make(NVarChar, 72);
    return {}; // unknown: from the values
}

TypeInfo typeForValue(const QVariant& v, uint32_t version) {
    return typeForValues({v}, version);
}

// Each flag stays true only while every non-null value fits it, and the first true flag in the
// order below wins. {1, 2.5} is all numbers but not all integers, so it gives FltN 8. {1, "a"}
// falls through to long Unicode, as do an empty list and a list of nulls. Dates and date-times may
// mix.
TypeInfo typeForValues(const QList<QVariant>& values, uint32_t version) {
    bool anyValue = false, integers = true, numbers = true, bools = true, bytes = true,
         dates = true;
    for (const QVariant& v : values) {
        if (v.isNull())
            continue;
        anyValue = true;
        const int id = v.typeId();
        integers = integers && isInteger(v);
        numbers = numbers && (isInteger(v) || id == QMetaType::Double || id == QMetaType::Float);
        bools = bools && id == QMetaType::Bool;
        bytes = bytes && id == QMetaType::QByteArray;
        dates = dates && (id == QMetaType::QDateTime || id == QMetaType::QDate);
    }
    if (!anyValue)
        return longUnicode(version);
    if (bools)
        return make(BitN, 1);
    if (integers)
        return make(IntN, 8);
    if (numbers)
        return make(FltN, 8);
    if (bytes)
        return longBinary(version);
    if (dates)
        return make(DateTimeN, 8);
    return longUnicode(version);
}

// Maps a declared parameter type to a nullable one. Fixed-size ids become their N forms, N forms
// of length 0 get length 8, and legacy decimal, char and binary ids become current ones with a
// length of at least 1. text, ntext and image become this version's long types. Any other id is
// typed from the value.
TypeInfo returnType(const TypeInfo& p, const QVariant& value, uint32_t version) {
    switch (p.id) {
    case Int1:
        return make(IntN, 1);
    case Int2:
        return make(IntN, 2);
    case Int4:
        return make(IntN, 4);
    case Int8:
        return make(IntN, 8);
    case Bit:
        return make(BitN, 1);
    case Flt4:
        return make(FltN, 4);
    case Flt8:
        return make(FltN, 8);
    case Money:
        return make(MoneyN, 8);
    case Money4:
        return make(MoneyN, 4);
    case DateTime:
        return make(DateTimeN, 8);
    case DateTim4:
        return make(DateTimeN, 4);
    case IntN:
    case BitN:
    case FltN:
    case MoneyN:
    case DateTimeN:
        return make(p.id, p.length ? p.length : 8);
    case DecimalN:
    case NumericN:
    case DecimalLegacy:
    case NumericLegacy:
        return make(p.id == NumericN || p.id == NumericLegacy ? NumericN : DecimalN, 17,
                    p.precision ? p.precision : 18, p.scale);
    case NVarChar:
    case NChar:
        return p.length == MaxLength ? longUnicode(version) : make(p.id, p.length);
    case BigVarChar:
    case BigChar:
        return p.length == MaxLength ? longSingleByte(version) : make(p.id, p.length);
    case BigVarBinary:
    case BigBinary:
        return p.length == MaxLength ? longBinary(version) : make(p.id, p.length);
    case VarChar:
    case Char:
        return make(BigVarChar, qMax<uint32_t>(p.length, 1));
    case VarBinary:
    case Binary:
        return make(BigVarBinary, qMax<uint32_t>(p.length, 1));
    case NText:
    case Text:
        return longUnicode(version);
    case Image:
        return longBinary(version);
    default:
        return typeForValue(value, version);
    }
}

// Writes one byte per UTF-16 unit. Units 0x00–0x7F and 0xA0–0xFF are kept; every other unit,
// including each half of a surrogate pair, becomes '?'. "é€" becomes 0xE9 followed by '?'.
QByteArray toSingleByte(const QString& text) {
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        out[i] = c < 0x100 && (c < 0x80 || c >= 0xA0) ? char(c) : '?';
    }
    return out;
}

// ---- Primitive writers ----------------------------------------------------------------------

void TokenStream::u16(uint16_t v) {
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    out_.append(b, 2);
}

void TokenStream::u32(uint32_t v) {
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char(v >> 24)};
    out_.append(b, 4);
}

// Low half first, matching the little-endian u32.
void TokenStream::u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
}

// Two bytes per UTF-16 unit, low byte first, written in place after a single resize.
void TokenStream::ucs2(const QString& s) {
    const qsizetype at = out_.size();
    out_.resize(at + s.size() * 2);
    char* p = out_.data() + at;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        p[2 * i] = char(c & 0xFF);
        p[2 * i + 1] = char(c >> 8);
    }
}

// The prefix counts UTF-16 units, not bytes, so the text is cut to 255 units.
void TokenStream::bVarChar(const QString& s) {
    const QString t = s.left(255);
    u8(uint8_t(t.size()));
    ucs2(t);
}

void TokenStream::usVarChar(const QString& s) {
    const QString t = s.left(65535);
    u16(uint16_t(t.size()));
    ucs2(t);
}

// ---- Login and environment ------------------------------------------------------------------

void TokenStream::loginAck(const QString& programName) {
    u8(0xAD);
    const QString name = programName.left(255);
    // The length counts the interface byte, four version bytes, the name's length byte and its
    // bytes, and four program-version bytes. A 3-unit name gives 1+4+1+6+4 = 16.
    u16(uint16_t(1 + 4 + 1 + name.size() * 2 + 4));
    u8(1); // the Transact-SQL interface
    // The version goes most significant byte first here.
    u8(uint8_t(version_ >> 24));
    u8(uint8_t(version_ >> 16));
    u8(uint8_t(version_ >> 8));
    u8(uint8_t(version_));
    bVarChar(name);
    u8(11); // program version 11.0.2100
    u8(0);
    u8(0x08);
    u8(0x34);
}

void TokenStream::envString(uint8_t type, const QString& now, const QString& before) {
    u8(0xE3);
    const QString n = now.left(255), b = before.left(255);
    // The length counts the type byte, plus each value's length byte and UTF-16 bytes. "master"
    // replacing "model" gives 1+1+12+1+10 = 25.
    u16(uint16_t(1 + 1 + n.size() * 2 + 1 + b.size() * 2));
    u8(type);
    bVarChar(n);
    bVarChar(b);
}

void TokenStream::envDatabase(const QString& now, const QString& before) {
    envString(1, now, before);
}

void TokenStream::envLanguage(const QString& now, const QString& before) {
    envString(2, now, before);
}

void TokenStream::envCharset() {
    envString(3, QStringLiteral("iso_1"), QStringLiteral("iso_1"));
}

void TokenStream::envPacketSize(int now, int before) {
    envString(4, QString::number(now), QString::number(before));
}

// The length 8 and the value-length byte 5 hold only if serverCollation() returns exactly five
// bytes. The old value is left empty.
void TokenStream::envCollation() {
    u8(0xE3);
    u16(1 + 1 + 5 + 1);
    u8(7);
    u8(5);
    out_.append(serverCollation());
    u8(0);
}

void TokenStream::envTransaction(uint8_t kind, uint64_t descriptor) {
    u8(0xE3);
    u16(1 + 1 + 8 + 1);
    u8(kind);
    // Both branches write 11 bytes after the length. Kind 8 carries the descriptor as the new
    // value with an empty old value; other kinds do the reverse.
    if (kind == 8) {
        u8(8);
        u64(descriptor);
        u8(0);
    } else {
        u8(0);
        u8(8);
        u64(descriptor);
    }
}

// Type 18, with both the new and old values empty.
void TokenStream::envResetAck() {
    u8(0xE3);
    u16(3);
    u8(18);
    u8(0);
    u8(0);
}

void TokenStream::message(bool error, int number, int state, int severity, const QString& text,
                          const QString& server, const QString& procedure, int line) {
    u8(error ? 0xAA : 0xAB);
    const QString t = text.left(65535), s = server.left(255), p = procedure.left(255);
    // The line number takes 4 bytes from Version72 on and 2 bytes before. The token length must
    // follow the same choice.
    const int lineBytes = version_ >= Version72 ? 4 : 2;
    u16(uint16_t(4 + 1 + 1 + 2 + t.size() * 2 + 1 + s.size() * 2 + 1 + p.size() * 2 + lineBytes));
    u32(uint32_t(number));
    u8(uint8_t(state));
    u8(uint8_t(severity));
    usVarChar(t);
    bVarChar(s);
    bVarChar(p);
    if (lineBytes == 4)
        u32(uint32_t(line));
    else
        u16(uint16_t(line));
}

void TokenStream::done(DoneToken token, uint16_t status, uint16_t command, uint64_t rows) {
    u8(token);
    u16(status);
    u16(command);
    // The row count takes 8 bytes from Version72 on; earlier versions keep only the low 32 bits.
    if (version_ >= Version72)
        u64(rows);
    else
        u32(uint32_t(rows));
}

void TokenStream::returnStatus(int32_t status) {
    u8(0x79);
    u32(uint32_t(status));
}

// Writes an output parameter as its ordinal and name, a status byte, a zero user type whose width
// depends on the version, and nullable flags. The type and value follow in the same encodings used
// for rows.
void TokenStream::returnValue(uint16_t ordinal, const QString& name, const TypeInfo& type,
                              const QVariant& v) {
    u8(0xAC);
    u16(ordinal);
    bVarChar(name);
    u8(0x01); // an output parameter
    if (version_ >= Version72)
        u32(0);
    else
        u16(0);
    u16(0x0001); // nullable
    typeInfo(type);
    value(type, v);
}

// ---- Result sets ----------------------------------------------------------------------------

void TokenStream::typeInfo(const TypeInfo& t) {
    // Writes the id, then only the trailing fields that id needs: one length byte for the N types,
    // and 17 plus precision and scale for decimals. The big character and binary types get a
    // 2-byte length, and text, ntext and image get a 4-byte one. Character ids are followed by the
    // collation. Any other id is written as the id byte alone.
    u8(t.id);
    switch (t.id) {
    case IntN:
    case BitN:
    case FltN:
    case MoneyN:
    case DateTimeN:
        u8(uint8_t(t.length));
        break;
    case DecimalN:
    case NumericN:
        u8(17);
        u8(t.precision);
        u8(t.scale);
        break;
    case BigVarChar:
    case BigChar:
    case NVarChar:
    case NChar:
        u16(uint16_t(t.length));
        out_.append(t.collation);
        break;
    case BigVarBinary:
    case BigBinary:
        u16(uint16_t(t.length));
        break;
    case Text:
    case NText:
        u32(t.length);
        out_.append(t.collation);
        break;
    case Image:
        u32(t.length);
        break;
    default:
        break;
    }
}

void TokenStream::columnMetadata(const QList<OutColumn>& columns) {
    // The column count is written as 16 bits. Each column gets a zero user type, nullable flags
    // and its type. text, ntext and image columns also get an empty table name. Each name is cut
    // to 255 units.
    u8(0x81);
    u16(uint16_t(columns.size()));
    for (const OutColumn& c : columns) {
        if (version_ >= Version72)
            u32(0);
        else
            u16(0);
        u16(c.nullable ? 0x0001 : 0x0000);
        typeInfo(c.type);
        if (isText(c.type.id)) {
            // The table the long column comes from: none known.
            if (version_ >= Version72)
                u8(0);
            else
                u16(0);
        }
        bVarChar(c.name);
    }
}

// QList::value returns an invalid QVariant past the end, so a row shorter than the column list
// sends nulls for the missing columns.
void TokenStream::row(const QList<OutColumn>& columns, const QVariantList& values) {
    u8(0xD1);
    for (qsizetype i = 0; i < columns.size(); ++i)
        value(columns[i].type, values.value(i));
}

namespace {

// Non-binary values are sent as UTF-8 bytes.
QByteArray bytesOf(const QVariant& v) {
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
}

// Character columns show dates as yyyy-MM-dd with time and milliseconds, bools as 1 or 0, and
// doubles with 17 significant digits. Bytes become 0x followed by upper-case hex, so {0x0A, 0xFF}
// is shown as 0x0AFF.
QString textOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QByteArray:
        return QStringLiteral("0x") + QString::fromLatin1(v.toByteArray().toHex().toUpper());
    default:
        return v.toString();
    }
}

// A string is tried as ISO with milliseconds, then in two space-separated forms, then as an ISO
// date at the start of the day. A string that matches none of these gives an invalid result, which
// value sends as null.
QDateTime dateTimeOf(const QVariant& v) {
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    const QString s = v.toString().trimmed();
    QDateTime d = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!d.isValid())
        d = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid()) {
        const QDate date = QDate::fromString(s, Qt::ISODate);
        if (date.isValid())
            d = date.startOfDay();
    }
    return d;
}

} // namespace

// Encodes v in the layout typeInfo declared for t. The fixed-width cases write a one-byte length
// and then the value, or a lone 0 for a null or for a value that does not convert.
void TokenStream::value(const TypeInfo& t, const QVariant& v) {
    const bool null = v.isNull() || !v.isValid();
    switch (t.id) {
    case IntN: {
        bool ok = true;
        const qlonglong n = null ? 0 : v.toLongLong(&ok);
        // A bool converts to 0 or 1; anything else that fails to convert is sent as null.
        if (null || (!ok && v.typeId() != QMetaType::Bool)) {
            u8(0);
            return;
        }
        u8(uint8_t(t.length));
        const qlonglong value = v.typeId() == QMetaType::Bool ? v.toBool() : n;
        // Only the low t.length bytes of the value are written.
        switch (t.length) {
        case 1:
            u8(uint8_t(value));
            break;
        case 2:
            u16(uint16_t(value));
            break;
        case 4:
            u32(uint32_t(value));
            break;
        default:
            u64(uint64_t(value));
            break;
        }
        return;
    }
    case BitN:
        if (null) {
            u8(0);
            return;
        }
        u8(1);
        // A string is true when it parses as a non-zero integer, so "2" sends 1 and "abc" sends 0.
        u8(v.typeId() == QMetaType::QString ? v.toString().toLongLong() != 0 : v.toBool());
        return;
    case FltN: {
        bool ok = true;
        const double d = null ? 0 : v.toDouble(&ok);
        if (null || !ok) {
            u8(0);
            return;
        }
        u8(uint8_t(t.length));
        // A length of 4 narrows the value to float first; the bits are copied with memcpy.
        if (t.length == 4) {
            const float f = float(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            u32(bits);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            u64(bits);
        }
        return;
    }
    case MoneyN:
    case DecimalN:
    case NumericN: {
        const int scale = t.id == MoneyN ? 4 : t.scale;
        __int128 scaled = 0;
        // A double is formatted with two digits beyond the scale, at most 30, before scaledInteger
        // reads it at that scale. A null or a failed parse is sent as null.
        const QString text = v.typeId() == QMetaType::Double
                                 ? QString::number(v.toDouble(), 'f', qMin(scale + 2, 30))
                                 : v.toString();
        if (null || !scaledInteger(text, scale, scaled)) {
            u8(0);
            return;
        }
        // An 8-byte money value sends the high 32 bits first, then the low 32.
        if (t.id == MoneyN) {
            const int64_t m = int64_t(scaled);
            if (t.length == 4) {
                u8(4);
                u32(uint32_t(int32_t(m)));
            } else {
                u8(8);
                u32(uint32_t(uint64_t(m) >> 32));
                u32(uint32_t(m));
            }
            return;
        }
        // A decimal is sent as length 17, a sign byte (1 for non-negative, 0 for negative), then
        // 16 magnitude bytes with the low byte first. The negation is done unsigned, so the most
        // negative value still yields its magnitude.
        u8(17);
        u8(scaled < 0 ? 0 : 1);
        unsigned __int128 magnitude = scaled < 0 ? -(unsigned __int128)scaled : scaled;
        for (int i = 0; i < 16; ++i) {
            u8(uint8_t(magnitude & 0xFF));
            magnitude >>= 8;
        }
        return;
    }
    case DateTimeN: {
        const QDateTime d = null ? QDateTime() : dateTimeOf(v);
        if (!d.isValid()) {
            u8(0);
            return;
        }
        int32_t days;
        uint32_t ticks;
        dateTimeToWire(d, days, ticks);
        if (t.length == 4) {
            u8(4);
            u16(uint16_t(days));
            // With 300 ticks per second, adding half a minute of ticks before dividing rounds the
            // value. 27000 ticks (90 s) give (27000+9000)/18000 = 2 minutes.
            u16(uint16_t((ticks + 300 * 30) / (300 * 60))); // to the nearest minute
        } else {
            u8(8);
            u32(uint32_t(days));
            u32(ticks);
        }
        return;
    }
    default:
        break;
    }
    // Character and binary data.
    QByteArray data;
    if (!null) {
        switch (t.id) {
        case NVarChar:
        case NChar:
        case NText: {
            const QString s = textOf(v);
            data.resize(s.size() * 2);
            for (qsizetype i = 0; i < s.size(); ++i) {
                data[2 * i] = char(s[i].unicode() & 0xFF);
                data[2 * i + 1] = char(s[i].unicode() >> 8);
            }
            break;
        }
        case BigVarChar:
        case BigChar:
        case Text:
            data = toSingleByte(textOf(v));
            break;
        default:
            data = bytesOf(v);
            break;
        }
        // Padding continues while a whole unit still fits. nchar(5) has length 10, so "ab" (4
        // bytes) gains three space units and reaches 10 bytes.
        if (t.id == NChar || t.id == BigChar) {
            // Fixed-length columns come padded with blanks.
            const int unit = t.id == NChar ? 2 : 1;
            while (uint32_t(data.size()) + unit <= t.length) {
                data.append(' ');
                if (unit == 2)
                    data.append('\0');
            }
        }
    }
    // A null is a single 0. Any other value is written as a 16-byte pointer length, the pointer,
    // the timestamp, a 4-byte data length and the data.
    if (isText(t.id)) {
        if (null) {
            u8(0);
            return;
        }
        u8(16);
        out_.append(QByteArray(16, '\xFF')); // text pointer
        out_.append(QByteArray(8, '\0'));    // timestamp
        u32(uint32_t(data.size()));
        out_.append(data);
        return;
    }
    // A null is eight 0xFF bytes. Otherwise the total length comes first, then the whole data as
    // one chunk with its 4-byte length (omitted when the data is empty), then a zero-length chunk
    // that ends the value.
    if (t.isPlp()) {
        if (null) {
            u64(~uint64_t(0));
            return;
        }
        u64(uint64_t(data.size()));
        if (!data.isEmpty()) {
            u32(uint32_t(data.size()));
            out_.append(data);
        }
        u32(0);
        return;
    }
    // In the short form, a null is the 2-byte length 0xFFFF.
    if (null) {
        u16(0xFFFF);
        return;
    }
    // For the two Unicode ids, an odd length is lowered by one so the cut keeps whole UTF-16
    // units; a length of 7 cuts the data at 6 bytes.
    if (uint32_t(data.size()) > t.length) // longer than the column says: cut at its length
        data.truncate(t.length - (t.id == NVarChar || t.id == NChar ? t.length % 2 : 0));
    u16(uint16_t(data.size()));
    out_.append(data);
}

} // namespace tds
