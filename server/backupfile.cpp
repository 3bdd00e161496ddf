#include "server/backupfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include "server/durable.h"
#include "server/pagecheck.h"
#include <algorithm>
#include <functional>
#include <optional>

#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

// Layout (all numbers little-endian):
//
//   file header  8 bytes magic, u32 format version, u32 reserved
//   set*         40-byte set header, metadata (UTF-8 JSON), page checksums, padding, image
//
//   set header   "DSET", u32 state, u32 metadata length, u32 distance from the set's start to
//                its image, u64 image size, u64 checksum of the page checksums, u64 checksum of
//                the header's first 32 bytes and the metadata
//
// The page checksums are one XXH3-64 per page of the image (page size in the metadata); the
// image starts on a 4096-byte boundary of the file so it can be copied by the kernel. Every page
// is checked twice: its structure when the backup is made (a damaged database is refused) and
// its checksum and structure again when it is extracted, before anything is replaced.
// Version 1 files (no page checksums, one checksum of the whole image, the image right after
// the metadata) are still read.
//
// A set is written with state "writing" and marked "complete" only once its image is on disk,
// so a backup appended to a file and cut short by a crash is ignored (and overwritten by the
// next append) instead of spoiling the sets before it.

namespace dbs::backupfile {
namespace {

constexpr char FileMagic[8] = {'D', 'B', 'S', 'B', 'A', 'C', 'K', '\x1a'};
constexpr quint32 FormatVersion = 2;
constexpr quint32 FirstVersion = 1;
constexpr qint64 ImageAlignment = 4096;
constexpr qint64 CopyChunk = 8 << 20;
// Pages checked, then copied, together: small enough to stay in the processor's cache.
constexpr qint64 StretchSize = 2 << 20;
constexpr qint64 FileHeaderSize = 16;
constexpr char SetMagic[4] = {'D', 'S', 'E', 'T'};
constexpr qint64 SetHeaderSize = 40;
constexpr quint32 MaxMetadataSize = 1 << 20;
// Small enough to stay in the processor's cache between reading a block, summing it and writing
// it out (files of the first format, copied through user space).
constexpr qint64 BufferSize = 256 << 10;
constexpr quint32 StateWriting = 0;
constexpr quint32 StateComplete = 1;

// 64-bit checksum of the image: four independent multiply-rotate lanes over 32-byte stripes
// (the XXH64 construction), several gigabytes a second, so checking costs little beside the
// copy itself.
class Checksum {
public:
    void update(const char* data, qint64 length) {
        const auto* p = reinterpret_cast<const uchar*>(data);
        total_ += static_cast<quint64>(length);
        if (pending_ + length < 32) {
            std::memcpy(buffer_ + pending_, p, static_cast<size_t>(length));
            pending_ += length;
            return;
        }
        if (pending_ > 0) {
            const qint64 fill = 32 - pending_;
            std::memcpy(buffer_ + pending_, p, static_cast<size_t>(fill));
            stripe(buffer_);
            p += fill;
            length -= fill;
            pending_ = 0;
        }
        const uchar* end = p + length;
        while (end - p >= 32) {
            stripe(p);
            p += 32;
        }
        pending_ = end - p;
        std::memcpy(buffer_, p, static_cast<size_t>(pending_));
    }

