#pragma once
// Many texts kept one after another in large blocks, each by a number,
// rather than each in a string of its own. A text costs its UTF-16 units,
// two units more for its length and four bytes for where it lies, where a
// QString costs its header and a heap block (some forty bytes more); and
// texts added one after another lie one after another in memory, so that a
// pass over all of them, in the order of their numbers, reads memory in
// order.
//
// A text never changes once added. The blocks are shared: a TextShelf taken
// from the pool reads the texts placed so far, on another thread too, while
// the pool takes more texts or after it was cleared. Once the texts fill
// full blocks, the next one is made ready on another thread (and kept
// through a clear()).
#include <QStringView>

#include <future>
#include <memory>
#include <vector>

// The blocks of a pool, for reading texts by their place.
class TextShelf {
public:
    QStringView at(quint32 place) const
    {
        const char16_t *p = address(place);
        return QStringView(p + 2, qsizetype(quint32(p[0]) | quint32(p[1]) << 16));
    }
    const char16_t *address(quint32 place) const { return m_blocks[place >> kBlockBits].units + (place & kOffsetMask); }

private:
    friend class TextPool;
    // A place: the block's index in the high bits, the unit within it in
    // the low ones. A text longer than a block has blocks of its own, one
    // allocation shown as as many indexes as it spans.
    static constexpr int kBlockBits = 22;
    static constexpr quint32 kBlockUnits = 1u << kBlockBits; // 8 MB
    static constexpr quint32 kOffsetMask = kBlockUnits - 1;
    static constexpr size_t kMaxBlocks = size_t(1) << (32 - kBlockBits);

    struct Block {
        std::shared_ptr<char16_t[]> owner;
        const char16_t *units = nullptr;
    };
    std::vector<Block> m_blocks;
};

class TextPool {
public:
    // Adds the text; returns its number (0, 1, 2, ... in the order added).
    // Throws std::bad_alloc past 8 GB of texts.
    quint32 add(QStringView text);
    QStringView at(quint32 id) const { return m_shelf.at(m_places[id]); }
    // Asks the processor to fetch the start of a text that will be read
    // soon (a pass over texts in their order, with others between them).
    void prefetch(quint32 id) const
    {
#if defined(__GNUC__)
        __builtin_prefetch(m_shelf.address(m_places[id]));
#else
        Q_UNUSED(id);
#endif
    }
    // Where the text lies, for reading it from a shelf.
    quint32 place(quint32 id) const { return m_places[id]; }
    size_t size() const { return m_places.size(); }
    // The texts added so far, readable however the pool changes later.
    const TextShelf &shelf() const { return m_shelf; }
    void clear();

private:
    void newBlock(size_t need);

    TextShelf m_shelf;
    std::vector<quint32> m_places; // by number
    // The block being filled: its first index, its units, how many are
    // used and how many it has (a long text's blocks: that text's).
    char16_t *m_units = nullptr;
    size_t m_block = 0;
    size_t m_used = 0;
    size_t m_capacity = 0;
    size_t m_grown = 0; // the size of the last block made, up to a block's full size
    std::future<std::shared_ptr<char16_t[]>> m_next; // the next full block, made ready beside
};
