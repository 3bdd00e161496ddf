// The wire layer of the listener: packets, requests and the values of each column type.
#include "server/session.h"
#include "server/tds/catalogprocs.h"
#include "server/tds/connection.h"
#include "server/tds/listener.h"
#include "server/tds/tokens.h"
#include "server/tds/wire.h"
#include "tests/tds/tdsclient.h"

#include <QtTest>

using namespace tds;

using namespace tdstest;

// Exercises the wire layer directly, with no socket: packet reassembly, the LOGIN7 and pre-login
// readers, typed value encoding, RPC parsing and the small text parsers the listener uses for
// batches, EXEC arguments and instance lookups.
class TdsWire : public QObject {
    Q_OBJECT

private slots:
    // Two SqlBatch packets form one message because only the second carries EndOfMessage. The
    // Attention packet with an empty payload is a complete message of its own.
    void messagesAreJoinedFromPackets() {
        MessageAssembler a;
        a.setPacketSize(512);
        // Fed byte by byte, the assembler must keep partial headers and payloads across calls to
        // feed.
        const QByteArray whole = packet(SqlBatch, 0, "ab") + packet(SqlBatch, EndOfMessage, "cd") +
                                 packet(Attention, EndOfMessage, {});
        // Fed a byte at a time, the same messages come out.
        for (char c : whole)
            a.feed(&c, 1);
        // next yields only complete messages, in arrival order. The two batch payloads are joined
        // as "ab" + "cd".
        auto m = a.next();
        QVERIFY(m);
        QCOMPARE(m->type, uint8_t(SqlBatch));
        QCOMPARE(m->payload, QByteArray("abcd"));
        m = a.next();
        QVERIFY(m);
        QCOMPARE(m->type, uint8_t(Attention));
        // Once both messages are taken, next reports nothing, and a second call does not repeat
        // the last message.
        QVERIFY(!a.next());
    }

    // A packet with IgnoreEvent ends the message and discards everything gathered for it, so "x"
    // goes along with "y". Only the following message, "z", survives.
    void ignoredMessagesAreDropped() {
        MessageAssembler a;
        const QByteArray p = packet(SqlBatch, 0, "x") +
                             packet(SqlBatch, EndOfMessage | IgnoreEvent, "y") +
                             packet(SqlBatch, EndOfMessage, "z");
        a.feed(p.constData(), p.size());
        const auto m = a.next();
        QVERIFY(m);
        QCOMPARE(m->payload, QByteArray("z"));
        QVERIFY(!a.next());
    }

