/*
 * Builds TDS request packets byte by byte and parses the token stream of the answers, so tests can
 * send both well-formed and deliberately broken traffic to the listener. The free functions
 * produce payloads (login record, batch, procedure call) and wrap them in packet headers. Client
 * sends them over a loopback TCP socket. Its receive() gathers answer packets until one is marked
 * last, and readTokens() turns that payload into an Answer. A session starts with logon(), which
 * sends the pre-login and the login record, and only after an acknowledged login splits later
 * sends at the agreed packet size.
 */
#pragma once
// A bare client of the listener for the tests that need to misbehave on purpose: it builds
// pre-login, login, batch and attention packets by hand and reads the tokens of the answers.
#include "server/tds/wire.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QVariant>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tdstest {

// Writes the low 16 bits low byte first, so 0x1234 becomes the bytes 34 12; every payload field
// uses this order, and only the packet header length does not.
inline void put16(QByteArray& b, int v) {
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

// Writes two put16 halves, low half first, so 0x11223344 becomes 44 33 22 11.
inline void put32(QByteArray& b, uint32_t v) {
    put16(b, int(v & 0xFFFF));
    put16(b, int(v >> 16));
}

// Writes each UTF-16 code unit as two little-endian bytes, so the result is always twice the
// string's length; a character outside the basic plane comes out as its two surrogate units.
inline QByteArray utf16(const QString& s) {
    QByteArray b;
    for (QChar c : s)
        put16(b, c.unicode());
    return b;
}

// Builds one header in front of the payload: type, status, total length written high byte first
// (unlike put16), and four zero bytes. Nothing is split or checked, so tests can pass any status
// and corrupt the result afterwards.
inline QByteArray packet(uint8_t type, uint8_t status, const QByteArray& payload) {
    const int length = int(payload.size()) + tds::HeaderSize;
    QByteArray p;
    p.append(char(type)).append(char(status));
    p.append(char(length >> 8)).append(char(length & 0xFF));
    p.append(QByteArray(4, '\0'));
    return p + payload;
}

// A login record as clients build it.
inline QByteArray login7(const QString& user, const QString& password, const QString& database,
                         uint32_t packetSize = 4096, bool integrated = false) {
    // The order of this list is the order of the offset-and-length pairs written below; the two
    // empty entries still get a pair, with length 0 and the current end of the data as offset.
    const QList<QByteArray> fields{utf16(QStringLiteral("statie")),
                                   utf16(user),
                                   tds::encodePassword(password),
                                   utf16(QStringLiteral("test")),
                                   utf16(QStringLiteral("127.0.0.1")),
                                   {},
                                   utf16(QStringLiteral("lib")),
                                   {},
                                   utf16(database)};
    // The fixed part is 36 bytes of header (4+4+4+12+1+1+2+8), 9 pairs of 4 bytes, 6 bytes of
    // client id, six 16-bit words and a last 32-bit word: 94 bytes in all, the offset used below.
    QByteArray fixed;
    put32(fixed, 0); // length, set below
    put32(fixed, 0x74000004);
    put32(fixed, packetSize);
    fixed.append(QByteArray(12, '\0'));
    fixed.append(char(0));
    // Only bit 0x80 of this byte varies, set when integrated is true.
    fixed.append(char(integrated ? 0x80 : 0));
    fixed.append(QByteArray(2, '\0'));
    fixed.append(QByteArray(8, '\0'));
    QByteArray data;
    const int offset = 94;
    for (const QByteArray& f : fields) {
        // Offsets count from the start of the record and lengths count UTF-16 characters, hence
        // size / 2; for example the user "sa", placed after the 12 bytes of "statie", gets offset
        // 106 and length 2.
        put16(fixed, offset + int(data.size()));
        put16(fixed, int(f.size() / 2));
        data += f;
    }
    fixed.append(QByteArray(6, '\0')); // client id
    for (int i = 0; i < 6; ++i)        // security token, attach file, change password
        put16(fixed, 0);
    put32(fixed, 0);
    // The total length is known only once the data is appended, so it is written afterwards into
    // the first four bytes, low byte first like put32.
    QByteArray record = fixed + data;
    const uint32_t length = uint32_t(record.size());
    for (int i = 0; i < 4; ++i)
        record[i] = char((length >> (8 * i)) & 0xFF);
    return record;
}

// Puts a headers block before the SQL: a 32-bit total of 22 bytes holding one 18-byte header (4
// length + 2 type + 8 zero bytes + 4). The text follows as UTF-16 with no length or terminator, so
// an empty sql gives just the 22 header bytes.
inline QByteArray batchPayload(const QString& sql) {
    QByteArray b;
    put32(b, 22);
    put32(b, 18);
    put16(b, 2);
    b.append(QByteArray(8, '\0'));
    put32(b, 1);
    return b + utf16(sql);
}

// A call of a procedure by name with int and text arguments; the names in `outputs` are
// passed as OUTPUT.
inline QByteArray rpcPayload(const QString& procedure, const QList<QVariant>& arguments,
                             const QList<int>& outputs = {}) {
    // Starts from the headers block alone, then the procedure name as a character count and UTF-16
    // text, then a zero 16-bit word.
    QByteArray b = batchPayload(QString());
    put16(b, int(procedure.size()));
    b += utf16(procedure);
    put16(b, 0);
    // Parameters are unnamed and positional; outputs holds argument indices, so {0, 2} marks the
    // first and third arguments as output.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        b.append(char(0)); // by position
        b.append(char(outputs.contains(int(i)) ? 1 : 0));
        const QVariant& v = arguments[i];
        // Only a QString becomes text; every other variant, a null QVariant() included, is sent as
        // a 4-byte integer. Text is declared with a maximum of 8000 and the server's collation,
        // then its byte length, so "ab" sends 4.
        if (v.typeId() == QMetaType::QString) {
            const QByteArray text = utf16(v.toString());
            b.append(char(tds::NVarChar));
            put16(b, 8000);
            b += tds::serverCollation();
            put16(b, int(text.size()));
            b += text;
        } else {
            b.append(char(tds::IntN)).append(char(4));
            // A null argument is a zero length with no value bytes; otherwise a length of 4 and
            // the value in little-endian order.
            if (v.isNull()) {
                b.append(char(0));
            } else {
                b.append(char(4));
                put32(b, uint32_t(v.toInt()));
            }
        }
    }
    return b;
}

