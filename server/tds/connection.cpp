/*
 * Serves one client socket that speaks the tabular data stream protocol. A thread started by
 * start() runs logon() first: prelogin is answered, then login opens a database session and sends
 * the login response. serve() then starts a reader thread that assembles packets into messages and
 * queues them, and takes the queued requests one at a time, passing SQL batches, RPC calls and
 * transaction requests to the session. Sink turns the session's results, messages and errors into
 * tokens and holds back each done until it knows whether more follows; flushTokens cuts the token
 * buffer into packets. The reader and the serving thread share the queue, closing_, readerDone_
 * and attention_ under mutex_ and ready_, and the session pointer under sessionMutex_.
 */
#include "server/tds/connection.h"

#include "server/session.h"
#include "server/tds/catalogprocs.h"
#include "server/tds/listener.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tds {

namespace {

// An error with this number is kept from the client while attention_ is set, since the client
// itself asked for the cancel.
constexpr int CancelledNumber = 3617;
// Reported to the client in the login acknowledgement.
const char* const ProgramName = "dbserver";

// Strips the qualifier off a procedure name so dispatch can compare plain names. Traces:
// "master.dbo.sp_tables" has no closing bracket, so it becomes "sp_tables"; "[dbo].[sp_tables]"
// has its last '[' after the last dot, so it becomes "[sp_tables]" and then "sp_tables"; "[a.b]"
// has its only '[' before the dot, so it stays whole and becomes "a.b".
QString bareProcedureName(QString name) {
    name = name.trimmed();
    // "master.dbo.sp_tables", "[dbo].[sp_tables]" -> sp_tables
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot counts as a separator only outside brackets: either the name ends unbracketed, or its
    // final bracketed part opens after the dot.
    if (dot >= 0 && !name.endsWith(u']'))
        name = name.mid(dot + 1);
    else if (dot >= 0 && name.lastIndexOf(u'[') > dot)
        name = name.mid(dot + 1);
    // Brackets are removed only when they enclose the whole remaining name.
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    return name;
}

} // namespace

// ---- Pure helpers ---------------------------------------------------------------------------

QStringList declaredParameters(const QString& declarations) {
    // Collects the parameter names from a declaration list. Trace for "@a int, @b decimal(10,2)":
    // '@' at 0 gives "@a" and clears atStart; the top-level comma sets it again; the next '@'
    // gives "@b"; the comma inside the parentheses is at depth 1 and is ignored. Result ["@a",
    // "@b"]; an empty string gives an empty list.
    QStringList names;
    int depth = 0;
    // Only the first '@' at the start or after a top-level comma begins a name, so an '@' later in
    // the same declaration is not taken.
    bool atStart = true;
    for (qsizetype i = 0; i < declarations.size(); ++i) {
        const QChar c = declarations[i];
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0)
            atStart = true;
        else if (c == u'@' && atStart) {
            qsizetype j = i + 1;
            while (j < declarations.size() &&
                   (declarations[j].isLetterOrNumber() || declarations[j] == u'_' ||
                    declarations[j] == u'@' || declarations[j] == u'#' || declarations[j] == u'$'))
                ++j;
            names.append(declarations.mid(i, j - i));
            atStart = false;
            // Resumes the scan at the first character after the name once the loop's increment
            // runs.
            i = j - 1;
        }
    }
    return names;
}

// True only when the whole batch is SET statements with accepted options and values; such a batch
// is answered without reaching the session. When the batch sets nocount, *nocount becomes 1 for
// "on" and 0 otherwise, and a later setting in the same batch overwrites an earlier one. A null
// nocount is allowed.
bool onlySessionOptions(const QString& batch, int* nocount) {
    // Words are runs of characters other than whitespace and ';', so "SET NOCOUNT ON;SET
    // ANSI_NULLS ON" gives six words.
    static const QRegularExpression word(QStringLiteral("[^\\s;]+"));
    QStringList words;
    for (auto it = word.globalMatch(batch); it.hasNext();)
        words.append(it.next().captured().toLower());
    // An empty batch and any batch not starting with SET go on to the session.
    if (words.isEmpty() || words.first() != u"set")
        return false;
    // Options a session may set that change nothing this server does.
    static const QStringList accepted{"textsize",
                                      "quoted_identifier",
                                      "ansi_nulls",
                                      "ansi_null_dflt_on",
                                      "ansi_padding",
                                      "ansi_warnings",
                                      "ansi_defaults",
                                      "arithabort",
                                      "arithignore",
                                      "numeric_roundabort",
                                      "concat_null_yields_null",
                                      "cursor_close_on_commit",
                                      "language",
                                      "dateformat",
                                      "datefirst",
                                      "transaction",
                                      "nocount",
                                      "xact_abort",
                                      "lock_timeout",
                                      "deadlock_priority",
                                      "fmtonly",
                                      "nocount",
                                      "ansi_null_dflt_off",
                                      "implicit_transactions",
                                      "query_governor_cost_limit",
                                      "multiple_active_result_sets",
                                      "statistics",
                                      "showplan_all",
                                      "showplan_text",
                                      "noexec",
                                      "parseonly",
                                      "context_info",
                                      "rowcount"};
    // Each pass takes one "set option value..." group and leaves i on the next "set".
    qsizetype i = 0;
    while (i < words.size()) {
        // A group needs an option and at least one value word, so a trailing "set nocount" is
        // refused.
        if (words[i] != u"set" || i + 2 >= words.size())
            return false;
        const QString option = words.value(i + 1);
        if (!accepted.contains(option))
            return false;
        // The words of its value: one, but "transaction isolation level read committed" and
        // "statistics io on" take more.
        const qsizetype values = option == u"transaction" ? 4 : option == u"statistics" ? 2 : 1;
        // Takes up to `values` words, stopping early at the next "set". Trace: "set transaction
        // isolation level read committed" ends at 6, the end of the words, and is taken; "set
        // nocount on off" stops at 3 on "off", which is not "set", and is refused.
        qsizetype end = i + 2;
        while (end < words.size() && words[end] != u"set" && end - (i + 2) < values)
            ++end;
        // end == i + 2 means the word after the option is already "set", so the group has no
        // value.
        if (end == i + 2 || (end < words.size() && words[end] != u"set"))
            return false;
        // Only the first value word is checked; the neutral-form checks below apply to single-word
        // options.
        const QString value = words[i + 2];
        // Settings that would change results are taken only in their neutral form.
        if (option == u"implicit_transactions" && value != u"off")
            return false;
        if ((option == u"fmtonly" || option == u"noexec" || option == u"parseonly") &&
            value != u"off")
            return false;
        if (option == u"rowcount" && value != u"0")
            return false;
        if (option == u"nocount" && nocount)
            *nocount = value == u"on" ? 1 : 0;
        i = end;
    }
    return true;
}