    quint64 value() const {
        quint64 h;
        if (total_ >= 32) {
            h = rotl(v_[0], 1) + rotl(v_[1], 7) + rotl(v_[2], 12) + rotl(v_[3], 18);
            for (quint64 v : v_) {
                h ^= round(0, v);
                h = h * P1 + P4;
            }
        } else {
            h = P5;
        }
        h += total_;
        const uchar* p = buffer_;
        qint64 left = pending_;
        for (; left >= 8; left -= 8, p += 8) {
            h ^= round(0, qFromLittleEndian<quint64>(p));
            h = rotl(h, 27) * P1 + P4;
        }
        if (left >= 4) {
            h ^= quint64(qFromLittleEndian<quint32>(p)) * P1;
            h = rotl(h, 23) * P2 + P3;
            p += 4;
            left -= 4;
        }
        for (; left > 0; --left, ++p) {
            h ^= *p * P5;
            h = rotl(h, 11) * P1;
        }
        h ^= h >> 33;
        h *= P2;
        h ^= h >> 29;
        h *= P3;
        h ^= h >> 32;
        return h;
    }

private:
    static constexpr quint64 P1 = 0x9E3779B185EBCA87ULL;
    static constexpr quint64 P2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr quint64 P3 = 0x165667B19E3779F9ULL;
    static constexpr quint64 P4 = 0x85EBCA77C2B2AE63ULL;
    static constexpr quint64 P5 = 0x27D4EB2F165667C5ULL;

    static quint64 rotl(quint64 x, int r) { return (x << r) | (x >> (64 - r)); }
    static quint64 round(quint64 acc, quint64 input) {
        acc += input * P2;
        return rotl(acc, 31) * P1;
    }
    void stripe(const uchar* p) {
        for (int i = 0; i < 4; ++i)
            v_[i] = round(v_[i], qFromLittleEndian<quint64>(p + 8 * i));
    }

