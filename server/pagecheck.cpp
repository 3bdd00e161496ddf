/*
 * Checks a database image in the SQLite file format that is already held in memory. The
 * constructor reads the page size and the reserved bytes from the header and sizes the per-page
 * tables, indexed by page number. page() classifies one page. For b-tree pages, parseBtree records
 * each child's parent and every cell payload that spills to an overflow chain. Other pages keep
 * their first four bytes for later. finish() then checks across pages: lock and pointer-map pages,
 * the free list, the overflow chains, and a final pass over every page. Only the first failure is
 * kept, and page() stops doing work once one is recorded.
 */
#include "server/pagecheck.h"

#include <QtEndian>

namespace dbs {
namespace {

// Every multi-byte integer in the file format is big-endian, and p need not be aligned.
quint32 be32(const unsigned char* p) {
    return qFromBigEndian<quint32>(p);
}

quint16 be16(const unsigned char* p) {
    return qFromBigEndian<quint16>(p);
}

// A varint of the file format: up to nine bytes, big-endian, seven bits a byte (eight in the
// ninth). Returns its length, 0 when it runs past end.
int varint(const unsigned char* p, const unsigned char* end, quint64& value) {
    // Example: the bytes 0x81 0x00 give (1 << 7) | 0 = 128 with length 2, because the high bit of
    // the first byte says another byte follows.
    value = 0;
    for (int i = 0; i < 9; ++i) {
        // The bound is checked before each byte is read, so a varint cut off at the end of the
        // usable area returns 0 instead of reading past it.
        if (p + i >= end)
            return 0;
        if (i == 8) {
            // The ninth byte adds all eight of its bits, so 8 × 7 + 8 = 64 bits in total.
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80))
            return i + 1;
    }
    return 0;
}

} // namespace

PageCheck::PageCheck(const unsigned char* image, qint64 size) : image_(image), size_(size) {
    // The header fields read below are at offsets 16 and 20, so any image shorter than one minimal
    // page is rejected before they are read.
    if (size < 512) {
        fail(1, QStringLiteral("the image is shorter than one page"));
        return;
    }
    const quint32 raw = be16(image + 16);
    // The two-byte field cannot hold 65536, so the value 1 stands for it.
    pageSize_ = raw == 1 ? 65536 : raw;
    // The size must be a power of two from 512 to 65536, and the image must hold a whole number of
    // pages. For example, 4096 & 4095 is 0, so 4096 passes.
    if (pageSize_ < 512 || pageSize_ > 65536 || (pageSize_ & (pageSize_ - 1)) != 0 ||
        size % pageSize_ != 0) {
        fail(1, QStringLiteral("the header gives no valid page size"));
        return;
    }
    // The byte at offset 20 is the number of bytes reserved at the end of each page. Cells and the
    // free-list arrays must fit in the remaining usable_ bytes.
    usable_ = pageSize_ - image[20];
    // Example: a 512-byte page with 33 reserved bytes leaves 479 usable bytes and is rejected.
    if (usable_ < 480) {
        fail(1, QStringLiteral("the header reserves too much of each page"));
        return;
    }
    pageCount_ = quint32(size / pageSize_);
    // Each table has pageCount_ + 1 slots so that 1-based page numbers index it directly. Slot 0
    // is never used, and 0 in parent_ or next_ means "none".
    kind_.assign(pageCount_ + 1, Unseen);
    parent_.assign(pageCount_ + 1, 0);
    next_.assign(pageCount_ + 1, 0);
}

void PageCheck::fail(quint32 pgno, const QString& why) {
    // Only the first failure is kept. Later calls leave the page and reason unchanged, and every
    // caller passes a non-empty reason, so failed() becomes true.
    if (why_.isEmpty()) {
        damaged_ = pgno;
        why_ = why;
    }
}

