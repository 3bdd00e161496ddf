/*
 * Decodes the server's side of the wire protocol and frames its answers. A bounds-checked
 * little-endian Reader walks one message payload, and every parser here builds one and throws
 * ProtocolError as soon as a declared length or offset would pass the data, so a caller gets
 * either a whole result or an exception. MessageAssembler turns a stream of packets into messages,
 * and packetize splits an outgoing payload back into packets. Pre-login, login, SQL batch, RPC and
 * transaction requests are parsed into plain structs. Parameter values come from readTypeInfo
 * followed by readValue, since each value's encoding depends on its type's id, length and scale.
 */
#include "server/tds/wire.h"

#include <QStringDecoder>
#include <QTimeZone>
#include <cstring>

namespace tds {

// ---- Reader ---------------------------------------------------------------------------------

void Reader::need(qsizetype n) const {
    // The check compares n with the bytes left instead of adding n to pos_, so a huge n cannot
    // overflow; a negative n is refused as well.
    if (n < 0 || n > data_.size() - pos_)
        throw ProtocolError("the request ends before its declared length");
}

// The end position itself is allowed, so a seek may leave the reader exactly at its end.
void Reader::seek(qsizetype pos) {
    if (pos < 0 || pos > data_.size())
        throw ProtocolError("an offset points outside the request");
    pos_ = pos;
}

void Reader::skip(qsizetype n) {
    need(n);
    pos_ += n;
}

uint8_t Reader::u8() {
    need(1);
    return uint8_t(data_[pos_++]);
}

// Little-endian: the bytes 34 12 give 0x1234.
uint16_t Reader::u16() {
    need(2);
    const auto* p = reinterpret_cast<const uint8_t*>(data_.constData() + pos_);
    pos_ += 2;
    return uint16_t(p[0] | (p[1] << 8));
}

// Big-endian, unlike every other reader here; only the pre-login option table uses it.
uint16_t Reader::u16be() {
    need(2);
    const auto* p = reinterpret_cast<const uint8_t*>(data_.constData() + pos_);
    pos_ += 2;
    return uint16_t((p[0] << 8) | p[1]);
}

// Built from two u16 reads, low half first, so the bytes 01 00 02 00 give 0x00020001.
uint32_t Reader::u32() {
    const uint32_t lo = u16();
    return lo | (uint32_t(u16()) << 16);
}

uint64_t Reader::u64() {
    const uint64_t lo = u32();
    return lo | (uint64_t(u32()) << 32);
}

QByteArray Reader::bytes(qsizetype n) {
    need(n);
    QByteArray b = data_.mid(pos_, n);
    pos_ += n;
    return b;
}

// Each UTF-16 code unit is copied as it stands, so surrogate pairs pass through unchanged.
QString Reader::ucs2(qsizetype characters) {
    need(characters * 2);
    QString s(characters, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uint8_t*>(data_.constData() + pos_);
    for (qsizetype i = 0; i < characters; ++i)
        s[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
    pos_ += characters * 2;
    return s;
}

// The one-byte prefix counts characters, not bytes, so such a string holds at most 255 characters.
QString Reader::bVarChar() {
    return ucs2(u8());
}

QString Reader::usVarChar() {
    return ucs2(u16());
}

// ---- Packets --------------------------------------------------------------------------------

void MessageAssembler::feed(const char* data, qsizetype size) {
    // The header carries the type in byte 0, the status in byte 1 and a big-endian total length,
    // header included, in bytes 2 and 3. The loop takes every complete packet now buffered and
    // keeps any partial tail for the next feed.
    buffer_.append(data, size);
    for (;;) {
        if (buffer_.size() < HeaderSize)
            return;
        const auto* h = reinterpret_cast<const uint8_t*>(buffer_.constData());
        const int length = (h[2] << 8) | h[3];
        // Requiring at least a header's length also ensures that each pass removes bytes, so the
        // loop cannot spin on one packet.
        if (length < HeaderSize || length > packetSize_)
            throw ProtocolError("a packet has an impossible length");
        if (buffer_.size() < length)
            return;
        const uint8_t type = h[0];
        const uint8_t status = h[1];
        if (type == Attention) {
            // An attention stands alone, whatever was in progress.
            ready_.append(Message{type, status, {}});
            buffer_.remove(0, length);
            continue;
        }
        if (!inMessage_) {
            current_ = Message{type, status, {}};
            inMessage_ = true;
        } else if (type != current_.type) {
            throw ProtocolError("a packet of another type interrupts a message");
        }
        // The size limit is tested before the append, so an oversized request never grows the
        // payload past maxMessage_.
        if (current_.payload.size() + length - HeaderSize > maxMessage_)
            throw ProtocolError("a request is larger than the server accepts");
        current_.payload.append(buffer_.constData() + HeaderSize, length - HeaderSize);
        buffer_.remove(0, length);
        // Only the packet flagged EndOfMessage completes a message; if it also carries
        // IgnoreEvent, the whole message is dropped, though the assembler still resets for the
        // next one.
        if (status & EndOfMessage) {
            inMessage_ = false;
            if (!(status & IgnoreEvent))
                ready_.append(std::move(current_));
            current_ = {};
        }
    }
}

// Messages leave in the order their last packets arrived.
std::optional<MessageAssembler::Message> MessageAssembler::next() {
    if (ready_.isEmpty())
        return std::nullopt;
    return ready_.takeFirst();
}

// Scans the whole queue, so a caller can learn of a cancel before it drains the messages queued
// ahead of it.
bool MessageAssembler::hasAttention() const {
    for (const Message& m : ready_)
        if (m.type == Attention)
            return true;
    return false;
}

QByteArray packetize(uint8_t type, const QByteArray& payload, int packetSize, uint16_t spid) {
    // Each packet carries at most the packet size minus the header. With a chunk of c bytes, a
    // payload of 2c+5 bytes gives packets of c, c and 5 bytes, and only the last one is flagged
    // EndOfMessage.
    const int chunk = qMax(packetSize, MinPacketSize) - HeaderSize;
    QByteArray out;
    out.reserve(payload.size() + (payload.size() / chunk + 1) * HeaderSize);
    qsizetype pos = 0;
    // The packet id starts at 1 and, as a uint8_t, wraps after 255.
    uint8_t id = 1;
    // The do-while makes an empty payload still produce one header-only packet flagged
    // EndOfMessage, because 0 >= 0 marks it last.
    do {
        const qsizetype n = qMin<qsizetype>(chunk, payload.size() - pos);
        const bool last = pos + n >= payload.size();
        const int length = int(n) + HeaderSize;
        const char header[HeaderSize] = {char(type),        char(last ? EndOfMessage : 0),
                                         char(length >> 8), char(length & 0xFF),
                                         char(spid >> 8),   char(spid & 0xFF),
                                         char(id++),        0};
        out.append(header, HeaderSize);
        out.append(payload.constData() + pos, n);
        pos += n;
    } while (pos < payload.size());
    return out;
}

// ---- Pre-login and login --------------------------------------------------------------------

PreLoginRequest parsePreLogin(const QByteArray& payload) {
    // The table gives, for each option, a token and a big-endian offset and length counted from
    // the payload start, and it ends at token 0xFF. Tokens other than 1, 2 and 4 are read but
    // ignored.
    PreLoginRequest request;
    Reader r(payload);
    for (int options = 0;; ++options) {
        // A table without its terminator throws once the reader reaches the end; this cap also
        // bounds a long run of entries.
        if (options > 64)
            throw ProtocolError("too many pre-login options");
        const uint8_t token = r.u8();
        if (token == 0xFF)
            break;
        const uint16_t offset = r.u16be();
        const uint16_t length = r.u16be();
        // Both operands are uint16_t promoted to int, so the sum cannot overflow.
        if (offset + length > payload.size())
            throw ProtocolError("a pre-login option lies outside the packet");
        const QByteArray value = payload.mid(offset, length);
        // The instance name ends at its first NUL; with no NUL, indexOf gives -1 and left(-1)
        // keeps the whole value.
        if (token == 1 && length >= 1)
            request.encryption = uint8_t(value[0]);
        else if (token == 2)
            request.instance = QString::fromLatin1(value.left(value.indexOf('\0')));
        else if (token == 4 && length >= 1)
            request.mars = value[0] != 0;
    }
    return request;
}

QByteArray preLoginResponse() {
    // Options: version (6 bytes), encryption, instance (ok), thread id (none), MARS (off).
    struct Option {
        uint8_t token;
        QByteArray value;
    };
    const QList<Option> options{
        {0, QByteArray("\x0B\x00\x08\x34\x00\x00", 6)}, // 11.0.2100, sub-build 0
        {1, QByteArray(1, '\x02')},                     // encryption not supported
        {2, QByteArray(1, '\x00')},
        {3, QByteArray()},
        {4, QByteArray(1, '\x00')},
    };
    QByteArray head, body;
    // Five bytes per option plus the 0xFF terminator: with five options the header takes 26 bytes,
    // so the first value starts at offset 26 and, after the 6-byte version, the second at 32.
    const int headerSize = int(options.size()) * 5 + 1;
    for (const Option& o : options) {
        const int offset = headerSize + int(body.size());
        head.append(char(o.token));
        head.append(char(offset >> 8)).append(char(offset & 0xFF));
        head.append(char(o.value.size() >> 8)).append(char(o.value.size() & 0xFF));
        body.append(o.value);
    }
    head.append(char(0xFF));
    return head + body;
}

// Reverses encodePassword: each byte is XORed with 0xA5 and then has its nibbles swapped. The
// bytes are read as UTF-16LE, and an odd trailing byte is dropped by the integer division.
QString decodePassword(const QByteArray& obfuscated) {
    QByteArray clear = obfuscated;
    for (char& c : clear) {
        const uint8_t b = uint8_t(c) ^ 0xA5;
        c = char(uint8_t((b << 4) | (b >> 4)));
    }
    Reader r(clear);
    return r.ucs2(clear.size() / 2);
}

// Low byte of each character first; nibbles are swapped before the XOR, the reverse of
// decodePassword's order.
QByteArray encodePassword(const QString& password) {
    QByteArray out;
    for (QChar ch : password) {
        for (uint8_t b : {uint8_t(ch.unicode() & 0xFF), uint8_t(ch.unicode() >> 8)})
            out.append(char(uint8_t((b << 4) | (b >> 4)) ^ 0xA5));
    }
    return out;
}

LoginRequest parseLogin7(const QByteArray& payload) {
    Reader r(payload);
    LoginRequest login;
    const uint32_t length = r.u32();
    // The declared length, not the payload size, bounds every variable field below. Records
    // shorter than the fixed part are refused.
    if (length > uint32_t(payload.size()) || length < 94)
        throw ProtocolError("the login record has a wrong length");
    login.tdsVersion = r.u32();
    login.packetSize = r.u32();
    r.skip(4 + 4 + 4); // client program version, process id, connection id
    r.u8();            // option flags 1
    const uint8_t flags2 = r.u8();
    login.integratedSecurity = flags2 & 0x80;
    const uint8_t typeFlags = r.u8();
    login.readOnlyIntent = typeFlags & 0x20;
    r.u8();        // option flags 3
    r.skip(4 + 4); // time zone, locale
    // Each call always consumes one offset and count pair, keeping the reader aligned with the
    // fixed table even when the field is not stored (text is null). Offsets count from the start
    // of the record.
    const auto field = [&](QString* text) {
        const uint16_t offset = r.u16();
        const uint16_t chars = r.u16();
        if (!text)
            return;
        if (chars == 0) {
            text->clear();
            return;
        }
        // Counts are in characters, so the end is offset + 2 × chars.
        if (qsizetype(offset) + qsizetype(chars) * 2 > qsizetype(length))
            throw ProtocolError("a login field lies outside the login record");
        Reader f(payload, offset);
        *text = f.ucs2(chars);
    };
    field(&login.hostName);
    field(&login.userName);
    {
        const uint16_t offset = r.u16();
        const uint16_t chars = r.u16();
        if (qsizetype(offset) + qsizetype(chars) * 2 > qsizetype(length))
            throw ProtocolError("the password lies outside the login record");
        // The password is not read through field because its bytes must be decoded before being
        // read as text.
        login.password = decodePassword(payload.mid(offset, chars * 2));
        // Some drivers count the terminating NUL of the password; no password holds one.
        while (login.password.endsWith(QChar(u'\0')))
            login.password.chop(1);
    }
    field(&login.appName);
    field(&login.serverName);
    field(nullptr); // extension / unused
    field(&login.library);
    field(&login.language);
    field(&login.database);
    r.skip(6); // client id
    {
        const uint16_t offset = r.u16();
        const uint16_t bytes = r.u16();
        // This pair counts bytes rather than characters, and a zero count leaves sspi empty
        // without checking the offset.
        if (bytes) {
            if (qsizetype(offset) + bytes > qsizetype(length))
                throw ProtocolError("the security token lies outside the login record");
            login.sspi = payload.mid(offset, bytes);
        }
    }
    return login;
}

// ---- Requests after the login ---------------------------------------------------------------

Headers readHeaders(Reader& r) {
    Headers headers;
    const qsizetype start = r.pos();
    // The total counts its own four bytes: a value of 22 means one 18-byte header follows.
    const uint32_t total = r.u32();
    if (total < 4 || total > uint32_t(r.remaining() + 4))
        throw ProtocolError("the request headers have a wrong length");
    const qsizetype end = start + total;
    while (r.pos() < end) {
        const qsizetype at = r.pos();
        const uint32_t length = r.u32();
        // Each header's length includes its own 4-byte length and 2-byte type, so anything under 6
        // cannot be valid.
        if (length < 6 || at + qsizetype(length) > end)
            throw ProtocolError("a request header has a wrong length");
        const uint16_t type = r.u16();
        // An 18-byte type 2 header is 4 + 2 + 8-byte descriptor + 4-byte request count.
        if (type == 2 && length >= 18) { // transaction descriptor
            headers.transactionDescriptor = r.u64();
            headers.outstandingRequests = r.u32();
        }
        // Seeking to the declared end skips any header type that is not understood and any extra
        // bytes in a known one.
        r.seek(at + length);
    }
    return headers;
}

QString parseSqlBatch(const QByteArray& payload, bool withHeaders) {
    Reader r(payload);
    // Clients of 7.2 and later send headers; tell them apart by their plausible length.
    if (withHeaders && payload.size() >= 4) {
        Reader peek(payload);
        const uint32_t total = peek.u32();
        // Headers are assumed only if the first four bytes read as an even total that fits the
        // payload and stays under 1024; otherwise the whole payload is taken as batch text.
        if (total >= 4 && total <= uint32_t(payload.size()) && total % 2 == 0 && total < 1024)
            readHeaders(r);
    }
    if (r.remaining() % 2)
        throw ProtocolError("a batch has an odd number of bytes");
    return r.ucs2(r.remaining() / 2);
}

// Slot 0 is empty, so ids start at 1; an id past the table also yields an empty string, which
// parseRpc rejects.
QString procedureForId(uint16_t id) {
    static const char* const names[] = {
        "",
        "sp_cursor",
        "sp_cursoropen",
        "sp_cursorprepare",
        "sp_cursorexecute",
        "sp_cursorprepexec",
        "sp_cursorunprepare",
        "sp_cursorfetch",
        "sp_cursoroption",
        "sp_cursorclose",
        "sp_executesql",
        "sp_prepare",
        "sp_execute",
        "sp_prepexec",
        "sp_prepexecrpc",
        "sp_unprepare",
    };
    return id < std::size(names) ? QString::fromLatin1(names[id]) : QString();
}

// One payload may carry several calls, each ended by a separator byte or by the end of the
// payload.
QList<RpcCall> parseRpc(const QByteArray& payload, uint32_t tdsVersion) {
    Reader r(payload);
    if (tdsVersion >= Version72)
        readHeaders(r);
    QList<RpcCall> calls;
    while (!r.atEnd()) {
        RpcCall call;
        const uint16_t nameLength = r.u16();
        // A name length of 0xFFFF means a numeric procedure id follows in place of a name.
        if (nameLength == 0xFFFF) {
            call.procId = r.u16();
            call.procedure = procedureForId(call.procId);
            if (call.procedure.isEmpty())
                throw ProtocolError("an unknown procedure number");
        } else {
            call.procedure = r.ucs2(nameLength);
        }
        call.options = r.u16();
        while (!r.atEnd()) {
            // The byte is peeked without being consumed, so that a parameter whose name length
            // happens to be one of these values... is instead taken as a separator, which is then
            // consumed.
            const uint8_t next = uint8_t(payload[r.pos()]);
            if (next == 0x80 || next == 0xFF || next == 0xFE) { // separators between calls
                r.u8();
                break;
            }
            if (call.parameters.size() >= 2100)
                throw ProtocolError("too many parameters");
            RpcParameter p;
            p.name = r.bVarChar();
            // Bit 0 of the status marks an output parameter and bit 1 a default value.
            const uint8_t status = r.u8();
            p.output = status & 0x01;
            p.useDefault = status & 0x02;
            // The type must be read first: readValue chooses the value's encoding from it.
            p.type = readTypeInfo(r);
            p.value = readValue(r, p.type);
            call.parameters.append(std::move(p));
        }
        calls.append(std::move(call));
    }
    return calls;
}

namespace {

// A transaction's name: its length counts characters, though some clients count bytes.
QString transactionName(Reader& r) {
    const uint8_t n = r.u8();
    // When enough bytes remain for n characters, n counts characters; otherwise it is taken as a
    // byte count. For example, n = 8 with 8 bytes left gives 4 characters.
    if (r.remaining() >= 2 * qsizetype(n))
        return r.ucs2(n);
    return r.ucs2(n / 2);
}

} // namespace

TransactionRequest parseTransactionRequest(const QByteArray& payload) {
    Reader r(payload);
    // Headers are read unconditionally, unlike in parseRpc, which reads them only from Version72
    // onward.
    readHeaders(r);
    TransactionRequest t;
    t.kind = TransactionRequest::Kind(r.u16());
    switch (t.kind) {
    case TransactionRequest::Begin:
        t.isolation = r.u8();
        t.name = transactionName(r);
        break;
    case TransactionRequest::Commit:
    case TransactionRequest::Rollback:
        t.name = transactionName(r);
        // Bit 0 of the optional trailing byte asks to begin a new transaction at once. Its
        // isolation level and name follow, and that name replaces the one just read.
        if (!r.atEnd() && (r.u8() & 0x01)) {
            t.beginAfter = true;
            t.isolation = r.u8();
            t.name = transactionName(r);
        }
        break;
    case TransactionRequest::Save:
        t.name = transactionName(r);
        break;
    // Other kinds return with only kind set.
    default:
        break;
    }
    return t;
}

// ---- Types ----------------------------------------------------------------------------------

QByteArray serverCollation() {
    // Locale 0x0409, ignore case, kana and width; sort order 52.
    return QByteArray("\x09\x04\xD0\x00\x34", 5);
}

bool TypeInfo::isPlp() const {
    // A length of 0xFFFF on these types marks the unlimited form, whose values arrive in chunks
    // (see readPlp).
    return length == 0xFFFF &&
           (id == BigVarChar || id == BigVarBinary || id == NVarChar || id == Xml || id == Udt);
}

// Fixed-size types take their length from the id and read nothing more. The others read a 1-, 2-
// or 4-byte length, text types then read five collation bytes, and unknown ids throw.
TypeInfo readTypeInfo(Reader& r) {
    TypeInfo t;
    t.id = r.u8();
    switch (t.id) {
    case NullType:
        break;
    case Int1:
    case Bit:
        t.length = 1;
        break;
    case Int2:
        t.length = 2;
        break;
    case Int4:
    case DateTim4:
    case Flt4:
    case Money4:
        t.length = 4;
        break;
    case Money:
    case DateTime:
    case Flt8:
    case Int8:
        t.length = 8;
        break;
    case Guid:
    case IntN:
    case BitN:
    case FltN:
    case MoneyN:
    case DateTimeN:
    case Char:
    case VarChar:
    case Binary:
    case VarBinary:
        t.length = r.u8();
        break;
    case DecimalLegacy:
    case NumericLegacy:
    case DecimalN:
    case NumericN:
        t.length = r.u8();
        t.precision = r.u8();
        t.scale = r.u8();
        if (t.precision > 38 || t.scale > t.precision || t.length > 17)
            throw ProtocolError("an impossible decimal type");
        break;
    case DateN:
        t.length = 3;
        break;
    case TimeN:
    case DateTime2N:
    case DateTimeOffsetN:
        // Time types carry only a scale; their byte length follows from it (see timeBytes).
        t.scale = r.u8();
        if (t.scale > 7)
            throw ProtocolError("an impossible time scale");
        break;
    case BigVarBinary:
    case BigBinary:
        t.length = r.u16();
        break;
    case BigVarChar:
    case BigChar:
    case NVarChar:
    case NChar:
        t.length = r.u16();
        t.collation = r.bytes(5);
        break;
    case Text:
    case NText:
        t.length = r.u32();
        t.collation = r.bytes(5);
        break;
    case Image:
        t.length = r.u32();
        break;
    default:
        throw ProtocolError("a parameter of a type the server does not take");
    }
    return t;
}

namespace {

// Bytes 0x80–0x9F go through the table; every other byte becomes the code point of the same value.
QString singleByteText(const QByteArray& bytes) {
    // The server's single-byte code page: Latin-1 (the Windows extras are mapped below).
    static const char16_t extras[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    QString s(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        s[i] = QChar(b >= 0x80 && b < 0xA0 ? extras[b - 0x80] : char16_t(b));
    }
    return s;
}

QByteArray readPlp(Reader& r, bool& isNull) {
    // All ones means NULL, and all ones minus one means the length is not known in advance, so
    // only a known length is checked against the bytes left.
    const uint64_t total = r.u64();
    isNull = total == ~uint64_t(0);
    QByteArray out;
    if (isNull)
        return out;
    if (total != ~uint64_t(0) - 1 && total > uint64_t(r.remaining()))
        throw ProtocolError("a long value is longer than its request");
    // The data follows as chunks, each with a 4-byte length, and a zero-length chunk ends it.
    for (;;) {
        const uint32_t chunk = r.u32();
        if (chunk == 0)
            break;
        out += r.bytes(chunk);
    }
    return out;
}

// Byte 0 is the sign (nonzero means positive) and the rest is a little-endian magnitude. For
// example, 01 39 30 00 00 with scale 2 gives 12345, which becomes "123.45" and then 123.45. Scale
// 0 values that fit in 64 bits stay integers.
QVariant decimalValue(const QByteArray& bytes, int scale) {
    if (bytes.isEmpty())
        throw ProtocolError("a decimal without its sign");
    const bool positive = bytes[0] != 0;
    unsigned __int128 magnitude = 0;
    for (qsizetype i = bytes.size() - 1; i >= 1; --i)
        magnitude = (magnitude << 8) | uint8_t(bytes[i]);
    const __int128 value = positive ? __int128(magnitude) : -__int128(magnitude);
    if (scale == 0 && value >= INT64_MIN && value <= INT64_MAX)
        return QVariant(qlonglong(value));
    return QVariant(scaledToText(value, scale).toDouble());
}

// The units are 10^-scale seconds. With scale 3, units 3600000 give 3600000 ms, which is 01:00;
// the result wraps at one day.
QDateTime timeOfDay(QDate date, uint64_t units, int scale) {
    uint64_t divisor = 1;
    for (int i = 0; i < scale; ++i)
        divisor *= 10;
    const qint64 ms = qint64(units * 1000 / divisor);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms % 86400000)), Qt::LocalTime);
}

// Little-endian over the given byte count.
uint64_t readUnsigned(Reader& r, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(r.u8()) << (8 * i);
    return v;
}

// Scales 0–2 take 3 bytes, 3–4 take 4 bytes and 5–7 take 5 bytes.
int timeBytes(int scale) {
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

} // namespace

// Decoding runs in three stages: fixed-size types are read straight from r; chunked values go
// through readPlp; everything else reads a length prefix, copies that many bytes, and decodes them
// through a second reader d, so decoding cannot run past the value.
QVariant readValue(Reader& r, const TypeInfo& t) {
    switch (t.id) {
    case NullType:
        return {};
    case Int1:
        return qlonglong(r.u8());
    case Bit:
        return bool(r.u8());
    case Int2:
        return qlonglong(int16_t(r.u16()));
    case Int4:
        return qlonglong(int32_t(r.u32()));
    case Int8:
        return qlonglong(r.u64());
    case Flt4: {
        const uint32_t bits = r.u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return double(f);
    }
    case Flt8: {
        const uint64_t bits = r.u64();
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    case Money: {
        const uint64_t hi = r.u32();
        const uint64_t lo = r.u32();
        // The high 32 bits come first. The value counts ten-thousandths: hi 0 with lo 15000 gives
        // 1.5.
        return double(int64_t((hi << 32) | lo)) / 10000.0;
    }
    case Money4:
        return double(int32_t(r.u32())) / 10000.0;
    case DateTime: {
        const int32_t days = int32_t(r.u32());
        return dateTimeFromWire(days, r.u32());
    }
    case DateTim4: {
        const uint16_t days = r.u16();
        const uint16_t minutes = r.u16();
        // Minutes are turned into 1/300-second ticks to share dateTimeFromWire.
        return dateTimeFromWire(days, uint32_t(minutes) * 60 * 300);
    }
    default:
        break;
    }
    if (t.isPlp()) {
        bool isNull = false;
        const QByteArray data = readPlp(r, isNull);
        if (isNull)
            return {};
        if (t.id == NVarChar || t.id == Xml) {
            Reader d(data);
            return d.ucs2(data.size() / 2);
        }
        if (t.id == BigVarChar)
            return singleByteText(data);
        return data;
    }
    // Variable-length forms: a length prefix, 0 (or all ones) meaning NULL.
    qsizetype length;
    switch (t.id) {
    case BigVarBinary:
    case BigBinary:
    case BigVarChar:
    case BigChar:
    case NVarChar:
    case NChar:
        length = r.u16();
        if (length == 0xFFFF)
            return {};
        break;
    case Text:
    case NText:
    case Image: {
        // A parameter carries no text pointer: the length (all ones for NULL), then the data.
        const uint32_t n = r.u32();
        if (n == 0xFFFFFFFF)
            return {};
        length = qsizetype(n);
        break;
    }
    default:
        length = r.u8();
        // For these types a zero length means NULL. Char and binary types take 0 as an empty
        // value, and 0xFF as NULL (tested just below).
        if (length == 0 && t.id != Char && t.id != VarChar && t.id != Binary && t.id != VarBinary)
            return {};
        break;
    }
    if (t.id == VarChar || t.id == Char || t.id == Binary || t.id == VarBinary) {
        if (length == 0xFF)
            return {};
    }
    const QByteArray data = r.bytes(length);
    Reader d(data);
    switch (t.id) {
    case IntN:
        switch (length) {
        case 1:
            // A one-byte integer is unsigned, as with Int1 above.
            return qlonglong(d.u8());
        case 2:
            return qlonglong(int16_t(d.u16()));
        case 4:
            return qlonglong(int32_t(d.u32()));
        case 8:
            return qlonglong(d.u64());
        }
        throw ProtocolError("an integer of an impossible length");
    case BitN:
        return bool(d.u8());
    case FltN:
        if (length == 4) {
            const uint32_t bits = d.u32();
            float f;
            std::memcpy(&f, &bits, 4);
            return double(f);
        }
        if (length == 8) {
            const uint64_t bits = d.u64();
            double v;
            std::memcpy(&v, &bits, 8);
            return v;
        }
        throw ProtocolError("a float of an impossible length");
    case MoneyN:
        if (length == 4)
            return double(int32_t(d.u32())) / 10000.0;
        if (length == 8) {
            const uint64_t hi = d.u32();
            const uint64_t lo = d.u32();
            return double(int64_t((hi << 32) | lo)) / 10000.0;
        }
        throw ProtocolError("money of an impossible length");
    case DateTimeN:
        if (length == 8) {
            const int32_t days = int32_t(d.u32());
            return dateTimeFromWire(days, d.u32());
        }
        if (length == 4) {
            const uint16_t days = d.u16();
            return dateTimeFromWire(days, uint32_t(d.u16()) * 60 * 300);
        }
        throw ProtocolError("a datetime of an impossible length");
    case DecimalLegacy:
    case NumericLegacy:
    case DecimalN:
    case NumericN:
        return decimalValue(data, t.scale);
    case DateN:
        if (length != 3)
            throw ProtocolError("a date of an impossible length");
        // Days are counted from 0001-01-01.
        return QDate(1, 1, 1).addDays(qint64(readUnsigned(d, 3)));
    case TimeN:
        // The date is a placeholder only; time() keeps just the time of day.
        return timeOfDay(QDate(1900, 1, 1), readUnsigned(d, timeBytes(t.scale)), t.scale).time();
    case DateTime2N:
    case DateTimeOffsetN: {
        // In these values the time comes before the three-byte date.
        const uint64_t units = readUnsigned(d, timeBytes(t.scale));
        const QDate date = QDate(1, 1, 1).addDays(qint64(readUnsigned(d, 3)));
        return timeOfDay(date, units, t.scale);
    }
    case Guid: {
        if (length != 16)
            throw ProtocolError("a unique identifier of an impossible length");
        // The first three groups are little-endian numbers, while the last two are written in the
        // byte order they were sent.
        const uint32_t a = d.u32();
        const uint16_t b = d.u16();
        const uint16_t c = d.u16();
        return QStringLiteral("%1-%2-%3-%4-%5")
            .arg(a, 8, 16, QChar(u'0'))
            .arg(b, 4, 16, QChar(u'0'))
            .arg(c, 4, 16, QChar(u'0'))
            .arg(QString::fromLatin1(data.mid(8, 2).toHex()))
            .arg(QString::fromLatin1(data.mid(10, 6).toHex()))
            .toUpper();
    }
    case NVarChar:
    case NChar:
    case NText:
        if (length % 2)
            throw ProtocolError("Unicode text with an odd number of bytes");
        return d.ucs2(length / 2);
    case BigVarChar:
    case BigChar:
    case VarChar:
    case Char:
    case Text:
        return singleByteText(data);
    default:
        // Binary and image types, and any other id readTypeInfo accepts that is not handled above,
        // come back as raw bytes.
        return data;
    }
}

// ---- Dates and decimals ---------------------------------------------------------------------

QDateTime dateTimeFromWire(int32_t days, uint32_t ticks) {
    // Days are counted from 1900-01-01 and ticks in 1/300 s. (ticks × 10 + 1) / 3 rounds: tick 1
    // gives 3 ms and tick 2 gives 7 ms. The cap keeps the result within one day.
    const QDate date = QDate(1900, 1, 1).addDays(days);
    const qint64 ms = (qint64(ticks) * 10 + 1) / 3; // 1/300 s to ms, rounded
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(qMin<qint64>(ms, 86399999))),
                     Qt::LocalTime);
}

void dateTimeToWire(const QDateTime& value, int32_t& days, uint32_t& ticks) {
    days = int32_t(QDate(1900, 1, 1).daysTo(value.date()));
    const qint64 ms = value.time().msecsSinceStartOfDay();
    // Rounds half up: 3 ms gives (9 + 5) / 10 = 1 tick. 86399999 ms gives 25920000 ticks, which is
    // a full day, so the check below moves it to midnight of the next day.
    ticks = uint32_t((ms * 3 + 5) / 10);
    if (ticks >= 300u * 86400u) { // rounded up to the next day
        ticks = 0;
        ++days;
    }
}

// Yields the value times 10^scale as an integer, rounding half up on the first digit past the
// scale. Tracing "12.345" with scale 2: the digits build 1234, the '5' sets roundUp, and the
// result is 1235. For "7" with scale 2, the trailing loop pads it to 700.
bool scaledInteger(const QString& input, int scale, __int128& out) {
    QString text = input.trimmed();
    // Exponent forms ("1e-05") become plain decimals first.
    if (text.contains(u'e', Qt::CaseInsensitive)) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok)
            return false;
        // The reformatted text keeps two digits past the scale, capped at 30, so rounding still
        // sees the deciding digit.
        text = QString::number(d, 'f', qMin(scale + 2, 30));
    }
    bool negative = false;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    unsigned __int128 value = 0;
    int digits = 0, fraction = -1;
    bool any = false, roundUp = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        // isDigit also accepts digits of other scripts, so anything above '9' is refused.
        if (!c.isDigit() || c.unicode() > '9')
            return false;
        any = true;
        if (fraction >= 0 && fraction >= scale) {
            if (fraction == scale)
                roundUp = c.unicode() >= '5';
            ++fraction;
            continue;
        }
        if (fraction >= 0)
            ++fraction;
        value = value * 10 + (c.unicode() - '0');
        // Leading zeros are not counted; more than 38 significant digits fail.
        if (value != 0 && ++digits > 38)
            return false;
    }
    if (!any)
        return false;
    for (int f = qMax(fraction, 0); f < scale; ++f)
        value *= 10;
    if (roundUp)
        ++value;
    static const unsigned __int128 limit = [] {
        unsigned __int128 l = 1;
        for (int k = 0; k < 38; ++k)
            l *= 10;
        return l;
    }();
    // The magnitude must stay below 10^38, which is 38 digits at most.
    if (value >= limit)
        return false;
    out = negative ? -__int128(value) : __int128(value);
    return true;
}

// Writes the digits of the magnitude, pads with zeros so at least one digit precedes the point,
// and inserts the point scale places from the right. For example, -5 with scale 3 gives "5", is
// padded to "0005", becomes "0.005" and then "-0.005".
QString scaledToText(__int128 value, int scale) {
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? -(unsigned __int128)(value) : value;
    QString digits;
    do {
        digits.prepend(QChar(u'0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude);
    while (digits.size() <= scale)
        digits.prepend(u'0');
    if (scale > 0)
        digits.insert(digits.size() - scale, u'.');
    return negative ? u'-' + digits : digits;
}

} // namespace tds
