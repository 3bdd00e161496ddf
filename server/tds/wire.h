#pragma once
// The tabular data stream on the wire: packets, the requests a client sends (pre-login, login,
// SQL batch, remote procedure call, transaction manager) and the tokens the server answers
// with. Everything here is pure: bytes in, values out, or values in, bytes out. A malformed
// request is reported as a ProtocolError, never read past its end.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tds {

// Packet types.
enum PacketType : uint8_t {
    SqlBatch = 1,
    RpcRequest = 3,
    TabularResult = 4,
    Attention = 6,
    BulkLoad = 7,
    TransactionManager = 14,
    Login7 = 16,
    Sspi = 17,
    PreLogin = 18,
};

enum PacketStatus : uint8_t {
    EndOfMessage = 0x01,
    IgnoreEvent = 0x02,
    ResetConnection = 0x08,
    ResetConnectionSkipTran = 0x10,
};

inline constexpr int HeaderSize = 8;
inline constexpr int MinPacketSize = 512;
inline constexpr int MaxPacketSize = 32767;
inline constexpr int DefaultPacketSize = 4096;

// Protocol versions as the login acknowledgement carries them.
inline constexpr uint32_t Version71 = 0x71000001;
inline constexpr uint32_t Version72 = 0x72090002;
inline constexpr uint32_t Version73 = 0x730B0003;
inline constexpr uint32_t Version74 = 0x74000004;

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bounds-checked little-endian reading of a request.
class Reader {
public:
    explicit Reader(const QByteArray& data, qsizetype start = 0) : data_(data), pos_(start) {}
    bool atEnd() const { return pos_ >= data_.size(); }
    qsizetype pos() const { return pos_; }
    qsizetype remaining() const { return data_.size() - pos_; }
    void seek(qsizetype pos);
    void skip(qsizetype n);
    uint8_t u8();
    uint16_t u16();
    uint16_t u16be();
    uint32_t u32();
    uint64_t u64();
    QByteArray bytes(qsizetype n);
    QString ucs2(qsizetype characters); // UTF-16LE text of that many characters
    QString bVarChar();                 // one-byte character count, then the text
    QString usVarChar();                // two-byte character count, then the text

private:
    void need(qsizetype n) const;
    const QByteArray& data_;
    qsizetype pos_;
};

// Joins the packets of one message. Feed it what the socket delivered; it hands out each
// complete message. A packet shorter than its header, longer than the agreed size, or a
// message longer than maxMessage is a ProtocolError.
class MessageAssembler {
public:
    struct Message {
        uint8_t type = 0;
        uint8_t status = 0; // of the first packet (reset-connection flags)
        QByteArray payload;
    };
    explicit MessageAssembler(qsizetype maxMessage = 64 * 1024 * 1024) : maxMessage_(maxMessage) {}
    void setPacketSize(int size) { packetSize_ = size; }
    int packetSize() const { return packetSize_; }
    void feed(const char* data, qsizetype size);
    // The next complete message, if one is complete.
    std::optional<Message> next();
    // Bytes held that are not yet a complete message.
    qsizetype pending() const { return buffer_.size() + current_.payload.size(); }
    // An attention signal among the bytes received (checked without consuming them).
    bool hasAttention() const;

private:
    QByteArray buffer_;
    Message current_;
    bool inMessage_ = false;
    QList<Message> ready_;
    int packetSize_ = MaxPacketSize;
    qsizetype maxMessage_;
};

// Splits a message into packets of at most packetSize bytes.
QByteArray packetize(uint8_t type, const QByteArray& payload, int packetSize, uint16_t spid = 0);

// ---- Requests -----------------------------------------------------------------------------

struct PreLoginRequest {
    uint8_t encryption = 2; // what the client asks: 0 off, 1 on, 2 not supported, 3 required
    QString instance;
    bool mars = false;
};
PreLoginRequest parsePreLogin(const QByteArray& payload);
// The answer: the server's version, encryption not supported, no multiple active result sets.
QByteArray preLoginResponse();