void PageCheck::addChild(quint32 parent, quint32 child) {
    // Page 1 can never be a child, and 0 is no page.
    if (child < 2 || child > pageCount_)
        return fail(parent, QStringLiteral("a child page number is out of range"));
    // parent_ keeps the first parent, so a page named twice fails even when both parents are the
    // same page. Because addChild returns void, parseBtree carries on after such a failure, but
    // the failure still stands.
    if (parent_[child] != 0)
        return fail(parent, QStringLiteral("page %1 is named by two parents").arg(child));
    parent_[child] = parent;
}

void PageCheck::addOverflow(quint32 owner, qint64 payload, qint64 local) {
    // This is the ceiling of (payload - local) / (usable_ - 4), since each overflow page holds
    // usable_ - 4 payload bytes after its 4-byte link. Example with usable_ 4096: 8184 spilled
    // bytes give (8184 + 4091) / 4092 = 2 pages. The head is left at 0 here, and the caller sets
    // it through chains_.back().
    const quint64 pages = quint64(payload - local + usable_ - 5) / quint64(usable_ - 4);
    chains_.push_back(Chain{0, quint32(pages), owner});
}

bool PageCheck::parseBtree(quint32 pgno, const unsigned char* p) {
    // On page 1 the first 100 bytes hold the database header, so the b-tree header starts after
    // them.
    const qint64 hdr = pgno == 1 ? 100 : 0;
    const unsigned char type = p[hdr];
    // The types are 2 and 5 for index and table interior pages, and 10 and 13 for the leaves,
    // matching the switch in page().
    const bool interior = type == 2 || type == 5;
    const bool table = type == 5 || type == 13;
    // Interior headers are 4 bytes longer because they end with the right-most child at offset 8.
    const qint64 headerSize = interior ? 12 : 8;
    const qint64 cells = be16(p + hdr + 3);
    const qint64 content = be16(p + hdr + 5) == 0 ? 65536 : be16(p + hdr + 5);
    const qint64 pointers = hdr + headerSize;
    const qint64 pointersEnd = pointers + 2 * cells;
    // The pointer array must fit in the usable area. When there are cells, the content area must
    // start after the array and inside the page. An empty page is not checked against its content
    // offset.
    if (pointersEnd > usable_ || (cells > 0 && (content < pointersEnd || content > usable_))) {
        fail(pgno, QStringLiteral("the page header is damaged"));
        return false;
    }
    const unsigned char* end = p + usable_;
    // Payload kept on the page before spilling to overflow pages.
    const qint64 maxLocal = table ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
    const qint64 minLocal = (usable_ - 12) * 32 / 255 - 23;
    for (qint64 i = 0; i < cells; ++i) {
        const qint64 at = be16(p + pointers + 2 * i);
        // A cell may not start inside the header or the pointer array, or in the reserved bytes.
        if (at < pointersEnd || at >= usable_) {
            fail(pgno, QStringLiteral("a cell pointer is out of the page"));
            return false;
        }
        const unsigned char* c = p + at;
        if (interior) {
            if (c + 4 > end) {
                fail(pgno, QStringLiteral("a cell runs past the page"));
                return false;
            }
            // Each interior cell begins with its left child's page number.
            addChild(pgno, be32(c));
            c += 4;
        }
        quint64 payload = 0;
        // Table interior cells carry no payload, only a child and a rowid. All other cells begin
        // with the payload size.
        if (!table || !interior) {
            const int n = varint(c, end, payload);
            if (n == 0) {
                fail(pgno, QStringLiteral("a cell runs past the page"));
                return false;
            }
            c += n;
        }
        if (table) {
            quint64 rowid = 0;
            const int n = varint(c, end, rowid);
            if (n == 0) {
                fail(pgno, QStringLiteral("a cell runs past the page"));
                return false;
            }
            c += n;
            // A table interior cell ends after its rowid and has nothing local or on overflow
            // pages to check.
            if (interior)
                continue;
        }
        // Sizes are capped before the casts to qint64 and the modulo below.
        if (payload > quint64(0x7fffffff)) {
            fail(pgno, QStringLiteral("a cell's size is impossible"));
            return false;
        }
        qint64 local = qint64(payload);
        if (local > maxLocal) {
            // Worked example with usable_ 4096 on a table leaf and a payload of 10000: k = 489 +
            // 9511 % 4092 = 1816. That is at most 4061, so 1816 bytes stay on the page and 8184
            // spill.
            const qint64 k = minLocal + (qint64(payload) - minLocal) % (usable_ - 4);
            local = k <= maxLocal ? k : minLocal;
        }
        const bool spills = qint64(payload) > local;
        // The local bytes, and for a spilling cell the 4-byte page number of the first overflow
        // page after them, must end inside the usable area.
        if (c + local + (spills ? 4 : 0) > end) {
            fail(pgno, QStringLiteral("a cell runs past the page"));
            return false;
        }
        if (spills) {
            addOverflow(pgno, qint64(payload), local);
            chains_.back().head = be32(c + local);
        }
    }
    if (interior)
        addChild(pgno, be32(p + hdr + 8));
    return true;
}