// ---- The sink that turns a session's output into tokens -------------------------------------

class Sink : public dbs::ResultSink {
public:
    // Sink receives a session's output for one batch, transaction request or call. inProcedure
    // makes its dones in-procedure dones, as used for RPC calls.
    Sink(Connection& c, bool inProcedure) : c_(c), inProcedure_(inProcedure) {}

    // Starts a new result. A held done is written with the "more" flag because another result
    // follows. Columns whose type cannot be chosen from their description get type id 0.
    void resultSet(const QList<dbs::Column>& columns) override {
        finishLookahead();
        flushPendingDone(true);
        columns_.clear();
        bool unknown = false;
        for (const dbs::Column& col : columns) {
            OutColumn out;
            out.name = col.name;
            out.nullable = col.nullable;
            out.type = typeForColumn(col, c_.version_);
            unknown = unknown || out.type.id == 0;
            columns_.append(out);
        }
        // When any column is untyped, metadata is held back and rows are buffered so typeForValues
        // can pick the type from the values.
        lookahead_ = unknown;
        rows_ = 0;
        if (!lookahead_)
            c_.tokens_.columnMetadata(columns_);
    }

    // rows_ counts every row, even those dropped while discarding.
    void row(const QVariantList& values) override {
        ++rows_;
        if (discarding())
            return;
        if (lookahead_) {
            buffered_.append(values);
            // Lookahead is capped at 100 rows; the type is then chosen from those rows and later
            // rows stream as usual.
            if (buffered_.size() >= 100)
                finishLookahead();
            return;
        }
        c_.tokens_.row(columns_, values);
        // Sends whole packets as soon as a packet's worth of tokens exists, so a large result
        // streams instead of growing the buffer.
        if (c_.tokens_.size() >= c_.packetSize_)
            c_.flushTokens(false);
    }

    // The done is held, not written, until the next token or finish() decides whether it carries
    // "more".
    void done(qint64 rowCount, bool returnedRows) override {
        finishLookahead();
        flushPendingDone(true);
        // An error reported by error() during this statement marks its done; error_ is then
        // cleared so the flag applies once.
        uint16_t status = error_ ? DoneError : 0;
        error_ = false;
        uint64_t count = 0;
        // The count is reported when rowCount >= 0, except when nocount is on and the statement
        // returned no rows. With NOCOUNT ON, an UPDATE of 5 rows gets no count, while a SELECT of
        // 5 rows still does.
        if (rowCount >= 0 && !(c_.noCount_ && !returnedRows)) {
            status |= DoneCount;
            count = uint64_t(rowCount);
        }
        // The command field is 0xC1 only for statements that returned rows.
        pending_ = Pending{status, uint16_t(returnedRows ? 0xC1 : 0), count};
    }

    void message(const dbs::Message& m) override {
        flushPendingDone(true);
        // Recorded so afterRequest does not add a second database-change message.
        if (m.number == 5701)
            sawDatabaseMessage = true;
        // Messages above severity 10 are sent flagged as errors.
        c_.tokens_.message(m.severity > 10, m.number, m.state, m.severity, m.text,
                           c_.listener_.options().instance, m.procedure, m.line);
        // Progress of long work leaves at once, so that the client sees it while it goes on.
        if (m.immediate)
            c_.flushTokens(false, true);
    }

    // An error that does not end the statement: its message goes out now and the statement's done
    // gets the error flag.
    void error(const dbs::SqlError& e) override {
        flushPendingDone(true);
        if (!(c_.attention_ && e.number() == CancelledNumber))
            c_.tokens_.message(true, e.number(), e.state(), e.severity(), e.message(),
                               c_.listener_.options().instance, {}, 1);
        error_ = true;
    }

    void returnStatus(int status) override {
        flushPendingDone(true);
        // Held until the call's own done is written by rpc().
        status_ = status;
    }

    void outputParameter(const QString& name, const QVariant& value) override {
        // Keyed by lowercase name without '@', so "@Total" and "total" find the same value.
        outputs_[name.startsWith(u'@') ? name.mid(1).toLower() : name.toLower()] = value;
    }

    // A statement-ending error: its message, then the done that marks the failure.
    void failed(const dbs::SqlError& e) {
        finishLookahead();
        flushPendingDone(true);
        if (!(c_.attention_ && e.number() == CancelledNumber))
            c_.tokens_.message(true, e.number(), e.state(), e.severity(), e.message(),
                               c_.listener_.options().instance, {}, 1);
        // Replaces any held done with an error done that has no count.
        pending_ = Pending{DoneError, 0, 0};
    }

    // A result known whole (a cursor's rows): its columns, then the rows.
    void table(const QList<OutColumn>& columns, const QList<QVariantList>& rows) {
        finishLookahead();
        flushPendingDone(true);
        c_.tokens_.columnMetadata(columns);
        for (const QVariantList& r : rows) {
            c_.tokens_.row(columns, r);
            if (c_.tokens_.size() >= c_.packetSize_)
                c_.flushTokens(false);
        }
        // Rows are counted with the count flag; for sp_cursoropen the row list is empty, so the
        // count is 0.
        pending_ = Pending{DoneCount, 0xC1, uint64_t(rows.size())};
    }

