#include "server/backupfile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

// Layout (all numbers little-endian):
//
//   file header  8 bytes magic, u32 format version, u32 reserved
//   set*         40-byte set header, metadata (UTF-8 JSON), database image
//
//   set header   "DSET", u32 state, u32 metadata length, u32 reserved, u64 image size,
//                u64 image checksum, u64 checksum of the header's first 32 bytes and the
//                metadata
//
// A set is written with state "writing" and marked "complete" only once its image is on disk,
// so a backup appended to a file and cut short by a crash is ignored (and overwritten by the
// next append) instead of spoiling the sets before it.

namespace dbs::backupfile {
namespace {

constexpr char FileMagic[8] = {'D', 'B', 'S', 'B', 'A', 'C', 'K', '\x1a'};
constexpr quint32 FormatVersion = 1;
constexpr qint64 FileHeaderSize = 16;
constexpr char SetMagic[4] = {'D', 'S', 'E', 'T'};
constexpr qint64 SetHeaderSize = 40;
constexpr quint32 MaxMetadataSize = 1 << 20;
// Small enough to stay in the processor's cache between reading a block, summing it and writing
// it out: a larger buffer made backups and restores measurably slower.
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

// A set as found in a file: its description and where its image lies.
struct StoredSet {
    SetInfo info;
    qint64 imageOffset = 0;
    quint64 checksum = 0;
};

struct Contents {
    QList<StoredSet> sets;
    qint64 end = 0; // end of the last complete set: where the next set goes
};

// Opens a file for reading; 3201 with the operating system's reason when it cannot.
void openForReading(QFile& file, const QString& device) {
    if (QFileInfo(device).isDir())
        cannotOpen(device, EISDIR);
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        cannotOpen(device, errno);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(device, EIO);
    }
}

QByteArray setHeader(quint32 state, quint32 metadataLength, quint64 imageSize, quint64 checksum) {
    QByteArray header(SetHeaderSize, '\0');
    char* p = header.data();
    std::memcpy(p, SetMagic, 4);
    qToLittleEndian<quint32>(state, p + 4);
    qToLittleEndian<quint32>(metadataLength, p + 8);
    qToLittleEndian<quint64>(imageSize, p + 16);
    qToLittleEndian<quint64>(checksum, p + 24);
    return header;
}

quint64 headerChecksum(const QByteArray& header, const QByteArray& metadata) {
    Checksum sum;
    sum.update(header.constData(), 32);
    sum.update(metadata.constData(), metadata.size());
    return sum.value();
}

QByteArray sealedHeader(quint32 state, const QByteArray& metadata, quint64 imageSize,
                        quint64 checksum) {
    QByteArray header = setHeader(state, quint32(metadata.size()), imageSize, checksum);
    qToLittleEndian<quint64>(headerChecksum(header, metadata), header.data() + 32);
    return header;
}

QByteArray metadataOf(const SetInfo& info) {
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
        {"files", files},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool parseMetadata(const QByteArray& metadata, SetInfo& info) {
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
        std::memcmp(fileHeader, FileMagic, sizeof FileMagic) != 0 ||
        qFromLittleEndian<quint32>(fileHeader + 8) != FormatVersion)
        malformed(device);

    Contents contents;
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
        if (headerChecksum(header, metadata) != recorded || !parseMetadata(metadata, set.info))
            malformed(device);
        set.info.position = int(contents.sets.size()) + 1;
        set.info.imageSize = qint64(imageSize);
        set.imageOffset = pos + SetHeaderSize + metadataLength;
        set.checksum = qFromLittleEndian<quint64>(h + 24);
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
    return out.flush() && ::fsync(out.handle()) == 0;
}

// Writes one set at the current end of `out` (positioned at `start`): header marked as being
// written, metadata, then the image, copied and summed in one pass. Returns the header to
// write over the first one once the image is safely stored.
QByteArray writeSet(QFileDevice& out, const QString& device, SetInfo& info,
                    const QString& imagePath) {
    QFile image;
    if (QFileInfo(imagePath).isDir())
        readFailed(imagePath, osError(EISDIR));
    const int fd = ::open(QFile::encodeName(imagePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        readFailed(imagePath, osError(errno));
    if (!image.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        readFailed(imagePath, image.errorString());
    }
    const qint64 imageSize = image.size();
    info.imageSize = imageSize;
    const QByteArray metadata = metadataOf(info);
    if (!writeAll(out, sealedHeader(StateWriting, metadata, quint64(imageSize), 0),
                  SetHeaderSize) ||
        !writeAll(out, metadata.constData(), metadata.size()))
        writeFailed(device, out.errorString());

    Checksum sum;
    std::unique_ptr<char[]> buffer(new char[BufferSize]);
    qint64 copied = 0;
    while (copied < imageSize) {
        const qint64 n = image.read(buffer.get(), qMin(BufferSize, imageSize - copied));
        if (n <= 0)
            readFailed(imagePath, n < 0 ? image.errorString() : QStringLiteral("unexpected end"));
        sum.update(buffer.get(), n);
        if (!writeAll(out, buffer.get(), n))
            writeFailed(device, out.errorString());
        copied += n;
    }
    return sealedHeader(StateComplete, metadata, quint64(imageSize), sum.value());
}

void replaceFile(const QString& device, SetInfo& info, const QString& imagePath) {
    // Written beside the old file and renamed over it once complete, so a failed backup leaves
    // the previous file as it was. The data is not forced to disk (a plain copy does not do it
    // either, and it would double the time); the rename only follows a complete file.
    if (QFileInfo(device).isDir())
        cannotOpen(device, EISDIR);
    const QString temporary =
        device + QStringLiteral(".writing-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        cannotOpen(device, errno);
    QFile out;
    if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        cannotOpen(device, EIO);
    }
    try {
        char header[FileHeaderSize] = {};
        std::memcpy(header, FileMagic, sizeof FileMagic);
        qToLittleEndian<quint32>(FormatVersion, header + 8);
        if (!writeAll(out, header, FileHeaderSize))
            writeFailed(device, out.errorString());
        const QByteArray sealed = writeSet(out, device, info, imagePath);
        if (!out.seek(FileHeaderSize) || !writeAll(out, sealed.constData(), SetHeaderSize))
            writeFailed(device, out.errorString());
        out.close();
        if (::rename(temporaryName.constData(), QFile::encodeName(device).constData()) != 0)
            writeFailed(device, osError(errno));
    } catch (...) {
        out.close();
        ::unlink(temporaryName.constData());
        throw;
    }
    info.position = 1;
}

void appendSet(const QString& device, SetInfo& info, const QString& imagePath) {
    QFile out(device);
    if (QFileInfo(device).isDir())
        cannotOpen(device, EISDIR);
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        cannotOpen(device, errno);
    if (!out.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(device, EIO);
    }
    const Contents contents = scan(out, device);
    // A failed append cuts the file back to the sets it held before.
    try {
        if (!out.resize(contents.end) || !out.seek(contents.end))
            writeFailed(device, out.errorString());
        const QByteArray sealed = writeSet(out, device, info, imagePath);
        if (!syncToDisk(out) || !out.seek(contents.end) ||
            !writeAll(out, sealed.constData(), SetHeaderSize) || !syncToDisk(out))
            writeFailed(device, out.errorString());
    } catch (...) {
        out.resize(contents.end);
        throw;
    }
    info.position = int(contents.sets.size()) + 1;
}

} // namespace

void write(const QString& devicePath, bool init, SetInfo& info, const QString& imagePath) {
    if (init || !QFileInfo::exists(devicePath))
        replaceFile(devicePath, info, imagePath);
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

    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const int error = errno;
        throw SqlError(5123, 16,
                       QStringLiteral("CREATE FILE encountered operating system error %1 while "
                                      "attempting to open or create the physical file '%2'.")
                           .arg(osError(error ? error : EACCES), targetPath));
    }
    // Nothing half-written stays behind: the target goes on any failure.
    try {
        Checksum sum;
        std::unique_ptr<char[]> buffer(new char[BufferSize]);
        if (!file.seek(set.imageOffset))
            malformed(devicePath);
        qint64 left = set.info.imageSize;
        while (left > 0) {
            const qint64 n = file.read(buffer.get(), qMin(BufferSize, left));
            if (n <= 0)
                malformed(devicePath);
            sum.update(buffer.get(), n);
            if (!writeAll(target, buffer.get(), n))
                writeFailed(targetPath, target.errorString());
            left -= n;
        }
        if (sum.value() != set.checksum)
            malformed(devicePath);
        // Like the backup itself, not forced to disk: the caller renames the file into place and
        // the database's own first commit syncs it.
        target.close();
    } catch (...) {
        target.close();
        QFile::remove(targetPath);
        throw;
    }
}

} // namespace dbs::backupfile