// What an answer held.
struct Answer {
    bool complete = false; // the final done arrived
    // Message numbers of error tokens, and of info tokens in infos; envChanges keeps only each
    // change's type byte.
    QList<int> errors;
    QList<int> infos;
    QList<int> envChanges;
    // doneStatus and doneCounts run in parallel, one entry per done token, in arrival order.
    QList<uint16_t> doneStatus;
    QList<quint64> doneCounts;
    // One entry per column-description token, each a list of rows with one QVariant per column.
    QList<QList<QVariantList>> resultSets;
    QList<QVariant> returnValues;
    bool loginAck = false;
    bool attentionAck() const {
        for (uint16_t s : doneStatus)
            if (s & 0x20)
                return true;
        return false;
    }
};

// Reads tokens until the reader reaches the end. Any token not listed throws tds::ProtocolError,
// so an unexpected answer fails the test loudly. Sized tokens are left by seeking to their
// declared end, so fields that are not read cannot put the walk out of step.
inline Answer readTokens(const QByteArray& payload) {
    using namespace tds;
    Answer a;
    Reader r(payload);
    // Column types from the latest column-description token; row tokens are decoded with them, so
    // a row must come after that token.
    QList<TypeInfo> columns;
    while (!r.atEnd()) {
        const uint8_t token = r.u8();
        switch (token) {
        // Only the message number, the first 32 bits after the length, is kept.
        case 0xAA:
        case 0xAB: {
            const uint16_t length = r.u16();
            const qsizetype at = r.pos();
            (token == 0xAA ? a.errors : a.infos).append(int(r.u32()));
            r.seek(at + length);
            break;
        }
        case 0xE3: {
            const uint16_t length = r.u16();
            const qsizetype at = r.pos();
            a.envChanges.append(r.u8());
            r.seek(at + length);
            break;
        }
        case 0xAD:
            a.loginAck = true;
            r.skip(r.u16());
            break;
        // A 32-bit value that Answer does not keep.
        case 0x79:
            r.u32();
            break;
        case 0xFD:
        case 0xFE:
        case 0xFF: {
            const uint16_t status = r.u16();
            r.u16();
            a.doneStatus.append(status);
            a.doneCounts.append(r.u64());
            // Token 0xFF never completes the answer; 0xFD or 0xFE completes it only when bit 0x01,
            // more to follow, is clear.
            if (token != 0xFF && !(status & 0x01))
                a.complete = true;
            break;
        }
        // Skips the ordinal, name, status byte and the 32- and 16-bit fields, keeping only the
        // decoded value; returnValues keeps token order, which the cursor test indexes.
        case 0xAC: {
            r.u16();
            r.bVarChar();
            r.u8();
            r.u32();
            r.u16();
            const TypeInfo t = readTypeInfo(r);
            a.returnValues.append(readValue(r, t));
            break;
        }
        case 0x81: {
            columns.clear();
            // A count of 0xFFFF describes no columns; a new, possibly empty, result set is opened
            // either way.
            const uint16_t count = r.u16();
            for (int i = 0; i < count && count != 0xFFFF; ++i) {
                r.u32();
                r.u16();
                columns.append(readTypeInfo(r));
                r.bVarChar();
            }
            a.resultSets.append(QList<QVariantList>());
            break;
        }
        case 0xD1: {
            QVariantList row;
            for (const TypeInfo& t : columns)
                row.append(readValue(r, t));
            a.resultSets.last().append(row);
            break;
        }
        default:
            throw ProtocolError("a token the test client does not know");
        }
    }
    return a;
}