    quint64 v_[4] = {P1 + P2, P2, 0, 0 - P1};
    uchar buffer_[32] = {};
    qint64 pending_ = 0;
    quint64 total_ = 0;
};

QString osError(int error) {
    return QStringLiteral("%1(%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

[[noreturn]] void cannotOpen(const QString& device, int error) {
    throw SqlError(3201, 16,
                   QStringLiteral("Cannot open backup device '%1'. Operating system error %2.")
                       .arg(device, osError(error)));
}

[[noreturn]] void malformed(const QString& device) {
    throw SqlError(3241, 16,
                   QStringLiteral("The media family on device '%1' is incorrectly formed. SQL "
                                  "Server cannot process this media family.")
                       .arg(device));
}

[[noreturn]] void writeFailed(const QString& device, const QString& why) {
    throw SqlError(3202, 16, QStringLiteral("Write on \"%1\" failed: %2").arg(device, why));
}

[[noreturn]] void readFailed(const QString& path, const QString& why) {
    throw SqlError(3203, 16, QStringLiteral("Read on \"%1\" failed: %2").arg(path, why));
}

[[noreturn]] void notRegular(const QString& device, int error) {
    throw SqlError(3201, 16,
                   QStringLiteral("Cannot open backup device '%1'. Operating system error %2.")
                       .arg(device, error ? osError(error)
                                          : QStringLiteral("(The device is not a regular file.)")));
}

// A set as found in a file: its description and where its image lies.
struct StoredSet {
    SetInfo info;
    qint64 imageOffset = 0;
    quint64 checksum = 0;   // version 1: of the image; version 2: of the page checksums
    qint64 tableOffset = 0; // version 2: where the page checksums lie
    qint64 pageSize = 0;    // version 2
};

struct Contents {
    quint32 version = FormatVersion;
    QList<StoredSet> sets;
    qint64 end = 0; // end of the last complete set: where the next set goes
};

// A device must be a regular file. Opened without blocking (a FIFO would wait for a writer)
// and looked at before anything is read.
int openRegular(const QString& device, int flags) {
    const int fd = ::open(QFile::encodeName(device).constData(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        cannotOpen(device, errno);
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        notRegular(device, folder ? EISDIR : 0);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Refuses an existing device that is not a regular file, before anything is written.
void requireRegularIfExists(const QString& device) {
    struct stat st = {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return;
    if (!S_ISREG(st.st_mode))
        notRegular(device, S_ISDIR(st.st_mode) ? EISDIR : 0);
}

// Opens a file for reading; 3201 with the operating system's reason when it cannot.
void openForReading(QFile& file, const QString& device) {
    const int fd = openRegular(device, O_RDONLY);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(device, EIO);
    }
}

QByteArray setHeader(quint32 state, quint32 metadataLength, quint32 imageGap, quint64 imageSize,
                     quint64 checksum) {
    QByteArray header(SetHeaderSize, '\0');
    char* p = header.data();
    std::memcpy(p, SetMagic, 4);
    qToLittleEndian<quint32>(state, p + 4);
    qToLittleEndian<quint32>(metadataLength, p + 8);
    qToLittleEndian<quint32>(imageGap, p + 12);
    qToLittleEndian<quint64>(imageSize, p + 16);
    qToLittleEndian<quint64>(checksum, p + 24);
    return header;
}

// Of the header's first 32 bytes and the metadata: XXH3-64 (version 1: the image checksum).
quint64 headerChecksum(const QByteArray& header, const QByteArray& metadata,
                       quint32 version = FormatVersion) {
    if (version == FirstVersion) {
        Checksum sum;
        sum.update(header.constData(), 32);
        sum.update(metadata.constData(), metadata.size());
        return sum.value();
    }
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, header.constData(), 32);
    XXH3_64bits_update(state, metadata.constData(), size_t(metadata.size()));
    const quint64 sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return sum;
}

QByteArray sealedHeader(quint32 state, const QByteArray& metadata, quint32 imageGap,
                        quint64 imageSize, quint64 checksum) {
    QByteArray header = setHeader(state, quint32(metadata.size()), imageGap, imageSize, checksum);
    qToLittleEndian<quint64>(headerChecksum(header, metadata), header.data() + 32);
    return header;
}

QByteArray metadataOf(const SetInfo& info, qint64 pageSize) {
    QJsonArray files;
    for (const FileEntry& f : info.files) {
        files.append(QJsonObject{{"logicalName", f.logicalName},
                                 {"physicalPath", f.physicalPath},
                                 {"isLog", f.isLog},
                                 {"size", QString::number(f.size)}});
    }
    const QJsonObject root{
        {"databaseName", info.databaseName},
        {"familyId", info.familyId},
        {"startDate", info.startDate.toUTC().toString(Qt::ISODateWithMs)},
        {"pageSize", QString::number(pageSize)},
        {"files", files},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool parseMetadata(const QByteArray& metadata, SetInfo& info, qint64* pageSize) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(metadata, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    if (!root.value("databaseName").isString() || !root.value("files").isArray())
        return false;
    info.databaseName = root.value("databaseName").toString();
    info.familyId = root.value("familyId").toString();
    info.startDate = QDateTime::fromString(root.value("startDate").toString(), Qt::ISODateWithMs);
    if (pageSize) {
        bool ok = false;
        *pageSize = root.value("pageSize").toString().toLongLong(&ok);
        if (!ok || *pageSize < 512 || *pageSize > 65536 || (*pageSize & (*pageSize - 1)) != 0)
            return false;
    }
    for (const QJsonValue& value : root.value("files").toArray()) {
        const QJsonObject f = value.toObject();
        bool sizeOk = false;
        FileEntry entry{f.value("logicalName").toString(), f.value("physicalPath").toString(),
                        f.value("isLog").toBool(), f.value("size").toString().toLongLong(&sizeOk)};
        if (!value.isObject() || entry.logicalName.isEmpty() || !sizeOk)
            return false;
        info.files.append(entry);
    }
    return true;
}

bool readExactly(QFile& file, char* into, qint64 length) {
    while (length > 0) {
        const qint64 n = file.read(into, length);
        if (n <= 0)
            return false;
        into += n;
        length -= n;
    }
    return true;
}

// Walks the file's sets, checking magic, version, bounds and each set header. Any fault: 3241.
Contents scan(QFile& file, const QString& device) {
    const qint64 size = file.size();
    char fileHeader[FileHeaderSize];
    if (size < FileHeaderSize || !file.seek(0) || !readExactly(file, fileHeader, FileHeaderSize) ||
        std::memcmp(fileHeader, FileMagic, sizeof FileMagic) != 0)
        malformed(device);
    Contents contents;
    contents.version = qFromLittleEndian<quint32>(fileHeader + 8);
    if (contents.version != FormatVersion && contents.version != FirstVersion)
        malformed(device);
    const bool paged = contents.version == FormatVersion;

    qint64 pos = FileHeaderSize;
    while (pos < size) {
        QByteArray header(SetHeaderSize, '\0');
        if (size - pos < SetHeaderSize || !file.seek(pos) ||
            !readExactly(file, header.data(), SetHeaderSize) ||
            std::memcmp(header.constData(), SetMagic, 4) != 0)
            malformed(device);
        const char* h = header.constData();
        const quint32 state = qFromLittleEndian<quint32>(h + 4);
        if (state == StateWriting)
            break; // an append that never finished: the file ends with the set before it
        const quint32 metadataLength = qFromLittleEndian<quint32>(h + 8);
        const quint64 imageSize = qFromLittleEndian<quint64>(h + 16);
        const qint64 room = size - pos - SetHeaderSize;
        if (state != StateComplete || metadataLength > MaxMetadataSize || metadataLength > room ||
            imageSize > quint64(room - metadataLength))
            malformed(device);
        QByteArray metadata(qsizetype(metadataLength), '\0');
        if (!readExactly(file, metadata.data(), metadataLength))
            malformed(device);
        const quint64 recorded = qFromLittleEndian<quint64>(h + 32);
        StoredSet set;
        if (headerChecksum(header, metadata, contents.version) != recorded ||
            !parseMetadata(metadata, set.info, paged ? &set.pageSize : nullptr))
            malformed(device);
        set.info.position = int(contents.sets.size()) + 1;
        set.info.imageSize = qint64(imageSize);
        set.checksum = qFromLittleEndian<quint64>(h + 24);
        if (paged) {
            const qint64 gap = qFromLittleEndian<quint32>(h + 12);
            set.tableOffset = pos + SetHeaderSize + metadataLength;
            const qint64 tableSize = qint64(imageSize) / set.pageSize * 8;
            if (qint64(imageSize) % set.pageSize != 0 ||
                gap < SetHeaderSize + qint64(metadataLength) + tableSize ||
                pos + gap + qint64(imageSize) > size)
                malformed(device);
            set.imageOffset = pos + gap;
        } else {
            set.imageOffset = pos + SetHeaderSize + metadataLength;
        }
        contents.sets.append(set);
        pos = set.imageOffset + set.info.imageSize;
    }
    contents.end = pos;
    return contents;
}

bool writeAll(QFileDevice& out, const char* data, qint64 length) {
    return out.write(data, length) == length;
}

bool syncToDisk(QFileDevice& out) {
    return out.flush() && durable::calls().syncFile(out.handle()) == 0;
}

// A read-only mapping of a file's range, released on destruction.
class Mapping {
public:
    Mapping(int fd, qint64 offset, qint64 length) : length_(length) {
        if (length == 0)
            return;
        const qint64 start = offset & ~qint64(::sysconf(_SC_PAGESIZE) - 1);
        mapped_ = size_t(length + offset - start);
        void* p = ::mmap(nullptr, mapped_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, start);
        if (p == MAP_FAILED) {
            mapped_ = 0;
            return;
        }
        ::madvise(p, mapped_, MADV_SEQUENTIAL);
        base_ = static_cast<unsigned char*>(p);
        data_ = base_ + (offset - start);
    }
    ~Mapping() {
        if (base_)
            ::munmap(base_, mapped_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    bool ok() const { return length_ == 0 || data_; }
    const unsigned char* data() const { return data_; }

private:
    qint64 length_;
    size_t mapped_ = 0;
    unsigned char* base_ = nullptr;
    const unsigned char* data_ = nullptr;
};

// The tables and indexes the image's schema lists (page 1 included), read by SQLite from the
// file at path, or nothing when it cannot be read.
std::optional<QList<quint32>> schemaRoots(const QString& path) {
    sqlite3* db = nullptr;
    std::optional<QList<quint32>> roots;
    // Read without taking locks: the file does not change meanwhile (a restore's own copy, or a
    // database whose writers the caller's read transaction holds off), and a lock taken here
    // would have to wait for writers that in turn wait for that transaction.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE rootpage > 0", -1,
                               &stmt, nullptr) == SQLITE_OK) {
            QList<quint32> found{1};
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                found << quint32(sqlite3_column_int64(stmt, 0));
            if (rc == SQLITE_DONE)
                roots = found;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    if (roots)
        std::sort(roots->begin(), roots->end());
    return roots;
}

// Checks an image's pages (see PageCheck) and, when `sums` is given, fills it with a checksum
// per page; each page must match `expected` when that is given. With `copy`, each stretch of
// pages is handed to it once checked, while its bytes are still in the processor's cache: a
// damaged page stops the copy before its stretch. Returns an empty text when the pages are
// sound, else what is wrong, naming the page; `roots` receives the b-tree roots found. A failed
// copy sets copyFailed and returns at once.
QString checkPages(const unsigned char* image, qint64 size, std::vector<quint64>* sums,
                   const std::vector<quint64>* expected, QList<quint32>& roots,
                   const std::function<bool(qint64 offset, qint64 length)>& copy = {},
                   bool* copyFailed = nullptr) {
    if (size == 0)
        return QStringLiteral("the image is empty");
    PageCheck check(image, size);
    if (check.failed())
        return QStringLiteral("page %1: %2").arg(check.damagedPage()).arg(check.why());
    const qint64 pageSize = check.pageSize();
    const quint32 pages = check.pageCount();
    if (expected && expected->size() != pages)
        return QStringLiteral("the image holds another number of pages than recorded");
    if (sums)
        sums->resize(pages);
    const quint32 stretch = quint32(qMax<qint64>(1, StretchSize / pageSize));
    for (quint32 first = 1; first <= pages; first += stretch) {
        const quint32 last = qMin(pages, first + stretch - 1);
        for (quint32 pg = first; pg <= last; ++pg) {
            const unsigned char* page = image + qint64(pg - 1) * pageSize;
            if (sums || expected) {
                const quint64 sum = XXH3_64bits(page, size_t(pageSize));
                if (expected && (*expected)[pg - 1] != sum)
                    return QStringLiteral("page %1: its checksum differs from the one recorded")
                        .arg(pg);
                if (sums)
                    (*sums)[pg - 1] = sum;
            }
            check.page(pg);
        }
        if (check.failed())
            return QStringLiteral("page %1: %2").arg(check.damagedPage()).arg(check.why());
        if (copy && !copy(qint64(first - 1) * pageSize, qint64(last - first + 1) * pageSize)) {
            *copyFailed = true;
            return QStringLiteral("the copy failed");
        }
    }
    if (!check.finish())
        return QStringLiteral("page %1: %2").arg(check.damagedPage()).arg(check.why());
    roots = check.roots();
    std::sort(roots.begin(), roots.end());
    return {};
}

// A lost link between pages leaves a page that looks like a root: the schema of the file at
// path says which roots there are.
QString rootsMatch(const QString& path, const QList<quint32>& roots) {
    const auto listed = schemaRoots(path);
    if (!listed || *listed != roots)
        return QStringLiteral("the schema does not match the tables found in the image");
    return {};
}

// Copies length bytes from `from` (at fromOffset) to `to` (at toOffset) in the kernel when it
// can, through `source` (a mapping of the same bytes) otherwise.
bool copyRange(int from, qint64 fromOffset, int to, qint64 toOffset, qint64 length,
               const unsigned char* source) {
    loff_t in = fromOffset, out = toOffset;
    qint64 left = length;
    while (left > 0) {
        const ssize_t n =
            ::copy_file_range(from, &in, to, &out, size_t(qMin<qint64>(left, CopyChunk)), 0);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n == 0 || (errno != EXDEV && errno != ENOSYS && errno != EINVAL &&
                       errno != EOPNOTSUPP && errno != EINTR))
            return false;
        if (errno == EINTR)
            continue;
        // No kernel copy between these files: write from the mapping.
        while (left > 0) {
            const ssize_t w =
                ::pwrite(to, source + (length - left), size_t(qMin<qint64>(left, CopyChunk)), out);
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                return false;
            }
            left -= w;
            out += w;
        }
    }
    return true;
}

[[noreturn]] void damagedDatabase(const QString& imagePath, const QString& why) {
    throw SqlError(3043, 16,
                   QStringLiteral("BACKUP detected corruption in the database file '%1': %2.")
                       .arg(imagePath, why));
}

[[noreturn]] void damagedSet(const QString& device, const QString& why) {
    throw SqlError(3013, 16,
                   QStringLiteral("Damage to the backup set on device '%1' was detected: %2.")
                       .arg(device, why));
}

// Writes one set at `start` of `out`: header marked as being written, metadata, page checksums,
// then the image, copied by the kernel. The image's pages are checked first: a damaged database
// is never written. Returns the header to write over the first one once the image is on disk.
QByteArray writeSet(QFile& out, qint64 start, const QString& device, SetInfo& info,
                    const QString& imagePath) {
    if (QFileInfo(imagePath).isDir())
        readFailed(imagePath, osError(EISDIR));
    const int fd = ::open(QFile::encodeName(imagePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        readFailed(imagePath, osError(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        readFailed(imagePath, osError(errno));
    const qint64 imageSize = st.st_size;
    const Mapping image(fd, 0, imageSize);
    if (!image.ok())
        readFailed(imagePath, osError(errno));
    // The page size from the header; a header too damaged to give one fails the check below.
    qint64 pageSize = 4096;
    if (imageSize >= 100) {
        const quint32 raw = qFromBigEndian<quint16>(image.data() + 16);
        pageSize = raw == 1 ? 65536 : raw;
    }
    const qint64 pages = pageSize >= 512 ? imageSize / pageSize : 0;

    info.imageSize = imageSize;
    const QByteArray metadata = metadataOf(info, pageSize);
    const qint64 tableOffset = start + SetHeaderSize + metadata.size();
    const qint64 tableEnd = tableOffset + pages * 8;
    const qint64 imageOffset = (tableEnd + ImageAlignment - 1) / ImageAlignment * ImageAlignment;
    const quint32 gap = quint32(imageOffset - start);
    if (!out.seek(start) ||
        !writeAll(out, sealedHeader(StateWriting, metadata, gap, quint64(imageSize), 0),
                  SetHeaderSize) ||
        !writeAll(out, metadata.constData(), metadata.size()) ||
        !writeAll(out, QByteArray(imageOffset - tableOffset, '\0').constData(),
                  imageOffset - tableOffset) ||
        !out.flush())
        writeFailed(device, out.errorString());
    // Every page is checked before its stretch is copied; the checksums follow the image.
    std::vector<quint64> sums;
    QList<quint32> roots;
    bool copyFailed = false;
    QString damage = checkPages(
        image.data(), imageSize, &sums, nullptr, roots,
        [&](qint64 offset, qint64 length) {
            return copyRange(fd, offset, out.handle(), imageOffset + offset, length,
                             image.data() + offset);
        },
        &copyFailed);
    if (copyFailed)
        writeFailed(device, osError(errno));
    if (damage.isEmpty())
        damage = rootsMatch(imagePath, roots);
    if (!damage.isEmpty())
        damagedDatabase(imagePath, damage);
    QByteArray table(qsizetype(sums.size() * 8), '\0');
    for (size_t i = 0; i < sums.size(); ++i)
        qToLittleEndian<quint64>(sums[i], table.data() + 8 * i);
    const quint64 tableSum = XXH3_64bits(table.constData(), size_t(table.size()));
    if (::pwrite(out.handle(), table.constData(), size_t(table.size()), tableOffset) !=
        table.size())
        writeFailed(device, osError(errno));
    return sealedHeader(StateComplete, metadata, gap, quint64(imageSize), tableSum);
}

void replaceFile(const QString& device, SetInfo& info, const QString& imagePath,
                 const QString& temporaryName) {
    // Written beside the old file and renamed over it once complete and on disk, so a failed
    // backup leaves the previous file as it was. A new file is written without a name at all
    // (O_TMPFILE) and linked into place once on disk: a crash then leaves nothing behind.
    int fd = -1;
    QString temporary;
    if (temporaryName.isEmpty() && !QFileInfo::exists(device))
        fd = ::open(QFile::encodeName(QFileInfo(device).absolutePath()).constData(),
                    O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        temporary = !temporaryName.isEmpty()
                        ? temporaryName
                        : device + QStringLiteral(".writing-") +
                              QUuid::createUuid().toString(QUuid::Id128).left(12);
        fd = ::open(QFile::encodeName(temporary).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
    }
    if (fd < 0)
        cannotOpen(device, errno);
    const QByteArray temporaryPath = QFile::encodeName(temporary);
    const auto discard = [&] {
        if (!temporary.isEmpty())
            ::unlink(temporaryPath.constData());
    };
    QFile out;
    if (!out.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        discard();
        cannotOpen(device, EIO);
    }
    try {
        char header[FileHeaderSize] = {};
        std::memcpy(header, FileMagic, sizeof FileMagic);
        qToLittleEndian<quint32>(FormatVersion, header + 8);
        if (!writeAll(out, header, FileHeaderSize))
            writeFailed(device, out.errorString());
        const QByteArray sealed = writeSet(out, FileHeaderSize, device, info, imagePath);
        if (!out.seek(FileHeaderSize) || !writeAll(out, sealed.constData(), SetHeaderSize) ||
            !out.flush())
            writeFailed(device, out.errorString());
        const bool published = temporary.isEmpty()
                                   ? durable::publishUnnamed(out.handle(), device)
                                   : durable::publish(out.handle(), temporary, device);
        if (!published)
            writeFailed(device, osError(errno));
        out.close();
    } catch (...) {
        out.close();
        discard();
        throw;
    }
    info.position = 1;
}

void appendSet(const QString& device, SetInfo& info, const QString& imagePath) {
    const int fd = openRegular(device, O_RDWR);
    QFile out;
    if (!out.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(device, EIO);
    }
    const Contents contents = scan(out, device);
    if (contents.version != FormatVersion)
        malformed(device); // sets of two formats never share a file
    // A failed append cuts the file back to the sets it held before.
    try {
        if (!out.resize(contents.end))
            writeFailed(device, out.errorString());
        const QByteArray sealed = writeSet(out, contents.end, device, info, imagePath);
        if (!syncToDisk(out) || !out.seek(contents.end) ||
            !writeAll(out, sealed.constData(), SetHeaderSize) || !syncToDisk(out))
            writeFailed(device, out.errorString());
    } catch (...) {
        out.resize(contents.end);
        throw;
    }
    info.position = int(contents.sets.size()) + 1;
}

// Version 1: the image streamed through user space against the checksum of the whole image.
void extractFirstVersion(QFile& file, const StoredSet& set, const QString& devicePath, int target) {
    Checksum sum;
    std::unique_ptr<char[]> buffer(new char[BufferSize]);
    if (!file.seek(set.imageOffset))
        malformed(devicePath);
    qint64 left = set.info.imageSize;
    qint64 at = 0;
    while (left > 0) {
        const qint64 n = file.read(buffer.get(), qMin(BufferSize, left));
        if (n <= 0)
            malformed(devicePath);
        sum.update(buffer.get(), n);
        if (::pwrite(target, buffer.get(), size_t(n), at) != n)
            writeFailed(devicePath, osError(errno));
        left -= n;
        at += n;
    }
    if (sum.value() != set.checksum)
        damagedSet(devicePath, QStringLiteral("the image's checksum differs"));
}

} // namespace

void write(const QString& devicePath, bool init, SetInfo& info, const QString& imagePath,
           const QString& temporary) {
    requireRegularIfExists(devicePath);
    if (init || !QFileInfo::exists(devicePath))
        replaceFile(devicePath, info, imagePath, temporary);
    else
        appendSet(devicePath, info, imagePath);
}

QList<SetInfo> read(const QString& devicePath) {
    QFile file;
    openForReading(file, devicePath);
    QList<SetInfo> sets;
    for (const StoredSet& set : scan(file, devicePath).sets)
        sets.append(set.info);
    return sets;
}

void extract(const QString& devicePath, int position, const QString& targetPath) {
    QFile file;
    openForReading(file, devicePath);
    const Contents contents = scan(file, devicePath);
    if (position < 1 || position > contents.sets.size())
        throw SqlError(
            4038, 16,
            QStringLiteral("Cannot find file ID %1 on device '%2'.").arg(position).arg(devicePath));
    const StoredSet& set = contents.sets.at(position - 1);

    const QByteArray targetName = QFile::encodeName(targetPath);
    const int target = ::open(targetName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (target < 0) {
        const int error = errno;
        throw SqlError(5123, 16,
                       QStringLiteral("CREATE FILE encountered operating system error %1 while "
                                      "attempting to open or create the physical file '%2'.")
                           .arg(osError(error ? error : EACCES), targetPath));
    }
    // Nothing half-written stays behind: the target goes on any failure.
    try {
        const qint64 size = set.info.imageSize;
        QList<quint32> roots;
        if (contents.version == FormatVersion) {
            const qint64 pages = size / set.pageSize;
            QByteArray table(qsizetype(pages * 8), '\0');
            if (!file.seek(set.tableOffset) || !readExactly(file, table.data(), table.size()))
                malformed(devicePath);
            if (XXH3_64bits(table.constData(), size_t(table.size())) != set.checksum)
                damagedSet(devicePath, QStringLiteral("the page checksums are damaged"));
            std::vector<quint64> expected(static_cast<size_t>(pages));
            for (qint64 i = 0; i < pages; ++i)
                expected[size_t(i)] = qFromLittleEndian<quint64>(table.constData() + 8 * i);
            const Mapping image(file.handle(), set.imageOffset, size);
            if (!image.ok())
                readFailed(devicePath, osError(errno));
            // Every page against its checksum and its structure, each stretch before it is
            // copied; the whole image before the caller replaces anything.
            bool copyFailed = false;
            const QString damage = checkPages(
                image.data(), size, nullptr, &expected, roots,
                [&](qint64 offset, qint64 length) {
                    return copyRange(file.handle(), set.imageOffset + offset, target, offset,
                                     length, image.data() + offset);
                },
                &copyFailed);
            if (copyFailed)
                writeFailed(targetPath, osError(errno));
            if (!damage.isEmpty())
                damagedSet(devicePath, damage);
        } else {
            extractFirstVersion(file, set, devicePath, target);
            const Mapping copy(target, 0, size);
            if (!copy.ok())
                readFailed(targetPath, osError(errno));
            const QString damage = checkPages(copy.data(), size, nullptr, nullptr, roots);
            if (!damage.isEmpty())
                damagedSet(devicePath, damage);
        }
        if (const QString damage = rootsMatch(targetPath, roots); !damage.isEmpty())
            damagedSet(devicePath, damage);
        if (durable::calls().syncFile(target) != 0)
            writeFailed(targetPath, osError(errno));
        ::close(target);
    } catch (...) {
        ::close(target);
        ::unlink(targetName.constData());
        throw;
    }
}

} // namespace dbs::backupfile
