#pragma once
// One client connection: pre-login, login, then requests (batches, procedure calls,
// transaction requests) answered through the client's own session, until the client leaves,
// breaks the protocol or the listener stops.
#include "server/tds/tokens.h"
#include "server/tds/wire.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace dbs {
class Session;
}

namespace tds {

class Listener;

class Connection {
public:
    Connection(Listener& listener, int fd, QString peer);
    ~Connection(); // waits for its threads
    void start();
    // Ends the connection from another thread: cancels the running batch, closes the socket.
    void shutdown();
    bool finished() const { return finished_.load(); }

private:
    struct Prepared {
        QString statement;
        QStringList parameterNames;
    };

    void run();
    bool logon();
    void serve();
    void readLoop();
    std::optional<MessageAssembler::Message> nextRequest();
    bool readSome(int timeoutMs); // false when the socket closed or failed

    void sqlBatch(const QString& batch);
    void rpc(const QList<RpcCall>& calls);
    void transaction(const TransactionRequest& request);
    void afterRequest(const QString& databaseBefore, bool transactionBefore, bool rolledBack,
                      bool sawDatabaseMessage);
    void send(uint8_t type, const QByteArray& payload);
    void flushTokens(bool final);

    friend class Sink;

    Listener& listener_;
    int fd_;
    QString peer_;
    std::thread thread_;
    std::thread reader_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> closing_{false};

    MessageAssembler assembler_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<MessageAssembler::Message> queue_;
    bool readerDone_ = false;
    std::atomic<bool> attention_{false};
    std::mutex sessionMutex_;
    std::unique_ptr<dbs::Session> session_;

    uint32_t version_ = Version74;
    int packetSize_ = DefaultPacketSize;
    TokenStream tokens_;
    uint8_t packetId_ = 1;
    bool sendFailed_ = false;
    uint64_t transactionDescriptor_ = 0;
    uint64_t nextDescriptor_ = 1;
    bool noCount_ = false;
    std::map<int, Prepared> prepared_;
    // Static server cursors: the result of their statement, read by fetches.
    struct Cursor {
        QList<OutColumn> columns;
        QList<QVariantList> rows;
        qsizetype position = -1; // first row of the last fetch; -1 before the first
        qsizetype fetched = 0;
    };
    std::map<int, Cursor> cursors_;
    int nextCursor_ = 1;
    int nextHandle_ = 1;
};

// The parameter names a declaration list gives ("@a int, @b nvarchar(10) OUTPUT" -> @a, @b).
QStringList declaredParameters(const QString& declarations);
// Whether a batch consists only of session options this server takes as they are
// ("SET TEXTSIZE 2147483647 SET ANSI_NULLS ON ..."); nocount gets the last NOCOUNT setting.
bool onlySessionOptions(const QString& batch, int* nocount);

} // namespace tds
