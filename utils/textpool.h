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
#include "utils/textsearch.h"

#include <QStringView>

#include <algorithm>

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
    // Whether each text numbered from `begin` to `end` for which wanted(id)
    // holds the needle (a plain one: see textsearch::Needle::plain()):
    // answer(id, holds). The texts' memory is read straight through, the
    // needle's first and last characters looked for across texts, so that
    // texts without them cost no more than their bytes.
    template <typename Wanted, typename Answer>
    void search(const textsearch::Needle &needle, size_t begin, size_t end, const Wanted &wanted,
                const Answer &answer) const;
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

template <typename Wanted, typename Answer>
void TextPool::search(const textsearch::Needle &needle, size_t begin, size_t end, const Wanted &wanted,
                      const Answer &answer) const
{
    const auto length = [](const char16_t *record) { return size_t(quint32(record[0]) | quint32(record[1]) << 16); };
    size_t id = begin;
    while (id < end) {
        // The texts from `id` on in its block lie one after another (the
        // places grow with the numbers): a run to search through.
        const quint32 block = m_places[id] >> TextShelf::kBlockBits;
        const size_t runEnd = size_t(std::partition_point(m_places.begin() + qint64(id), m_places.begin() + qint64(end),
                                                          [block](quint32 place) { return place >> TextShelf::kBlockBits == block; })
                                     - m_places.begin());
        const char16_t *last = m_shelf.address(m_places[runEnd - 1]);
        const char16_t *stop = last + 2 + length(last);
        const char16_t *record = m_shelf.address(m_places[id]);
        const char16_t *from = record + 2;
        while (id < runEnd) {
            const char16_t *hit = needle.nextCandidate(from, stop);
            // The texts that end before the hit do not hold it.
            const char16_t *units = record + 2;
            const char16_t *textEnd = units + length(record);
            while (textEnd <= hit) {
                if (wanted(id)) answer(id, false);
                if (++id == runEnd) break;
                record = textEnd;
                units = record + 2;
                textEnd = units + length(record);
            }
            if (id == runEnd) break;
            if (hit < units) { // in the text's length
                from = units;
                continue;
            }
            if (!wanted(id) || needle.standsAt(hit, textEnd)) {
                if (wanted(id)) answer(id, true);
                ++id;
                record = textEnd;
                from = record + 2;
            } else {
                from = hit + 1;
            }
        }
    }
}