// Holds one TCP connection to the listener on loopback; bytes that arrive after the last whole
// answer stay in buffer_ for the next receive.
class Client {
public:
    ~Client() { close(); }

    // Opens a new socket on each call; returns true only when the connect succeeds.
    bool connect(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    // Can be called twice: the descriptor is set to -1, so the destructor's call after an explicit
    // close does nothing.
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Returns true only when one send() takes every byte. MSG_NOSIGNAL turns a write to a
    // connection the server has closed into a failed return instead of a SIGPIPE that would end
    // the test process.
    bool sendRaw(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
               ssize_t(bytes.size());
    }

    // Splits at packetSize_, which stays 4096 until a logon is acknowledged.
    bool send(uint8_t type, const QByteArray& payload) {
        return sendRaw(tds::packetize(type, payload, packetSize_));
    }

    // The payload of the next whole answer; empty when the server closed or nothing came.
    QByteArray receive(int timeoutMs = 10000) {
        // Takes whole packets from buffer_ and joins their payloads until one has status bit 0x01;
        // a packet that has only partly arrived stays buffered. The timeout covers the whole call.
        // A timeout or a close drops what was gathered, and only closed_ tells them apart.
        QByteArray payload;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (buffer_.size() >= tds::HeaderSize) {
                // The header length is big-endian and counts the header itself.
                const int length = (uint8_t(buffer_[2]) << 8) | uint8_t(buffer_[3]);
                if (buffer_.size() < length)
                    break;
                const bool last = buffer_[1] & 0x01;
                payload += buffer_.mid(tds::HeaderSize, length - tds::HeaderSize);
                buffer_.remove(0, length);
                if (last)
                    return payload;
            }
            const qint64 left = timeoutMs - clock.elapsed();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                return {};
            char chunk[65536];
            // Zero means the server closed the connection and a negative value means an error;
            // both mark the connection closed for closedByServer.
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                return {};
            }
            buffer_.append(chunk, n);
        }
    }

    // Whether the server closed the connection within the time.
    bool closedByServer(int timeoutMs = 10000) {
        // Keeps reading and discarding answers until recv reports the close or the time runs out,
        // so an answer sent before the close does not end the wait early.
        QElapsedTimer clock;
        clock.start();
        while (!closed_ && clock.elapsed() < timeoutMs)
            receive(int(timeoutMs - clock.elapsed()));
        return closed_;
    }

    Answer logon(const QString& user, const QString& password, const QString& database = {},
                 uint32_t packetSize = 4096, bool integrated = false) {
        QByteArray prelogin;
        // The pre-login payload is the single byte 0xFF; its answer is read and ignored, so only
        // the login answer is parsed.
        prelogin.append(char(0xFF));
        send(tds::PreLogin, prelogin);
        receive();
        send(tds::Login7, login7(user, password, database, packetSize, integrated));
        const Answer a = readTokens(receive());
        // Only an acknowledged login switches to the requested size, so a refused one keeps
        // splitting at 4096.
        if (a.loginAck)
            packetSize_ = int(packetSize);
        return a;
    }

    // Makes one round trip; an empty receive, from a timeout or a close, parses to an Answer with
    // nothing set.
    Answer batch(const QString& sql, int timeoutMs = 10000) {
        send(tds::SqlBatch, batchPayload(sql));
        return readTokens(receive(timeoutMs));
    }

    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int packetSize_ = 4096;
    QByteArray buffer_;
    bool closed_ = false;
};

} // namespace tdstest
