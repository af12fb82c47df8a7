#include "utils/textpool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// A block of `units`. Its pages are made (and zeroed) by the system when
// first written: in 2 MB pages where the system allows, three or four
// faults a block rather than 2,048; and when `touch`, all of them now.
std::shared_ptr<char16_t[]> makeBlock(size_t units, bool touch)
{
    std::shared_ptr<char16_t[]> owner(new char16_t[units]);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const quintptr huge = quintptr(1) << 21;
    const quintptr from = (quintptr(owner.get()) + huge - 1) & ~(huge - 1);
    const quintptr to = (quintptr(owner.get()) + units * sizeof(char16_t)) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
    if (touch) {
        volatile char16_t *p = owner.get();
        for (size_t i = 0; i < units; i += 2048) p[i] = 0; // every 4 KB
    }
    return owner;
}

} // namespace

void TextPool::newBlock(size_t need)
{
    // Small blocks first (a small table costs little), doubling up to a
    // block's full size; a text longer than that gets an allocation of its
    // own, spanning as many indexes as it needs, the next text a new block.
    m_grown = std::clamp<size_t>(m_grown * 2, 4096, TextShelf::kBlockUnits);
    const size_t capacity = std::max(m_grown, need);
    const size_t spans = (capacity + TextShelf::kBlockUnits - 1) / TextShelf::kBlockUnits;
    if (m_shelf.m_blocks.size() + spans > TextShelf::kMaxBlocks) throw std::bad_alloc();
    std::shared_ptr<char16_t[]> owner;
    if (capacity == TextShelf::kBlockUnits) {
        // A full block: the one made ready on another thread (its pages
        // made there: on this virtual machine 10-13 ms a block, a third of
        // the time of adding a million rows), and the next one started.
        // Not waited for: one not ready yet (its thread kept from a core)
        // is taken next time.
        if (m_next.valid() && m_next.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            owner = m_next.get();
        } else {
            owner = makeBlock(capacity, false);
        }
        if (!m_next.valid()) m_next = std::async(std::launch::async, makeBlock, size_t(TextShelf::kBlockUnits), true);
    } else {
        owner = makeBlock(capacity, false);
    }
    m_block = m_shelf.m_blocks.size();
    for (size_t s = 0; s < spans; ++s) m_shelf.m_blocks.push_back({owner, owner.get() + s * TextShelf::kBlockUnits});
    m_units = owner.get();
    m_used = 0;
    m_capacity = capacity;
}

quint32 TextPool::add(QStringView text)
{
    const size_t size = size_t(text.size());
    const size_t need = 2 + size;
    if (m_used + need > m_capacity) newBlock(need);
    char16_t *p = m_units + m_used;
    p[0] = char16_t(size & 0xFFFF);
    p[1] = char16_t(size >> 16);
    if (size > 0) std::memcpy(p + 2, text.utf16(), size * sizeof(char16_t));
    m_places.push_back(quint32(m_block << TextShelf::kBlockBits) | quint32(m_used));
    m_used += need;
    return quint32(m_places.size() - 1);
}

void TextPool::clear()
{
    m_shelf = TextShelf();
    std::vector<quint32>().swap(m_places);
    m_units = nullptr;
    m_block = 0;
    m_used = 0;
    m_capacity = 0;
    m_grown = 0;
}
