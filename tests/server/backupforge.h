#pragma once
// Test fixtures for backup files: small SQLite databases to back up, and a forger that changes
// the image of a backup file's first set while keeping every checksum right, the way a backup
// made of an already damaged database would look.
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtEndian>
#include <functional>
#include <sqlite3.h>
#include <xxhash.h>

// A database file of `rows` rows of `blob` random bytes each (blobs above a page's worth spill to
// overflow pages), with an index, so every kind of page is there.
inline bool makeDatabase(const QString& path, int rows, int blob) {
    QFile::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    const QByteArray sql =
        QStringLiteral("PRAGMA journal_mode=DELETE; BEGIN;"
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB);"
                       "CREATE INDEX t_name ON t (name);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < %1) INSERT INTO t SELECT i, hex(randomblob(12)), "
                       "randomblob(%2) FROM n; COMMIT;")
            .arg(rows)
            .arg(blob)
            .toUtf8();
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Changes the image of the first set of `backup` (the bytes of a backup file) with `damage`, then
// writes the page checksums, their checksum and the header's checksum to match.
inline void
forgeFirstImage(QByteArray& backup,
                const std::function<void(char* image, qint64 pageSize, qint64 pages)>& damage) {
    char* set = backup.data() + 16;
    const quint32 metadataLength = qFromLittleEndian<quint32>(set + 8);
    const quint32 gap = qFromLittleEndian<quint32>(set + 12);
    const qint64 imageSize = qint64(qFromLittleEndian<quint64>(set + 16));
    const QByteArray metadata(set + 40, metadataLength);
    const qint64 pageSize =
        QJsonDocument::fromJson(metadata).object().value("pageSize").toString().toLongLong();
    const qint64 pages = imageSize / pageSize;
    char* table = set + 40 + metadataLength;
    char* image = set + gap;
    damage(image, pageSize, pages);
    for (qint64 i = 0; i < pages; ++i)
        qToLittleEndian<quint64>(XXH3_64bits(image + i * pageSize, size_t(pageSize)),
                                 table + 8 * i);
    qToLittleEndian<quint64>(XXH3_64bits(table, size_t(pages * 8)), set + 24);
    QByteArray covered(set, 32);
    covered += metadata;
    qToLittleEndian<quint64>(XXH3_64bits(covered.constData(), size_t(covered.size())), set + 32);
}