    // The last done of a statement sequence, without the "more" flag when final.
    void finish(bool final) {
        // When nothing left a done, for example a batch of only SET options, one is made here,
        // flagged as an error if error() was seen.
        finishLookahead();
        if (!pending_)
            pending_ = Pending{uint16_t(error_ ? DoneError : 0), 0, 0};
        flushPendingDone(!final);
    }

    // For calls: the statements' dones become in-procedure dones; the call's own done is written
    // by the caller.
    void closeStatements() {
        // Writes the last statement done with "more", since the call's own tokens follow.
        finishLookahead();
        flushPendingDone(true);
    }

    // nullopt when the statement never set the parameter; callers then return the value the client
    // sent.
    std::optional<QVariant> output(const QString& name) const {
        const QString key = name.startsWith(u'@') ? name.mid(1).toLower() : name.toLower();
        const auto it = outputs_.find(key);
        if (it == outputs_.end())
            return std::nullopt;
        return it->second;
    }
    std::optional<int> status() const { return status_; }
    bool sawDatabaseMessage = false;

private:
    // A done that is held back until it is known whether more tokens follow it.
    struct Pending {
        uint16_t status;
        uint16_t command;
        uint64_t rows;
    };

    // While an attention is pending, rows are dropped instead of sent.
    bool discarding() const { return c_.attention_.load(); }

    void flushPendingDone(bool more) {
        if (!pending_)
            return;
        const uint16_t status = pending_->status | (more ? DoneMore : 0);
        // In-procedure dones are used inside calls, plain dones in batches.
        c_.tokens_.done(inProcedure_ ? DoneInProc : Done, status, pending_->command,
                        pending_->rows);
        pending_.reset();
    }

    // Picks a type for each untyped column from its buffered values, then writes the metadata and
    // the buffered rows. It runs before any later token so that metadata always comes before rows
    // and the done. With no rows buffered, typeForValues gets empty lists.
    void finishLookahead() {
        if (!lookahead_)
            return;
        lookahead_ = false;
        for (qsizetype i = 0; i < columns_.size(); ++i) {
            if (columns_[i].type.id != 0)
                continue;
            QList<QVariant> values;
            for (const QVariantList& r : buffered_)
                values.append(r.value(i));
            columns_[i].type = typeForValues(values, c_.version_);
        }
        c_.tokens_.columnMetadata(columns_);
        for (const QVariantList& r : buffered_)
            c_.tokens_.row(columns_, r);
        buffered_.clear();
        if (c_.tokens_.size() >= c_.packetSize_)
            c_.flushTokens(false);
    }

    Connection& c_;
    bool inProcedure_;
    QList<OutColumn> columns_;
    bool lookahead_ = false;
    QList<QVariantList> buffered_;
    qint64 rows_ = 0;
    bool error_ = false;
    std::optional<Pending> pending_;
    // Set only by returnStatus(); rpc() falls back when it is absent.
    std::optional<int> status_;
    // Output parameter values by lowercase name without '@'.
    std::map<QString, QVariant> outputs_;
};

// Keeps the first result set of a statement (what a cursor reads); its messages and errors go
// to the client as they come.
class CollectSink : public dbs::ResultSink {
public:
    explicit CollectSink(dbs::ResultSink& client) : client_(client) {}
    // Only the first result set is kept; sets still counts every set.
    void resultSet(const QList<dbs::Column>& c) override {
        if (++sets == 1)
            columns = c;
    }
    void row(const QVariantList& values) override {
        if (sets == 1)
            rows.append(values);
    }
    // Dones of the inner statement are dropped; the cursor call writes its own through table().
    void done(qint64, bool) override {}
    void message(const dbs::Message& m) override { client_.message(m); }
    void error(const dbs::SqlError& e) override { client_.error(e); }
    QList<dbs::Column> columns;
    QList<QVariantList> rows;
    int sets = 0;

private:
    dbs::ResultSink& client_;
};

// ---- Connection -----------------------------------------------------------------------------

Connection::Connection(Listener& listener, int fd, QString peer)
    : listener_(listener), fd_(fd), peer_(std::move(peer)),
      assembler_(listener.options().maxRequestBytes) {}

// shutdown() wakes threads blocked in recv, poll or the queue waits, and both threads are joined
// before the descriptor is closed, so no thread uses a closed descriptor.
Connection::~Connection() {
    shutdown();
    if (thread_.joinable())
        thread_.join();
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void Connection::start() {
    // run() uses this object on its own thread; the destructor joins it.
    thread_ = std::thread([this] { run(); });
}

// Callable from another thread. It cancels the running statement under sessionMutex_, and shutting
// the socket down makes blocked recv and poll calls return.
void Connection::shutdown() {
    closing_ = true;
    {
        std::lock_guard lock(sessionMutex_);
        if (session_)
            session_->cancel();
    }
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    ready_.notify_all();
}

void Connection::run() {
    // sessionClosed() is called at the end only when logon() returned true.
    bool counted = false;
    try {
        if (logon()) {
            counted = true;
            serve();
        }
    } catch (const ProtocolError& e) {
        listener_.log(QStringLiteral("%1: connection closed: %2").arg(peer_, e.what()));
    } catch (const std::exception& e) {
        listener_.log(QStringLiteral("%1: connection closed: %2").arg(peer_, e.what()));
    }
    {
        // The reader may wait for room in a full queue: nobody takes from it any more.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable())
        reader_.join();
    {
        // Leaving the session rolls back what it left open.
        std::unique_ptr<dbs::Session> session;
        {
            std::lock_guard lock(sessionMutex_);
            // Moved out under sessionMutex_, so a concurrent shutdown() sees no session instead of
            // one being destroyed.
            session = std::move(session_);
        }
        session.reset();
    }
    if (counted)
        listener_.sessionClosed();
    // Set last, after both threads and the session are done with.
    finished_ = true;
}

// Used during logon, before the reader thread exists. Returns false on timeout, on poll failure,
// or when recv reports an error or end of stream; returns true after feeding bytes to the
// assembler.
bool Connection::readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r <= 0)
        return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    assembler_.feed(buffer, n);
    return true;
}