    void badPacketsAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxMessage");
        QByteArray shortLength = packet(SqlBatch, EndOfMessage, "abc");
        // Byte 3 is the low byte of the big-endian packet length. Its high byte is zero for this
        // small packet, so the declared length becomes 4, less than the 8-byte header.
        shortLength[3] = 4;
        // 600 payload bytes plus the header exceed the 512-byte packet size agreed in the test
        // below.
        QByteArray tooLong = packet(SqlBatch, EndOfMessage, QByteArray(600, 'x'));
        QTest::newRow("length shorter than the header") << shortLength << 1000000;
        QTest::newRow("packet longer than agreed") << tooLong << 1000000;
        // Each packet fits in 512 bytes, but the joined message is 800 bytes, over the 600 passed
        // as the assembler's limit.
        QTest::newRow("message longer than accepted")
            << packet(SqlBatch, 0, QByteArray(400, 'x')) +
                   packet(SqlBatch, EndOfMessage, QByteArray(400, 'x'))
            << 600;
        // A packet of a different type cannot continue an unfinished SqlBatch message.
        QTest::newRow("another type inside a message")
            << packet(SqlBatch, 0, "a") + packet(RpcRequest, EndOfMessage, "b") << 1000000;
    }

    void badPacketsAreRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxMessage);
        // The constructor argument caps a whole message, while setPacketSize caps each packet.
        // Errors must be raised from feed itself, not deferred to next.
        MessageAssembler a(maxMessage);
        a.setPacketSize(512);
        QVERIFY_THROWS_EXCEPTION(ProtocolError, a.feed(bytes.constData(), bytes.size()));
    }

    void packetsSplitAtTheAgreedSize() {
        const QByteArray payload(1500, 'q');
        // Each packet carries at most 512 minus the header size in payload bytes, and only the
        // last one is marked EndOfMessage.
        const QByteArray out = packetize(TabularResult, payload, 512);
        MessageAssembler a;
        a.setPacketSize(512);
        a.feed(out.constData(), out.size());
        const auto m = a.next();
        QVERIFY(m);
        QCOMPARE(m->payload, payload);
        QCOMPARE(out.size(), 1500 + 3 * HeaderSize); // 504 + 504 + 492
    }

    // "ș" lies outside Latin-1, so the password only comes back intact if it is read as UTF-16
    // through the record's own encoding.
    void loginRecordIsRead() {
        const QByteArray record = login7(QStringLiteral("sa"), QStringLiteral("Pâine-ș1"),
                                         QStringLiteral("tds_db"), 8192);
        const LoginRequest l = parseLogin7(record);
        QCOMPARE(l.userName, QStringLiteral("sa"));
        QCOMPARE(l.password, QStringLiteral("Pâine-ș1"));
        QCOMPARE(l.database, QStringLiteral("tds_db"));
        QCOMPARE(l.packetSize, 8192u);
        QCOMPARE(l.tdsVersion, 0x74000004u);
        QVERIFY(!l.integratedSecurity);
    }

    void damagedLoginRecordsAreRefused_data() {
        QTest::addColumn<QByteArray>("record");
        const QByteArray good = login7("sa", "x", "master", 4096);
        QByteArray outside = good;
        // The fixed part of LOGIN7 is 36 bytes. The host name's offset and length pair follows,
        // then the user name's 2-byte offset, so this byte is the low byte of the user name's
        // character count.
        outside[36 + 4 + 2] = char(0xFF); // user name length far past the end
        // Sixty bytes end before the table of offsets and lengths is complete.
        QByteArray truncated = good.left(60);
        QByteArray longer = good;
        // The first four bytes are the little-endian record length. Setting the low two makes it
        // at least 32767, far beyond the bytes sent.
        longer[0] = char(0xFF);
        longer[1] = char(0x7F);
        QTest::newRow("field outside the record") << outside;
        QTest::newRow("cut short") << truncated;
        QTest::newRow("declared longer than sent") << longer;
        QTest::newRow("empty") << QByteArray();
    }

    void damagedLoginRecordsAreRefused() {
        QFETCH(QByteArray, record);
        // Every damaged form must raise ProtocolError rather than read past the buffer or return
        // partial fields.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, parseLogin7(record));
    }

    void preLoginAnswerRefusesEncryption() {
        const PreLoginRequest answer = parsePreLogin(preLoginResponse());
        // In pre-login, an encryption value of 2 means encryption is not supported. MARS must also
        // be off.
        QCOMPARE(answer.encryption, uint8_t(2));
        QVERIFY(!answer.mars);
    }

    // Every column type written as a return value reads back as the same value, NULL included.
    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("length");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        // A leap day just before midnight, with milliseconds, checks the day count and the
        // time-of-day part together.
        const QDateTime when(QDate(2024, 2, 29), QTime(23, 59, 58, 997));
        const struct {
            const char* type;
            int length;
            QVariant value;
            QVariant expected;
        } rows[] = {
            {"int", 0, -2147483647, qlonglong(-2147483647)},
            {"smallint", 0, -32768, qlonglong(-32768)},
            {"tinyint", 0, 255, qlonglong(255)},
            {"bigint", 0, qlonglong(-9007199254740993LL), qlonglong(-9007199254740993LL)},
            {"bit", 0, true, true},
            {"float", 0, 0.1, 0.1},
            {"money", 0, QStringLiteral("-922337203685477.5807"), -922337203685477.5807},
            {"nvarchar", 20, QStringLiteral("Țară ăîâșț"), QStringLiteral("Țară ăîâșț")},
            {"nvarchar", 0, QString(5000, u'ș'), QString(5000, u'ș')},
            {"varchar", 10, QStringLiteral("Pâine"), QStringLiteral("Pâine")},
            {"varbinary", 0, QByteArray("\x00\x01\xFF", 3), QByteArray("\x00\x01\xFF", 3)},
            {"datetime", 0, when, when},
            {"smalldatetime", 0, QDateTime(QDate(2001, 1, 2), QTime(3, 4, 29)),
             QDateTime(QDate(2001, 1, 2), QTime(3, 4))},
            {"int", 0, QVariant(), QVariant()},
            {"nvarchar", 0, QVariant(), QVariant()},
            {"datetime", 0, QVariant(), QVariant()},
            {"money", 0, QVariant(), QVariant()},
            {"varbinary", 8, QVariant(), QVariant()},
        };
        // Type, length and NULL-ness together keep row names unique, for example "nvarchar 20
        // value" against "nvarchar 0 value".
        for (const auto& r : rows)
            QTest::addRow("%s %d %s", r.type, r.length, r.value.isNull() ? "NULL" : "value")
                << QString::fromLatin1(r.type) << r.length << r.value << r.expected;
    }

    // Builds the wire type from a column as typeForColumn sees it, writes a RETURNVALUE token,
    // then parses it back with the reader the client side uses.
    void valuesRoundTrip() {
        QFETCH(QString, type);
        QFETCH(int, length);
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        dbs::Column column;
        column.type = type;
        column.length = length;
        const TypeInfo t = typeForColumn(column, Version74);
        TokenStream s;
        s.returnValue(1, QStringLiteral("@p"), t, value);
        const QByteArray bytes = s.take();
        Reader r(bytes);
        // 0xAC is the RETURNVALUE token.
        QCOMPARE(r.u8(), uint8_t(0xAC));
        // Parameter ordinal, written as 1 above and not checked here.
        r.u16();
        QCOMPARE(r.bVarChar(), QStringLiteral("@p"));
        // Status byte, 4-byte user type and 2-byte flags lie between the name and the TYPE_INFO.
        r.skip(1 + 4 + 2);
        const TypeInfo back = readTypeInfo(r);
        QCOMPARE(back.id, t.id);
        const QVariant read = readValue(r, back);
        // The value must use exactly the bytes that its type info declares.
        QVERIFY(r.atEnd());
        // money is written from text but read as a double, so it is compared numerically. The
        // bigint row stays an integer, because -9007199254740993 lies past 2^53, where a double
        // would lose its last digit.
        if (expected.typeId() == QMetaType::Double)
            QCOMPARE(read.toDouble(), expected.toDouble());
        else
            QCOMPARE(read, expected);
    }

    void decimalsKeepTheirDigits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("expected");
        // At scale 2, "12.345" becomes the integer 1235, rendered back as "12.35".
        QTest::newRow("rounded half up") << "12.345" << 2 << "12.35";
        QTest::newRow("negative") << "-0.5" << 0 << "-1";
        QTest::newRow("padded") << "7" << 3 << "7.000";
        QTest::newRow("38 digits") << QString(38, u'9') << 0 << QString(38, u'9');
        QTest::newRow("exponent") << "1e-3" << 4 << "0.0010";
        // An empty expected string marks input that scaledInteger must refuse.
        QTest::newRow("not a number") << "12a" << 2 << "";
        QTest::newRow("too many digits") << QString(39, u'9') << 0 << "";
    }

    void decimalsKeepTheirDigits() {
        QFETCH(QString, text);
        QFETCH(int, scale);
        QFETCH(QString, expected);
        // A 128-bit integer holds 38 nines, since 10^38 is below 2^127, which a 64-bit value
        // cannot.
        __int128 v = 0;
        const bool ok = scaledInteger(text, scale, v);
        // The result of the conversion must match whether the row expects text, and the text is
        // checked only on success.
        QCOMPARE(ok, !expected.isEmpty());
        if (ok)
            QCOMPARE(scaledToText(v, scale), expected);
    }

    // With no declared column type, the type comes from the values: NULLs are ignored, any double
    // widens integers to FltN, any text forces NVarChar, and a column of only NULLs also becomes
    // NVarChar.
    void unknownColumnTypesFollowTheValues_data() {
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<int>("type");
        QTest::newRow("integers") << QVariantList{1, QVariant(), qlonglong(5)} << int(IntN);
        QTest::newRow("mixed numbers") << QVariantList{1, 2.5} << int(FltN);
        QTest::newRow("text among numbers")
            << QVariantList{1, QStringLiteral("a")} << int(NVarChar);
        QTest::newRow("only NULL") << QVariantList{QVariant()} << int(NVarChar);
        QTest::newRow("bytes") << QVariantList{QByteArray("x")} << int(BigVarBinary);
    }

    void unknownColumnTypesFollowTheValues() {
        QFETCH(QVariantList, values);
        QFETCH(int, type);
        QCOMPARE(int(typeForValues(values, Version74).id), type);
    }

    void rpcCallsAreRead() {
        // sp_executesql by number, a statement, its declarations and an int and a NULL text.
        QByteArray b;
        // ALL_HEADERS total of 22 is 4 plus one header of 18. That header holds a 4-byte length, a
        // 2-byte type, an 8-byte transaction descriptor and a 4-byte outstanding request count.
        put32(b, 22);
        put32(b, 18);
        put16(b, 2);
        b.append(QByteArray(8, '\0'));
        put32(b, 1);
        // A name length of 0xFFFF means the procedure is given by number, and 10 is read back as
        // sp_executesql. Two bytes of option flags follow.
        put16(b, 0xFFFF);
        put16(b, 10);
        put16(b, 0);
        // Name length is in characters and is followed by the UTF-16 name. Status 1 marks an
        // output parameter.
        const auto param = [&](const QString& name, uint8_t status, QByteArray typeAndValue) {
            b.append(char(name.size()));
            b += utf16(name);
            b.append(char(status));
            b += typeAndValue;
        };
        // The declared maximum is 8000 bytes, and the actual length is in bytes, two per UTF-16
        // character.
        const auto nvarchar = [&](const QString& s) {
            QByteArray t;
            t.append(char(NVarChar));
            put16(t, 8000);
            t += serverCollation();
            put16(t, int(s.size() * 2));
            return t + utf16(s);
        };
        param({}, 0, nvarchar(QStringLiteral("SELECT @a")));
        param({}, 0, nvarchar(QStringLiteral("@a int, @b ntext OUTPUT")));
        // An IntN of length 4 whose four little-endian bytes hold 42, as the check below expects.
        param(QStringLiteral("@a"), 0, QByteArray("\x26\x04\x04\x2A\x00\x00\x00", 7));
        // The ntext type with a zero declared length and the collation, then a 4-byte length of
        // all ones, which reads as NULL.
        QByteArray text("\x63\x00\x00\x00\x00", 5);
        text += serverCollation();
        text += QByteArray("\xFF\xFF\xFF\xFF", 4);
        param(QStringLiteral("@b"), 1, text);
        const QList<RpcCall> calls = parseRpc(b, Version74);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].procedure, QStringLiteral("sp_executesql"));
        QCOMPARE(calls[0].parameters.size(), 4);
        QCOMPARE(calls[0].parameters[2].value, QVariant(qlonglong(42)));
        QVERIFY(calls[0].parameters[3].output);
        QVERIFY(calls[0].parameters[3].value.isNull());
        // A shorter prefix is refused, or read as the whole parameters it holds.
        for (qsizetype n = 22; n < b.size(); ++n) {
            try {
                const QList<RpcCall> part = parseRpc(b.left(n), Version74);
                QVERIFY(part.isEmpty() || part[0].parameters.size() < 4);
            } catch (const ProtocolError&) {
            }
        }
    }

    void declaredParameterNames_data() {
        QTest::addColumn<QString>("declarations");
        QTest::addColumn<QStringList>("names");
        // Commas inside parentheses, as in decimal(10, 2), must not split a declaration. OUTPUT is
        // not part of the name.
        QTest::newRow("plain") << "@P1 int,@P2 nvarchar(10)" << QStringList{"@P1", "@P2"};
        QTest::newRow("decimal with comma")
            << "@a decimal(10, 2), @b int OUTPUT" << QStringList{"@a", "@b"};
        QTest::newRow("none") << "" << QStringList{};
    }

    void declaredParameterNames() {
        QFETCH(QString, declarations);
        QFETCH(QStringList, names);
        QCOMPARE(declaredParameters(declarations), names);
    }

    void sessionOptionBatches_data() {
        QTest::addColumn<QString>("batch");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("nocount");
        // Spaces, newlines and semicolons all separate options. A batch of only recognised SET
        // options is taken, leaving nocount untouched at -1.
        QTest::newRow("driver set-up")
            << "set textsize 2147483647 set quoted_identifier on\nset ansi_nulls on;"
               "set transaction isolation level read committed"
            << true << -1;
        QTest::newRow("nocount") << "SET NOCOUNT ON" << true << 1;
        // IMPLICIT_TRANSACTIONS is not among the options handled here, so the batch goes on to
        // normal execution.
        QTest::newRow("implicit transactions on") << "SET IMPLICIT_TRANSACTIONS ON" << false << -1;
        QTest::newRow("a statement after") << "SET ANSI_NULLS ON SELECT 1" << false << -1;
        QTest::newRow("not a set") << "SELECT 1" << false << -1;
        QTest::newRow("an option without value") << "SET ANSI_NULLS" << false << -1;
    }

    void sessionOptionBatches() {
        QFETCH(QString, batch);
        QFETCH(bool, taken);
        QFETCH(int, nocount);
        // seen keeps -1 unless the batch sets NOCOUNT. It is compared only when the batch was
        // taken.
        int seen = -1;
        QCOMPARE(onlySessionOptions(batch, &seen), taken);
        if (taken)
            QCOMPARE(seen, nocount);
    }

    void execArguments_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("rendered");
        // N prefixes are dropped, doubled quotes collapse to one, and a bare NULL becomes a null
        // value. Positional arguments render with an empty name.
        QTest::newRow("literals") << " N'prod''us', NULL, 'dbo', '''TABLE'''" << true
                                  << QStringList{"=prod'us", "=<null>", "=dbo", "='TABLE'"};
        QTest::newRow("named") << " @table_name = N't', @ODBCVer = 3" << true
                               << QStringList{"@table_name=t", "@ODBCVer=3"};
        // A variable reference, an open quote or trailing text after the arguments makes the parse
        // fail with no arguments.
        QTest::newRow("a variable") << " @x" << false << QStringList{};
        QTest::newRow("unterminated") << " 'abc" << false << QStringList{};
        QTest::newRow("another statement") << " 't'; SELECT 1" << false << QStringList{};
    }

    void execArguments() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QStringList, rendered);
        bool parsed = false;
        const QList<CatalogArgument> args = parseExecArguments(text, &parsed);
        QCOMPARE(parsed, ok);
        QStringList out;
        for (const CatalogArgument& a : args)
            out.append(a.name + u'=' +
                       (a.value.isNull() ? QStringLiteral("<null>") : a.value.toString()));
        QCOMPARE(out, rendered);
    }

    void resolverAnswers_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray lumeda = "ServerName;STATIE;InstanceName;LUMEDA;IsClustered;No;"
                                  "Version;11.0.2100.60;tcp;14330;;";
        const QByteArray alta = "ServerName;STATIE;InstanceName;ALTA;IsClustered;No;"
                                "Version;11.0.2100.60;tcp;14331;;";
        // Request byte 0x04 asks for one instance by its NUL-terminated name, and 0x03 asks for
        // all. The host and instance names come back upper-cased, and unknown instances or request
        // bytes get no reply.
        QTest::newRow("one instance") << QByteArray("\x04lumeda\0", 8) << lumeda;
        QTest::newRow("unknown instance") << QByteArray("\x04nimeni\0", 8) << QByteArray();
        QTest::newRow("all instances") << QByteArray("\x03", 1) << lumeda + alta;
        QTest::newRow("not a request") << QByteArray("\x09xyz", 4) << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void resolverAnswers() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        // Instance names match without regard to case. Zero means no such instance.
        const Resolver::Lookup lookup = [](const QString& name) -> quint16 {
            if (name.compare(u"Lumeda", Qt::CaseInsensitive) == 0)
                return 14330;
            return name.compare(u"Alta", Qt::CaseInsensitive) == 0 ? 14331 : 0;
        };
        const Resolver::All all = [] {
            return QList<std::pair<QString, quint16>>{{"Lumeda", 14330}, {"Alta", 14331}};
        };
        const QByteArray reply = Resolver::answer(request, lookup, all, "statie");
        if (answer.isEmpty()) {
            QVERIFY(reply.isEmpty());
            return;
        }
        // A reply starts with 0x05 and a little-endian 2-byte length of the text that follows.
        QCOMPARE(uint8_t(reply[0]), uint8_t(0x05));
        QCOMPARE(int(uint8_t(reply[1]) | (uint8_t(reply[2]) << 8)), int(answer.size()));
        QCOMPARE(reply.mid(3), answer);
    }
};

// Runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TdsWire)
#include "tst_tdswire.moc"
