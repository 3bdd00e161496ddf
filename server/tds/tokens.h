#pragma once
// The tokens of the server's answers: login acknowledgement, environment changes, messages,
// result sets, return status and values, and the done tokens that close each statement.
#include "server/tds/wire.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace dbs {
struct Column;
}

namespace tds {

struct OutColumn {
    QString name;
    TypeInfo type;
    bool nullable = true;
};

// The wire type for a column the session describes. An empty type name means unknown: the
// caller then derives it from the values (see typeForValues).
TypeInfo typeForColumn(const dbs::Column& column, uint32_t version);
// A type able to carry every value given (the values of one column of a result's first rows).
TypeInfo typeForValues(const QList<QVariant>& values, uint32_t version);
// The type of a value alone (for output parameters of unknown type).
TypeInfo typeForValue(const QVariant& value, uint32_t version);
// The type a parameter was declared with, as sent back in a return value.
TypeInfo returnType(const TypeInfo& parameterType, const QVariant& value, uint32_t version);

enum DoneStatus : uint16_t {
    DoneFinal = 0x00,
    DoneMore = 0x01,
    DoneError = 0x02,
    DoneInTransaction = 0x04,
    DoneCount = 0x10,
    DoneAttention = 0x20,
    DoneServerError = 0x100,
};

enum DoneToken : uint8_t { Done = 0xFD, DoneProc = 0xFE, DoneInProc = 0xFF };

class TokenStream {
public:
    explicit TokenStream(uint32_t version = Version74) : version_(version) {}
    uint32_t version() const { return version_; }
    void setVersion(uint32_t v) { version_ = v; }

    QByteArray& bytes() { return out_; }
    qsizetype size() const { return out_.size(); }
    QByteArray take() { return std::exchange(out_, {}); }

    void loginAck(const QString& programName);
    void envDatabase(const QString& now, const QString& before);
    void envLanguage(const QString& now, const QString& before);
    void envPacketSize(int now, int before);
    void envCollation();
    void envCharset();
    // 8 begin, 9 commit, 10 rollback.
    void envTransaction(uint8_t kind, uint64_t descriptor);
    void envResetAck();
    void message(bool error, int number, int state, int severity, const QString& text,
                 const QString& server, const QString& procedure, int line);
    void done(DoneToken token, uint16_t status, uint16_t command, uint64_t rows);
    void returnStatus(int32_t status);
    void returnValue(uint16_t ordinal, const QString& name, const TypeInfo& type,
                     const QVariant& value);
    void columnMetadata(const QList<OutColumn>& columns);
    void row(const QList<OutColumn>& columns, const QVariantList& values);

private:
    void u8(uint8_t v) { out_.append(char(v)); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bVarChar(const QString& s);
    void usVarChar(const QString& s);
    void ucs2(const QString& s);
    void typeInfo(const TypeInfo& t);
    void value(const TypeInfo& t, const QVariant& v);
    void envString(uint8_t type, const QString& now, const QString& before);

    uint32_t version_;
    QByteArray out_;
};

// Text in the server's single-byte code page (characters it lacks become '?').
QByteArray toSingleByte(const QString& text);

} // namespace tds