// Sends a whole message. Partial sends are continued and EINTR is retried; any other failure sets
// sendFailed_, and later sends then do nothing. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
void Connection::send(uint8_t type, const QByteArray& payload) {
    const QByteArray packets = packetize(type, payload, packetSize_);
    qsizetype sent = 0;
    while (sent < packets.size() && !sendFailed_) {
        const ssize_t n =
            ::send(fd_, packets.constData() + sent, size_t(packets.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            sendFailed_ = true;
        else
            sent += n;
    }
}

// Cuts the token buffer into packets of packetSize_. Without final or now, only full chunks go out
// and the rest stays buffered, so every packet but the last is full. With a chunk of 4,000 bytes
// and 9,000 buffered bytes, a non-final flush sends two packets and keeps 1,000 bytes. now also
// sends the remainder without ending the message. final marks the last packet end-of-message, and
// with an empty buffer it still sends one packet that carries only a header.
void Connection::flushTokens(bool final, bool now) {
    QByteArray& buffer = tokens_.bytes();
    const qsizetype chunk = packetSize_ - HeaderSize;
    qsizetype pos = 0;
    QByteArray packets;
    while (buffer.size() - pos > chunk || ((final || now) && pos < buffer.size()) ||
           (final && buffer.isEmpty() && pos == 0)) {
        const qsizetype n = qMin(chunk, buffer.size() - pos);
        const bool last = final && pos + n >= buffer.size();
        const int length = int(n) + HeaderSize;
        // The length field is big-endian and counts the header; the packet id goes up with each
        // packet.
        const char header[HeaderSize] = {char(TabularResult),
                                         char(last ? EndOfMessage : 0),
                                         char(length >> 8),
                                         char(length & 0xFF),
                                         0,
                                         0,
                                         char(packetId_++),
                                         0};
        packets.append(header, HeaderSize);
        packets.append(buffer.constData() + pos, n);
        pos += n;
        if (last)
            break;
    }
    buffer.remove(0, pos);
    qsizetype sent = 0;
    while (sent < packets.size() && !sendFailed_) {
        const ssize_t n =
            ::send(fd_, packets.constData() + sent, size_t(packets.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            sendFailed_ = true;
        else
            sent += n;
    }
    // The batch producing output is stopped once sending has failed.
    if (sendFailed_ && session_)
        session_->cancel(); // nobody reads what the batch produces
    // The next response starts its packet ids at 1 again.
    if (final)
        packetId_ = 1;
}

// Reads messages until a login arrives. Prelogin is answered and the loop continues; any other
// request before login is a protocol error. The timeout covers the whole wait, read in slices of
// at most 200 ms so closing_ is checked.
bool Connection::logon() {
    QElapsedTimer clock;
    clock.start();
    const int timeout = listener_.options().logonTimeoutMs;
    // Allows the largest packet size until the client's packet size is negotiated.
    assembler_.setPacketSize(MaxPacketSize);
    for (;;) {
        std::optional<MessageAssembler::Message> m;
        while (!(m = assembler_.next())) {
            const qint64 left = timeout - clock.elapsed();
            if (left <= 0 || closing_) {
                listener_.log(
                    QStringLiteral("%1: no login within %2 ms, dropped").arg(peer_).arg(timeout));
                return false;
            }
            // If the read gave nothing and no partial message is pending, peek at the socket:
            // readable but recv returns 0 or an error means the client closed.
            if (!readSome(int(qMin<qint64>(left, 200))) && !assembler_.pending()) {
                // Either the timeout slice ran out or the client went away.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    char c;
                    if (::recv(fd_, &c, 1, MSG_PEEK) <= 0)
                        return false;
                }
            }
        }
        if (m->type == PreLogin) {
            const PreLoginRequest request = parsePreLogin(m->payload);
            Q_UNUSED(request);
            send(TabularResult, preLoginResponse());
            continue;
        }
        if (m->type != Login7)
            throw ProtocolError("a request before the login");

        const LoginRequest login = parseLogin7(m->payload);
        if (listener_.options().trace)
            listener_.log(QStringLiteral("%1: login of '%2' (%3 password characters) to '%4', "
                                         "version %5, packet size %6")
                              .arg(peer_, login.userName)
                              .arg(login.password.size())
                              .arg(login.database)
                              .arg(login.tdsVersion, 8, 16, QChar(u'0'))
                              .arg(login.packetSize));
        // The high byte of the client's version picks the token format; for example 0x74000004
        // gives Version74. Anything below 0x72 is treated as Version71.
        const uint8_t major = uint8_t(login.tdsVersion >> 24);
        version_ = major >= 0x74   ? Version74
                   : major == 0x73 ? Version73
                   : major == 0x72 ? Version72
                                   : Version71;
        tokens_.setVersion(version_);
        const QString instance = listener_.options().instance;
        // slow first waits the delay the listener gives for failed logons from this peer, in 50 ms
        // steps so shutdown cuts it short. It then sends an error message and an error done as a
        // full response and returns false.
        const auto refuse = [&](int number, const QString& text, bool slow) {
            if (slow) {
                const int delay = listener_.failedLogon(peer_);
                for (int waited = 0; waited < delay && !closing_; waited += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            tokens_.message(true, number, 1, 14, text, instance, {}, 1);
            tokens_.done(Done, DoneError, 0, 0);
            send(TabularResult, tokens_.take());
            listener_.log(
                QStringLiteral("%1: login of '%2' refused: %3").arg(peer_, login.userName, text));
            return false;
        };
        if (login.integratedSecurity)
            return refuse(18452,
                          QStringLiteral("Login failed. The login is from an untrusted domain and "
                                         "cannot be used with Windows authentication."),
                          true);
        // Too many connections is refused at once, without the failed-logon delay.
        if (!listener_.sessionOpened()) {
            tokens_.message(true, 17809, 1, 20,
                            QStringLiteral("Could not connect because the maximum number of "
                                           "'%1' user connections has already been reached.")
                                .arg(listener_.options().maxConnections),
                            instance, {}, 1);
            tokens_.done(Done, DoneError, 0, 0);
            send(TabularResult, tokens_.take());
            listener_.log(QStringLiteral("%1: refused, too many connections").arg(peer_));
            return false;
        }
        std::unique_ptr<dbs::Session> session;
        try {
            session = dbs::Session::connect({QStringLiteral("(local)\\") + instance, login.userName,
                                             login.password, false, login.database});
        } catch (const dbs::SqlError& e) {
            // The connection slot taken by sessionOpened() is given back. Only credential errors
            // 18456 and 18452 get the delay; other errors are answered at once.
            listener_.sessionClosed();
            const bool credentials = e.number() == 18456 || e.number() == 18452;
            return refuse(e.number(), e.message(), credentials);
        }
        listener_.succeededLogon(peer_);
        {
            std::lock_guard lock(sessionMutex_);
            session_ = std::move(session);
        }
        // 0 asks for the default size; any request is clamped to the range MinPacketSize to
        // MaxPacketSize.
        int requested = int(login.packetSize);
        if (requested == 0)
            requested = DefaultPacketSize;
        const int negotiated = qBound(MinPacketSize, requested, MaxPacketSize);

        // The login response: database change, language, collation, acknowledgement, packet size
        // and a final done. It is sent in one message, packetized with the size in force before
        // the change.
        const QString database = session_->currentDatabase();
        tokens_.envDatabase(database, QStringLiteral("master"));
        tokens_.message(false, 5701, 2, 0,
                        QStringLiteral("Changed database context to '%1'.").arg(database), instance,
                        {}, 1);
        tokens_.envCollation();
        tokens_.envLanguage(QStringLiteral("us_english"), {});
        tokens_.message(false, 5703, 1, 0,
                        QStringLiteral("Changed language setting to us_english."), instance, {}, 1);
        tokens_.loginAck(QString::fromLatin1(ProgramName));
        tokens_.envPacketSize(negotiated, packetSize_);
        tokens_.done(Done, DoneFinal, 0, 0);
        send(TabularResult, tokens_.take());
        // The negotiated size applies only to responses after the login response.
        packetSize_ = negotiated;
        // A client may still send packets of the size it used before the change.
        assembler_.setPacketSize(qMax(negotiated, DefaultPacketSize));
        listener_.log(
            QStringLiteral("%1: '%2' logged on to %3").arg(peer_, session_->loginName(), database));
        // Logon counts as done only if the response reached the socket.
        return !sendFailed_;
    }
}

// Runs on the reader thread while serve() runs. Each recv is fed to the assembler under mutex_,
// and each complete message is queued. An attention sets attention_ and cancels the session at
// once, so the running batch stops before the serving thread reaches the attention in the queue.
void Connection::readLoop() {
    char buffer[16384];
    for (;;) {
        {
            // Back pressure: a client that only sends waits until the queue drains.
            std::unique_lock lock(mutex_);
            // Waits while 32 or more messages are queued, unless closing.
            ready_.wait(lock, [&] { return queue_.size() < 32 || closing_; });
        }
        if (closing_)
            break;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream or a socket error ends reading.
        if (n <= 0)
            break;
        std::lock_guard lock(mutex_);
        try {
            // A malformed packet ends reading; the serving thread drains what was queued and then
            // stops.
            assembler_.feed(buffer, n);
        } catch (const ProtocolError& e) {
            listener_.log(QStringLiteral("%1: connection closed: %2").arg(peer_, e.what()));
            break;
        }
        while (auto m = assembler_.next()) {
            if (m->type == Attention) {
                attention_ = true;
                session_->cancel();
            }
            queue_.push_back(std::move(*m));
        }
        ready_.notify_all();
    }
    std::lock_guard lock(mutex_);
    // After this, nextRequest() returns nullopt once the queue is empty.
    readerDone_ = true;
    // When the reader stops on its own (client gone or bad packet), the running batch is
    // cancelled.
    if (!closing_ && session_)
        session_->cancel(); // the client is gone: nobody waits for the batch
    ready_.notify_all();
}

// Blocks for the next queued request. Queued requests are still returned after the reader has
// finished; nullopt comes when the queue is empty and the reader is done, or at once on closing_.
// The notify wakes a reader waiting for room.
std::optional<MessageAssembler::Message> Connection::nextRequest() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || readerDone_ || closing_; });
    if (queue_.empty() || closing_)
        return std::nullopt;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    ready_.notify_all();
    return m;
}

void Connection::serve() {
    reader_ = std::thread([this] { readLoop(); });
    // Handles one request at a time until sending fails or no requests remain.
    while (!sendFailed_) {
        auto m = nextRequest();
        if (!m)
            break;
        // The attention the reader already acted on: tokens left over from the cancelled work are
        // dropped, and a done with the attention flag is sent as a complete message.
        if (m->type == Attention) {
            attention_ = false;
            tokens_.take();
            tokens_.done(Done, DoneAttention, 0, 0);
            flushTokens(true);
            continue;
        }
        // Reset: an open transaction is rolled back unless the skip flag is set, and a rollback
        // failure is ignored. Prepared statements and nocount are cleared, and the reset
        // acknowledgement is queued ahead of this request's own response.
        if (m->status & (ResetConnection | ResetConnectionSkipTran)) {
            if (session_->inTransaction() && !(m->status & ResetConnectionSkipTran)) {
                try {
                    session_->execute(QStringLiteral("ROLLBACK TRANSACTION"));
                } catch (const dbs::SqlError&) {
                }
                transactionDescriptor_ = 0;
            }
            prepared_.clear();
            noCount_ = false;
            tokens_.envResetAck();
        }
        try {
            switch (m->type) {
            case SqlBatch:
                sqlBatch(parseSqlBatch(m->payload, version_ >= Version72));
                break;
            case RpcRequest:
                rpc(parseRpc(m->payload, version_));
                break;
            case TransactionManager:
                transaction(parseTransactionRequest(m->payload));
                break;
            default:
                throw ProtocolError("a request of a type the server does not take");
            }
        } catch (const ProtocolError& e) {
            listener_.log(QStringLiteral("%1: malformed request of type %2 (%3 bytes, %4...)")
                              .arg(peer_)
                              .arg(m->type)
                              .arg(m->payload.size())
                              .arg(QString::fromLatin1(m->payload.left(48).toHex(' '))));
            tokens_.take();
            tokens_.message(true, 4002, 1, 16,
                            QStringLiteral("The incoming tabular data stream (TDS) protocol "
                                           "stream is incorrect: %1.")
                                .arg(QString::fromUtf8(e.what())),
                            listener_.options().instance, {}, 1);
            tokens_.done(Done, DoneError, 0, 0);
            flushTokens(true);
            throw;
        }
    }
}

// Compares the session state before and after a request and queues the matching environment
// changes. They go ahead of the request's last done, which the sink still holds. A new database
// gets message 5701 unless the session already sent one. A transaction start takes a new
// descriptor from nextDescriptor_ with type 8; an end reports type 10 when rolledBack, otherwise
// 9, and clears the descriptor.
void Connection::afterRequest(const QString& databaseBefore, bool transactionBefore,
                              bool rolledBack, bool sawDatabaseMessage) {
    const QString database = session_->currentDatabase();
    if (database != databaseBefore) {
        tokens_.envDatabase(database, databaseBefore);
        if (!sawDatabaseMessage)
            tokens_.message(false, 5701, 1, 0,
                            QStringLiteral("Changed database context to '%1'.").arg(database),
                            listener_.options().instance, {}, 1);
    }
    const bool now = session_->inTransaction();
    if (!transactionBefore && now) {
        transactionDescriptor_ = nextDescriptor_++;
        tokens_.envTransaction(8, transactionDescriptor_);
    } else if (transactionBefore && !now) {
        tokens_.envTransaction(rolledBack ? 10 : 9, transactionDescriptor_);
        transactionDescriptor_ = 0;
    }
}

void Connection::sqlBatch(const QString& batch) {
    if (listener_.options().trace)
        listener_.log(QStringLiteral("%1: batch %2").arg(peer_, batch.left(200)));
    // Stays -1 unless the batch sets nocount.
    int nocount = -1;
    Sink sink(*this, false);
    // A batch of only accepted SET options is answered with a single done and never runs in the
    // session; nocount is the only setting kept.
    if (onlySessionOptions(batch, &nocount)) {
        if (nocount >= 0)
            noCount_ = nocount == 1;
        sink.finish(true);
        flushTokens(true);
        return;
    }
    const QString databaseBefore = session_->currentDatabase();
    const bool transactionBefore = session_->inTransaction();
    bool failed = false;
    try {
        // A batch that is just a catalog procedure call is answered by the catalog code; every
        // other batch goes to the session.
        if (!runCatalogBatch(*session_, batch, sink))
            session_->execute(batch, sink);
    } catch (const dbs::SqlError& e) {
        sink.failed(e);
        failed = true;
    }
    static const QRegularExpression rollback(QStringLiteral("\\brollback\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    // A transaction that ends in a failed batch, or in one whose text contains the word rollback,
    // is reported as rolled back; otherwise as committed.
    afterRequest(databaseBefore, transactionBefore, failed || batch.contains(rollback),
                 sink.sawDatabaseMessage);
    sink.finish(true);
    flushTokens(true);
}

// Answers each call of an RPC request in order, by lowercase bare name: sp_executesql, the prepare
// and execute procedures, cursor procedures, catalog procedures, or else the session's own
// procedure call. Each call ends with its environment changes, statement dones, return status,
// output values and a procedure done. That done carries "more" except on the last call, whose
// flush ends the message.
void Connection::rpc(const QList<RpcCall>& calls) {
    for (qsizetype callIndex = 0; callIndex < calls.size(); ++callIndex) {
        const RpcCall& call = calls[callIndex];
        const bool last = callIndex + 1 == calls.size();
        const QString name = bareProcedureName(call.procedure);
        if (listener_.options().trace) {
            QStringList values;
            for (const RpcParameter& p : call.parameters)
                values.append(QStringLiteral("%1%2=%3").arg(p.name, p.output ? "*" : "",
                                                            p.value.toString().left(80)));
            listener_.log(QStringLiteral("%1: call %2(%3)").arg(peer_, name, values.join(", ")));
        }
        const QString lower = name.toLower();
        Sink sink(*this, true);
        const QString databaseBefore = session_->currentDatabase();
        const bool transactionBefore = session_->inTransaction();
        bool failed = false;
        bool system = true; // a call of the server's own procedures returns status 0
        QList<std::pair<qsizetype, QVariant>> outputs; // parameter index, value to return
        const auto& params = call.parameters;
        // Values of a statement's parameters: named ones as named, the others take the
        // declared names in order.
        const auto bindValues = [&](qsizetype from, const QStringList& declared) {
            QVariantMap named;
            qsizetype position = 0;
            for (qsizetype i = from; i < params.size(); ++i) {
                QString key = params[i].name;
                if (key.isEmpty())
                    key = declared.value(position);
                ++position;
                if (key.isEmpty())
                    throw dbs::SqlError(8144, 16,
                                        QStringLiteral("Procedure or function %1 has too many "
                                                       "arguments specified.")
                                            .arg(name));
                named.insert(key, params[i].value);
            }
            return named;
        };
        const auto runStatement = [&](const QString& statement, const QVariantMap& named) {
            session_->execute(statement, sink, {}, named);
        };
        const auto handleOf = [&](qsizetype i) {
            // A missing handle parameter reads as 0.
            return i < params.size() ? params[i].value.toInt() : 0;
        };
        try {
            // Parameter 0 is the statement and parameter 1 the declarations. Values start at index
            // 2 when declarations are given, otherwise at 1.
            if (lower == u"sp_executesql") {
                if (params.isEmpty())
                    throw dbs::SqlError(
                        201, 16,
                        QStringLiteral("Procedure or function 'sp_executesql' expects parameter "
                                       "'@statement', which was not supplied."));
                const QString statement = params[0].value.toString();
                const QStringList declared = params.size() > 1
                                                 ? declaredParameters(params[1].value.toString())
                                                 : QStringList();
                runStatement(statement, bindValues(params.size() > 1 ? 2 : 1, declared));
                for (qsizetype i = 2; i < params.size(); ++i) {
                    if (!params[i].output)
                        continue;
                    // An unnamed output parameter takes the declared name at its position;
                    // declared names line up from index 2.
                    const QString pname =
                        params[i].name.isEmpty() ? declared.value(i - 2) : params[i].name;
                    outputs.append({i, sink.output(pname).value_or(params[i].value)});
                }
            } else if (lower == u"sp_prepare" || lower == u"sp_prepexec") {
                if (params.size() < 3)
                    throw dbs::SqlError(8145, 16,
                                        QStringLiteral("%1 needs a handle, the parameter "
                                                       "declarations and a statement.")
                                            .arg(name));
                Prepared p{params[2].value.toString(),
                           declaredParameters(params[1].value.toString())};
                // A client that never unprepares cannot take the server's memory.
                if (prepared_.size() >= 10000)
                    throw dbs::SqlError(
                        8645, 17,
                        QStringLiteral("Too many prepared statements on this connection; "
                                       "unprepare some first."));
                // Handles come from a counter and are not reused.
                const int handle = nextHandle_++;
                prepared_[handle] = p;
                outputs.append({0, handle});
                if (lower == u"sp_prepexec")
                    runStatement(p.statement, bindValues(3, p.parameterNames));
            } else if (lower == u"sp_execute") {
                // An unknown handle raises error 8179.
                const int handle = handleOf(0);
                const auto it = prepared_.find(handle);
                if (it == prepared_.end())
                    throw dbs::SqlError(
                        8179, 16,
                        QStringLiteral("Could not find prepared statement with handle %1.")
                            .arg(handle));
                runStatement(it->second.statement, bindValues(1, it->second.parameterNames));
            } else if (lower == u"sp_unprepare") {
                // An unknown handle is ignored.
                prepared_.erase(handleOf(0));
            } else if (lower == u"sp_cursoropen") {
                // (@cursor OUTPUT, @stmt, @scrollopt OUTPUT, @ccopt OUTPUT, @rowcount OUTPUT
                //  [, @paramdef, parameters]): a static, read-only cursor.
                if (params.size() < 2)
                    throw dbs::SqlError(16902, 16,
                                        QStringLiteral("sp_cursoropen needs a statement."));
                if (cursors_.size() >= 1000)
                    throw dbs::SqlError(16943, 16,
                                        QStringLiteral("Too many cursors on this connection."));
                // Values come from index 6 when there are more than 6 parameters; otherwise none
                // are bound.
                const QStringList declared = params.size() > 5
                                                 ? declaredParameters(params[5].value.toString())
                                                 : QStringList();
                CollectSink collect(sink);
                // The statement runs in full now; its first result set becomes the cursor's rows,
                // and its messages reach the client at once.
                session_->execute(params[1].value.toString(), collect, {},
                                  bindValues(qMin<qsizetype>(params.size(), 6), declared));
                Cursor cursor;
                for (qsizetype i = 0; i < collect.columns.size(); ++i) {
                    OutColumn out;
                    out.name = collect.columns[i].name;
                    out.nullable = collect.columns[i].nullable;
                    out.type = typeForColumn(collect.columns[i], version_);
                    // A column with no type from its description gets one from its first 100
                    // values.
                    if (out.type.id == 0) {
                        QList<QVariant> values;
                        for (qsizetype r = 0; r < collect.rows.size() && r < 100; ++r)
                            values.append(collect.rows[r].value(i));
                        out.type = typeForValues(values, version_);
                    }
                    cursor.columns.append(out);
                }
                cursor.rows = std::move(collect.rows);
                const int handle = nextCursor_++;
                // Sends only the columns; rows are sent by sp_cursorfetch.
                sink.table(cursor.columns, {});
                outputs.append({0, handle});
                // Cursor options and the row count are returned only through output parameters the
                // client supplied.
                if (params.size() > 2)
                    outputs.append({2, 0x0008}); // static
                if (params.size() > 3)
                    outputs.append({3, 0x0001}); // read only
                if (params.size() > 4)
                    outputs.append({4, int(cursor.rows.size())});
                cursors_[handle] = std::move(cursor);
            } else if (lower == u"sp_cursorfetch") {
                const auto it = cursors_.find(handleOf(0));
                if (it == cursors_.end())
                    throw dbs::SqlError(16916, 16,
                                        QStringLiteral("A cursor with the name '%1' does not "
                                                       "exist.")
                                            .arg(handleOf(0)));
                Cursor& k = it->second;
                // Defaults: fetch type 2 (next), row number 0, one row; a negative row count
                // becomes 0.
                const int type = params.size() > 1 ? params[1].value.toInt() : 2;
                const qsizetype rownum = params.size() > 2 ? params[2].value.toLongLong() : 0;
                const qsizetype n =
                    params.size() > 3 ? qMax<qsizetype>(0, params[3].value.toLongLong()) : 1;
                const qsizetype total = k.rows.size();
                qsizetype from = 0;
                // Trace for 10 rows on a fresh cursor (position -1): next with n 3 gives rows 0-2
                // and leaves position 0 and fetched 3; next again starts at 3; previous from
                // position 3 starts at 0; last with n 3 starts at 7; absolute 2 starts at 1 and
                // absolute -2 at 8; relative 1 on a fresh cursor starts at 0.
                switch (type & 0xFF) {
                case 0x01:
                    from = 0;
                    break; // first
                case 0x02:
                    from = k.position < 0 ? 0 : k.position + k.fetched;
                    break; // next
                case 0x04:
                    from = (k.position < 0 ? total : k.position) - n;
                    break; // previous
                case 0x08:
                    from = total - n;
                    break; // last
                case 0x10:
                    from = rownum > 0 ? rownum - 1 : total + rownum;
                    break; // absolute
                case 0x20:
                    from = (k.position < 0 ? 0 : k.position) + rownum - (k.position < 0 ? 1 : 0);
                    break; // relative
                case 0x80:
                    from = qMax<qsizetype>(k.position, 0);
                    break; // refresh
                default:
                    throw dbs::SqlError(
                        16902, 16, QStringLiteral("Fetch type %1 is not supported.").arg(type));
                }
                // A start outside the rows is clamped, so fetching past the end sends an empty
                // result, and position still moves.
                from = qBound<qsizetype>(0, from, total);
                const qsizetype to = qMin(total, from + n);
                k.position = from;
                k.fetched = to - from;
                sink.table(k.columns, k.rows.mid(from, to - from));
            } else if (lower == u"sp_cursorclose") {
                // An unknown handle is ignored.
                cursors_.erase(handleOf(0));
            } else if (lower == u"sp_cursoroption") {
                // Options of a static read-only cursor: nothing to change.
            } else if (lower.startsWith(u"sp_cursor")) {
                throw dbs::SqlError(
                    16929, 16,
                    QStringLiteral("The cursor is READ ONLY: %1 is not supported.").arg(name));
            } else if (isCatalogProcedure(lower)) {
                QList<CatalogArgument> args;
                for (const RpcParameter& p : params)
                    args.append({p.name, p.value});
                callCatalogProcedure(*session_, lower, args, sink);
            } else {
                system = false;
                QList<dbs::ProcedureArgument> args;
                for (const RpcParameter& p : params) {
                    // A parameter marked useDefault is left out, so the procedure's own default
                    // applies.
                    if (p.useDefault)
                        continue;
                    args.append({p.name, p.value, p.output});
                }
                session_->callProcedure(call.procedure, args, sink);
                for (qsizetype i = 0; i < params.size(); ++i)
                    if (params[i].output)
                        outputs.append({i, sink.output(params[i].name).value_or(params[i].value)});
            }
        } catch (const dbs::SqlError& e) {
            // Only database errors end a call here; protocol errors reach serve().
            sink.failed(e);
            failed = true;
        }
        static const QRegularExpression rollback(QStringLiteral("\\brollback\\b"),
                                                 QRegularExpression::CaseInsensitiveOption);
        // For sp_executesql the statement text decides whether a transaction end is reported as a
        // rollback; for other calls only failure does.
        const bool rolledBack = failed || (lower == u"sp_executesql" && !params.isEmpty() &&
                                           params[0].value.toString().contains(rollback));
        afterRequest(databaseBefore, transactionBefore, rolledBack, sink.sawDatabaseMessage);
        sink.closeStatements();
        // A status the procedure returned wins; a failed user procedure reports -6, everything
        // else 0.
        const int status = sink.status().value_or(failed && !system ? -6 : 0);
        tokens_.returnStatus(status);
        for (const auto& [index, value] : outputs) {
            const RpcParameter& p = params[index];
            // The parameter's index in the call is sent with its value; the type comes from the
            // declared type and the value.
            tokens_.returnValue(uint16_t(index), p.name, returnType(p.type, value, version_),
                                value);
        }
        tokens_.done(DoneProc, uint16_t((failed ? DoneError : 0) | (last ? 0 : DoneMore)), 0, 0);
        flushTokens(last);
    }
    // A request with no calls still gets a final done, so the client is not left waiting.
    if (calls.isEmpty()) {
        tokens_.done(Done, DoneFinal, 0, 0);
        flushTokens(true);
    }
}

// Turns a transaction manager request into a transaction statement for the session. Kinds other
// than begin, commit, rollback and save are refused with an error done. With beginAfter, a new
// transaction starts right after the first statement, and each state change gets its own
// environment change.
void Connection::transaction(const TransactionRequest& request) {
    Sink sink(*this, false);
    const QString databaseBefore = session_->currentDatabase();
    const bool transactionBefore = session_->inTransaction();
    bool rolledBack = false;
    // The leading space is added only for a non-empty name, giving "SAVE TRANSACTION sp1" or bare
    // "SAVE TRANSACTION".
    const QString name = request.name.isEmpty() ? QString() : u' ' + request.name;
    QString batch;
    switch (request.kind) {
    case TransactionRequest::Begin:
        batch = QStringLiteral("BEGIN TRANSACTION");
        break;
    case TransactionRequest::Commit:
        batch = QStringLiteral("COMMIT TRANSACTION");
        break;
    case TransactionRequest::Rollback:
        batch = QStringLiteral("ROLLBACK TRANSACTION");
        rolledBack = true;
        break;
    case TransactionRequest::Save:
        batch = QStringLiteral("SAVE TRANSACTION") + name;
        break;
    default:
        sink.failed(dbs::SqlError(50000, 16,
                                  QStringLiteral("Distributed transactions are not supported.")));
        sink.finish(true);
        flushTokens(true);
        return;
    }
    try {
        session_->execute(batch, sink);
        afterRequest(databaseBefore, transactionBefore, rolledBack, false);
        if (request.beginAfter) {
            const bool between = session_->inTransaction();
            session_->execute(QStringLiteral("BEGIN TRANSACTION"), sink);
            // Compares against the state between the two statements, so a commit followed by a new
            // begin reports both the end and the new descriptor.
            afterRequest(databaseBefore, between, false, false);
        }
    } catch (const dbs::SqlError& e) {
        sink.failed(e);
        // After a failure, a transaction found closed is reported as rolled back.
        afterRequest(databaseBefore, transactionBefore, true, false);
    }
    sink.finish(true);
    flushTokens(true);
}

} // namespace tds
