#pragma once
// A fixed-size array for large temporary work (a sort's keys, a mark per
// row): its memory comes straight from the system and goes back with the
// array, in 2 MB pages where the system allows. Fresh memory is made (and
// zeroed) by the system page by page as it is first written; on a virtual
// machine that took 9 µs a 4 KB page here, 2.4 ms a megabyte, more than the
// work done on it; a 2 MB page costs about as much as four small ones.
// The elements are not initialised unless a fill value is given.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace bigarray {
// Memory for `bytes`, aligned for any element; nullptr only for 0 bytes.
// Throws std::bad_alloc.
void *allocate(size_t bytes);
void release(void *p, size_t bytes);
} // namespace bigarray

template <typename T>
class BigArray {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "plain elements only: they are neither made nor destroyed");

public:
    BigArray() = default;
    explicit BigArray(size_t size) : m_data(static_cast<T *>(bigarray::allocate(size * sizeof(T)))), m_size(size) {}
    BigArray(size_t size, const T &fill) : BigArray(size)
    {
        for (size_t i = 0; i < size; ++i) m_data[i] = fill;
    }
    BigArray(BigArray &&o) noexcept : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
    BigArray &operator=(BigArray &&o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        return *this;
    }
    BigArray(const BigArray &) = delete;
    BigArray &operator=(const BigArray &) = delete;
    ~BigArray() { bigarray::release(m_data, m_size * sizeof(T)); }

    T *data() { return m_data; }
    const T *data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T &operator[](size_t i) { return m_data[i]; }
    const T &operator[](size_t i) const { return m_data[i]; }
    T *begin() { return m_data; }
    T *end() { return m_data + m_size; }
    const T *begin() const { return m_data; }
    const T *end() const { return m_data + m_size; }

private:
    T *m_data = nullptr;
    size_t m_size = 0;
};
