// The packet reader and the request parsers under arbitrary bytes. With libFuzzer (the
// TDS_FUZZ build option, clang) this is the fuzz target; without it, fuzz_regress.cpp runs it
// over the seed requests and a fixed set of their mutations.
//
// The first byte picks what the rest is fed to: the packet reader (in packets of 512 bytes,
// every message it yields going to its parser) or one parser directly. Any outcome but a
// ProtocolError or a value is a fault: a crash, a hang, a read past the input (the sanitizers
// report those).
#include "server/tds/wire.h"

#include <cstddef>
#include <cstdint>

namespace {

void parse(uint8_t type, const QByteArray& payload, uint32_t version) {
    using namespace tds;
    try {
        switch (type) {
        case PreLogin:
            parsePreLogin(payload);
            break;
        case Login7:
            parseLogin7(payload);
            break;
        case SqlBatch:
            parseSqlBatch(payload, version >= Version72);
            break;
        case RpcRequest:
            parseRpc(payload, version);
            break;
        case TransactionManager:
            parseTransactionRequest(payload);
            break;
        default:
            break;
        }
    } catch (const ProtocolError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const uint32_t version = (mode & 0x80) ? tds::Version71 : tds::Version74;
    if ((mode & 0x7F) == 0) {
        tds::MessageAssembler assembler(1 << 20);
        assembler.setPacketSize(512);
        try {
            // Fed in uneven pieces, as a socket delivers.
            qsizetype at = 0, piece = 1;
            while (at < rest.size()) {
                const qsizetype n = qMin(piece, rest.size() - at);
                assembler.feed(rest.constData() + at, n);
                at += n;
                piece = piece * 3 % 97 + 1;
                while (auto m = assembler.next())
                    parse(m->type, m->payload, version);
            }
        } catch (const tds::ProtocolError&) {
        }
    } else {
        parse(mode & 0x7F, rest, version);
    }
    return 0;
}
