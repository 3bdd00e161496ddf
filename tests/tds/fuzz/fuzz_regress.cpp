// Runs the fuzz target without libFuzzer: over seed requests of every kind (a pre-login, a
// login, a batch, calls with typed parameters, transaction requests, and packets holding them)
// and a fixed number of deterministic mutations of each. `fuzz_regress --write-seeds DIR`
// writes the seeds as a corpus for a libFuzzer run.
#include "server/tds/wire.h"
#include "tests/tds/tdsclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

// The target from fuzz_packets.cpp, linked into this program and called directly, once per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using namespace tdstest;

// Builds a call request: a batch header with empty text, then parameters, then a second call.
QByteArray rpcSeed() {
    QByteArray b = batchPayload(QString());
    put16(b, 0xFFFF);
    put16(b, 10);
    put16(b, 0);
    // Each parameter is a one-byte name length in characters, the UTF-16 name, a status byte, and
    // then its type and value bytes.
    const auto param = [&](const QString& name, uint8_t status, const QByteArray& typeAndValue) {
        b.append(char(name.size()));
        b += utf16(name);
        b.append(char(status));
        b += typeAndValue;
    };
    QByteArray stmt;
    stmt.append(char(tds::NVarChar));
    put16(stmt, 8000);
    stmt += tds::serverCollation();
    const QByteArray text = utf16(QStringLiteral("SELECT @a, @b, @c"));
    // The length is in bytes of UTF-16: 17 characters give 34.
    put16(stmt, int(text.size()));
    param({}, 0, stmt + text);
    param(QStringLiteral("@a"), 0, QByteArray("\x26\x04\x04\x2A\x00\x00\x00", 7));
    param(QStringLiteral("@b"), 1, QByteArray("\x6A\x11\x0A\x02\x05\x01\x39\x30\x00\x00", 10));
    QByteArray plp;
    plp.append(char(tds::NVarChar));
    put16(plp, 0xFFFF);
    plp += tds::serverCollation();
    plp += QByteArray("\x04\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x41\x00\x42\x00"
                      "\x00\x00\x00\x00",
                      20);
    param(QStringLiteral("@c"), 0, plp);
    // A second call in the same request, named "p_x". The 3 that comes before it is its length in
    // characters.
    b.append(char(0x80));
    put16(b, 3);
    b += utf16(QStringLiteral("p_x"));
    put16(b, 0);
    param(QStringLiteral("@d"), 0, QByteArray("\x6F\x08\x08\x00\x00\x00\x00\x00\x00\x00\x00", 11));
    return b;
}

// Seven seeds. Each one starts with the mode byte that the target reads to choose its parser.
QList<QByteArray> seeds() {
    QByteArray prelogin("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF\x0B\x00\x08\x34\x00\x00\x00",
                        18);
    const QByteArray login =
        login7(QStringLiteral("sa"), QStringLiteral("parolă"), QStringLiteral("tds_db"), 8192);
    const QByteArray batch = batchPayload(QStringLiteral("SELECT N'ă' AS x"));
    QByteArray tm = batchPayload(QString());
    put16(tm, 5);
    tm.append(char(2)).append(char(3));
    tm += utf16(QStringLiteral("unu"));
    const QByteArray rpc = rpcSeed();
    QList<QByteArray> list;
    const auto with = [&](uint8_t mode, const QByteArray& body) {
        list.append(QByteArray(1, char(mode)) + body);
    };
    with(tds::PreLogin, prelogin);
    with(tds::Login7, login);
    with(tds::SqlBatch, batch);
    with(tds::RpcRequest, rpc);
    // Setting the high bit makes the target parse it under Version71. The first 22 bytes of the
    // call are dropped.
    with(tds::RpcRequest | 0x80, rpc.mid(22));
    with(tds::TransactionManager, tm);
    // Mode 0 sends everything through the packet reader. The batch is split after its seventh byte
    // into two packets, and an attention packet comes between the batch and the call.
    with(0, packet(tds::PreLogin, 1, prelogin) + packet(tds::Login7, 1, login) +
                packet(tds::SqlBatch, 0, batch.left(7)) + packet(tds::SqlBatch, 1, batch.mid(7)) +
                packet(tds::Attention, 1, {}) + packet(tds::RpcRequest, 1, rpc));
    return list;
}

QByteArray mutate(QByteArray input, QRandomGenerator& random) {
    // Makes 1 to 8 edits. The loop stops if the input becomes empty.
    const int edits = 1 + int(random.bounded(8));
    for (int e = 0; e < edits && !input.isEmpty(); ++e) {
        const qsizetype at = qsizetype(random.bounded(quint32(input.size())));
        switch (random.bounded(5)) {
        case 0: // flip a byte
            input[at] = char(random.bounded(256));
            break;
        case 1: // a boundary value
            input[at] = char(QList<int>{0, 1, 0x7F, 0x80, 0xFE, 0xFF}[random.bounded(6)]);
            break;
        case 2: // cut short
            // Keeps at least one byte, so the mode byte survives: with at = 0 the input becomes
            // that single byte.
            input.truncate(qMax<qsizetype>(1, at));
            break;
        case 3: // repeat a piece
            // Inserts a copy of up to 63 bytes starting at at. mid gives fewer bytes near the end.
            input.insert(at, input.mid(at, random.bounded(64)));
            break;
        default: // drop a piece
            // Removes up to 15 bytes from position 1 or later, so the mode byte stays. Cases 0 and
            // 1 can still change it.
            input.remove(qMax<qsizetype>(1, at), random.bounded(16));
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QList<QByteArray> corpus = seeds();
    // Writes seed0 to seed6. Returns 1 if a file cannot be opened or is written short.
    if (args.size() == 3 && args[1] == u"--write-seeds") {
        QDir().mkpath(args[2]);
        for (qsizetype i = 0; i < corpus.size(); ++i) {
            QFile f(QDir(args[2]).filePath(QStringLiteral("seed%1").arg(i)));
            if (!f.open(QIODevice::WriteOnly) || f.write(corpus[i]) != corpus[i].size())
                return 1;
        }
        return 0;
    }
    // Defaults to 20000. An argument that is not a number gives 0, and then only the seeds
    // themselves run.
    const int mutations = args.size() > 1 ? args[1].toInt() : 20000;
    // With a fixed seed every run feeds the same inputs, so a fault comes back on the next run.
    // The single generator is shared, so a seed's mutations depend on the seeds before it.
    QRandomGenerator random(16);
    qint64 runs = 0;
    for (const QByteArray& seed : corpus) {
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.constData()),
                               size_t(seed.size()));
        ++runs;
        for (int i = 0; i < mutations; ++i) {
            const QByteArray m = mutate(seed, random);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(m.constData()),
                                   size_t(m.size()));
            ++runs;
        }
    }
    // Reached only if no input crashed or hung. With the default that is 7 × 20001 = 140007
    // inputs.
    std::printf("%lld inputs, no fault\n", static_cast<long long>(runs));
    return 0;
}
