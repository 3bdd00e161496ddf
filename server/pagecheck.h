#pragma once
// Checks the structure of every page of a database image while it is copied: each b-tree page
// parses (header, cell pointers, cells inside the page), every child and overflow page it names
// exists, is of the right kind and is named once, overflow chains have the length their cells
// need, the free list is sound, and no page is left unaccounted for. A page damaged on disk
// (zeroed, overwritten, cut short) fails here; so does an image whose pages were put together
// wrongly. It reads the image through a mapping of the whole file, in the order given.
#include <QList>
#include <QString>
#include <vector>

namespace dbs {

class PageCheck {
public:
    // image: the whole image (size bytes). Throws nothing; a bad header shows in failed().
    PageCheck(const unsigned char* image, qint64 size);

    qint64 pageSize() const { return pageSize_; }
    quint32 pageCount() const { return pageCount_; }

    // Checks page pgno (1-based); call once for every page, in any order.
    void page(quint32 pgno);
    // The checks across pages, once every page was seen. Returns whether the image is sound.
    bool finish();

    // The b-tree roots found (pages no other page names as a child): page 1 and one per table
    // and index. The caller compares them with what the schema lists.
    QList<quint32> roots() const;

    bool failed() const { return !why_.isEmpty(); }
    quint32 damagedPage() const { return damaged_; }
    const QString& why() const { return why_; }

private:
    enum Kind : unsigned char { Unseen, Other, IndexInterior, TableInterior, IndexLeaf, TableLeaf };
    void fail(quint32 pgno, const QString& why);
    bool parseBtree(quint32 pgno, const unsigned char* p);
    void addChild(quint32 parent, quint32 child);
    void addOverflow(quint32 pgno, qint64 payload, qint64 local);

    const unsigned char* image_;
    qint64 size_;
    qint64 pageSize_ = 0;
    qint64 usable_ = 0;
    quint32 pageCount_ = 0;
    std::vector<unsigned char> kind_;
    std::vector<quint32> parent_; // the page naming this one as a child or overflow (0: none)
    std::vector<quint32> next_;   // Other pages: the first four bytes (next overflow page)
    struct Chain {
        quint32 head;
        quint32 pages;
        quint32 owner;
    };
    std::vector<Chain> chains_;
    quint32 damaged_ = 0;
    QString why_;
};

} // namespace dbs