void PageCheck::page(quint32 pgno) {
    // Out-of-range page numbers are ignored here. A page never passed in stays Unseen and fails in
    // finish().
    if (failed() || pgno < 1 || pgno > pageCount_)
        return;
    const unsigned char* p = image_ + qint64(pgno - 1) * pageSize_;
    const unsigned char type = p[pgno == 1 ? 100 : 0];
    // Page 1 is the root of the schema table, so it must be a table b-tree page.
    if (pgno == 1 && type != 13 && type != 5) {
        fail(1, QStringLiteral("the schema page is damaged"));
        return;
    }
    switch (type) {
    case 2:
        kind_[pgno] = IndexInterior;
        break;
    case 5:
        kind_[pgno] = TableInterior;
        break;
    case 10:
        kind_[pgno] = IndexLeaf;
        break;
    case 13:
        kind_[pgno] = TableLeaf;
        break;
    default:
        // An overflow page, a free-list page, or damage: decided once all pages are known.
        kind_[pgno] = Other;
        // For an overflow page these bytes name the next page in its chain. For a free-list trunk,
        // finish() reads the trunk itself from the image.
        next_[pgno] = be32(p);
        return;
    }
    // The result is not needed here, because a failure is already recorded through fail().
    parseBtree(pgno, p);
}