struct LoginRequest {
    uint32_t tdsVersion = 0;
    uint32_t packetSize = 0;
    bool integratedSecurity = false;
    bool readOnlyIntent = false;
    QString hostName, userName, password, appName, serverName, library, language, database;
    QByteArray sspi;
};
LoginRequest parseLogin7(const QByteArray& payload);
// The obfuscation of a login password (and its inverse applied to a clear text).
QString decodePassword(const QByteArray& obfuscated);
QByteArray encodePassword(const QString& password);

// The transaction descriptor a request carries in its headers (0 outside a transaction).
struct Headers {
    uint64_t transactionDescriptor = 0;
    uint32_t outstandingRequests = 1;
};
// Reads the headers block that opens batches, calls and transaction requests of 7.2 and
// later; leaves r after it.
Headers readHeaders(Reader& r);

QString parseSqlBatch(const QByteArray& payload, bool withHeaders);

// The wire type of a column or parameter.
struct TypeInfo {
    uint8_t id = 0;
    uint32_t length = 0; // maximum length in bytes; 0xFFFF for the (max) forms
    uint8_t precision = 0;
    uint8_t scale = 0;
    QByteArray collation;
    bool isPlp() const;
};

struct RpcParameter {
    QString name; // with its '@', or "" when passed by position
    bool output = false;
    bool useDefault = false;
    TypeInfo type;
    QVariant value;
};

struct RpcCall {
    QString procedure; // by name, or the name of a well-known procedure given by number
    uint16_t procId = 0;
    uint16_t options = 0;
    QList<RpcParameter> parameters;
};

// One request may carry several calls.
QList<RpcCall> parseRpc(const QByteArray& payload, uint32_t tdsVersion);

// The procedures a client may name by number.
QString procedureForId(uint16_t id);

struct TransactionRequest {
    enum Kind : uint16_t {
        GetDtcAddress = 0,
        Propagate = 1,
        Begin = 5,
        Promote = 6,
        Commit = 7,
        Rollback = 8,
        Save = 9
    } kind = Begin;
    uint8_t isolation = 0;
    QString name;
    bool beginAfter = false; // commit or rollback "and begin a new one"
};
TransactionRequest parseTransactionRequest(const QByteArray& payload);

// ---- Column and value types ---------------------------------------------------------------

enum TypeId : uint8_t {
    NullType = 0x1F,
    Int1 = 0x30,
    Bit = 0x32,
    Int2 = 0x34,
    Int4 = 0x38,
    DateTim4 = 0x3A,
    Flt4 = 0x3B,
    Money = 0x3C,
    DateTime = 0x3D,
    Flt8 = 0x3E,
    Money4 = 0x7A,
    Int8 = 0x7F,
    Guid = 0x24,
    IntN = 0x26,
    DecimalLegacy = 0x37,
    NumericLegacy = 0x3F,
    BitN = 0x68,
    DecimalN = 0x6A,
    NumericN = 0x6C,
    FltN = 0x6D,
    MoneyN = 0x6E,
    DateTimeN = 0x6F,
    DateN = 0x28,
    TimeN = 0x29,
    DateTime2N = 0x2A,
    DateTimeOffsetN = 0x2B,
    Char = 0x2F,
    VarChar = 0x27,
    Binary = 0x2D,
    VarBinary = 0x25,
    BigVarBinary = 0xA5,
    BigVarChar = 0xA7,
    BigBinary = 0xAD,
    BigChar = 0xAF,
    NVarChar = 0xE7,
    NChar = 0xEF,
    Xml = 0xF1,
    Udt = 0xF0,
    Text = 0x23,
    Image = 0x22,
    NText = 0x63,
    SsVariant = 0x62,
};

// The collation of the server: Latin-1, case-insensitive, accent-sensitive.
QByteArray serverCollation();

// Reads a type description and a value of that type (what parameters carry).
TypeInfo readTypeInfo(Reader& r);
QVariant readValue(Reader& r, const TypeInfo& type);

// Days and 1/300 s ticks since 1900-01-01 (the datetime wire form), and back.
QDateTime dateTimeFromWire(int32_t days, uint32_t ticks);
void dateTimeToWire(const QDateTime& value, int32_t& days, uint32_t& ticks);
// A decimal text ("-12.345") as the integer of `scale` decimal places, rounded half away
// from zero; false when it is not a number or does not fit 38 digits.
bool scaledInteger(const QString& text, int scale, __int128& out);
QString scaledToText(__int128 value, int scale);

} // namespace tds