bool PageCheck::finish() {
    if (failed())
        return false;
    // accounted marks pages claimed by something other than a b-tree. Each page may be claimed
    // once, by the lock page, a pointer-map page, the free list or one overflow chain.
    std::vector<unsigned char> accounted(pageCount_ + 1, 0);
    // The page holding the byte at 1 GiB is never used; neither are pointer-map pages.
    const quint32 lockPage = quint32(0x40000000 / pageSize_) + 1;
    if (lockPage <= pageCount_)
        accounted[lockPage] = 1;
    // A non-zero value at header offset 52 means pointer-map pages are present.
    if (be32(image_ + 52) != 0) {
        // Each pointer-map entry takes 5 bytes, so one map page covers usable_ / 5 pages, and the
        // next map page follows them. With usable_ 4096 the step is 820, so the map pages are 2,
        // 822, 1642, and so on. A map page that would land on the lock page moves one page later.
        const quint32 step = quint32(usable_ / 5) + 1;
        for (quint32 pg = 2; pg <= pageCount_; pg += step) {
            if (pg == lockPage)
                ++pg;
            if (pg <= pageCount_)
                accounted[pg] = 1;
        }
    }
    // The free list: trunk pages name up to (usable/4 - 2) leaves and the next trunk.
    quint32 trunk = be32(image_ + 32);
    const quint32 freeCount = be32(image_ + 36);
    quint32 freeSeen = 0;
    while (trunk != 0) {
        // The range check comes before accounted and kind_ are indexed. Page 1 is never Other, so
        // it cannot be a trunk.
        if (trunk > pageCount_ || accounted[trunk] || kind_[trunk] != Other)
            return fail(trunk, QStringLiteral("the free list is damaged")), false;
        accounted[trunk] = 1;
        ++freeSeen;
        const unsigned char* t = image_ + qint64(trunk - 1) * pageSize_;
        const quint32 leaves = be32(t + 4);
        // A trunk uses its first 8 bytes for the next trunk and the leaf count, which leaves room
        // for usable_ / 4 - 2 leaves. That is 1022 when usable_ is 4096.
        if (leaves > quint32(usable_ / 4 - 2))
            return fail(trunk, QStringLiteral("the free list is damaged")), false;
        for (quint32 i = 0; i < leaves; ++i) {
            const quint32 leaf = be32(t + 8 + 4 * i);
            // Leaves may be of any kind that page() saw. A leaf that parsed as a b-tree page fails
            // later, in the pass over every page.
            if (leaf < 2 || leaf > pageCount_ || accounted[leaf] || kind_[leaf] == Unseen)
                return fail(trunk, QStringLiteral("the free list is damaged")), false;
            accounted[leaf] = 1;
            ++freeSeen;
        }
        // This bounds the walk by the page count, apart from the repeat check made through
        // accounted.
        if (freeSeen > pageCount_)
            return fail(trunk, QStringLiteral("the free list loops")), false;
        trunk = be32(t);
    }
    if (freeSeen != freeCount)
        return fail(1, QStringLiteral("the free list's length differs from the header")), false;
    // Overflow chains: as long as their cells need, over pages nothing else uses.
    for (const Chain& chain : chains_) {
        quint32 pg = chain.head;
        for (quint32 i = 0; i < chain.pages; ++i) {
            if (pg < 2 || pg > pageCount_ || kind_[pg] != Other || accounted[pg])
                return fail(chain.owner, QStringLiteral("an overflow chain is damaged")), false;
            accounted[pg] = 1;
            const quint32 next = next_[pg];
            // Only the last page of a chain may link to 0. With pages = 2, the first page must
            // link onward and the second must end the chain.
            if ((i + 1 == chain.pages) != (next == 0))
                return fail(pg, QStringLiteral("an overflow chain has the wrong length")), false;
            pg = next;
        }
    }
    // By now every page must have been seen. Other pages must be claimed, b-tree pages must not
    // be, and each child page must be in a tree of the same kind as its parent.
    for (quint32 pg = 1; pg <= pageCount_; ++pg) {
        const unsigned char k = kind_[pg];
        if (k == Unseen)
            return fail(pg, QStringLiteral("the page was not checked")), false;
        if (k == Other) {
            if (!accounted[pg])
                return fail(pg, QStringLiteral("the page belongs to nothing")), false;
            continue;
        }
        if (accounted[pg])
            return fail(pg, QStringLiteral("a b-tree page is also listed as free")), false;
        const quint32 parent = parent_[pg];
        // A b-tree page that no interior page names is taken as a root, and roots() reports it.
        if (parent == 0)
            continue; // a root
        const unsigned char pk = kind_[parent];
        const bool fits = (pk == TableInterior && (k == TableInterior || k == TableLeaf)) ||
                          (pk == IndexInterior && (k == IndexInterior || k == IndexLeaf));
        if (!fits)
            return fail(parent, QStringLiteral("a child page is of the wrong kind")), false;
    }
    // The pass above checks parents only for b-tree pages. This pass catches an interior page that
    // names an Other page as its child.
    for (quint32 pg = 1; pg <= pageCount_; ++pg) {
        // Children named by interior pages must be b-tree pages.
        if (parent_[pg] != 0 && kind_[pg] == Other)
            return fail(parent_[pg], QStringLiteral("a child page is not a b-tree page")), false;
    }
    return true;
}

QList<quint32> PageCheck::roots() const {
    // Only pages parsed as b-tree pages with no parent are counted, in ascending page order. Page
    // 1 is among them whenever it parsed.
    QList<quint32> out;
    for (quint32 pg = 1; pg <= pageCount_; ++pg) {
        if (kind_[pg] != Unseen && kind_[pg] != Other && parent_[pg] == 0)
            out << pg;
    }
    return out;
}

} // namespace dbs
