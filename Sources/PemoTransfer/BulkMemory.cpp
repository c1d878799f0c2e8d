/*
 * Serves requests by advancing one offset through a single mapping, and turns to the ordinary heap
 * when a request does not fit or no mapping exists. Memory from both sources can be mixed, so each
 * returned pointer is sorted by its address: inside the mapping it is left alone, otherwise it
 * goes back to the heap.
 */
#include "BulkMemory.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace pemo {

namespace {

constexpr std::size_t hugePage = BulkMemory::worthFrom;

} // namespace

BulkMemory::BulkMemory(std::size_t bytes)
{
    // Rounded up to whole huge pages: 3 MiB become 4 MiB, while 0 stays 0 and gets no mapping.
    const std::size_t size = (bytes + hugePage - 1) / hugePage * hugePage;
    if (size == 0)
        return;
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    // Only a hint: without huge pages the mapping works as ordinary memory does.
    ::madvise(mapping, size, MADV_HUGEPAGE);
    m_mapping = static_cast<std::byte*>(mapping);
    m_size = size;
}

BulkMemory::~BulkMemory()
{
    if (m_mapping)
        ::munmap(m_mapping, m_size);
}

void* BulkMemory::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (m_mapping) {
        // Alignment may skip bytes: with 10 used and an alignment of 8, the next block starts at
        // 16.
        const std::size_t start = (m_used + alignment - 1) / alignment * alignment;
        // Compared by subtraction, since start + bytes could overflow; the first test keeps the
        // difference from wrapping.
        if (start <= m_size && bytes <= m_size - start) {
            m_used = start + bytes;
            return m_mapping + start;
        }
    }
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void BulkMemory::do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment)
{
    if (!owns(pointer))
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
}

bool BulkMemory::do_is_equal(const std::pmr::memory_resource& other) const noexcept
{
    return this == &other;
}

bool BulkMemory::owns(const void* pointer) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    const auto first = reinterpret_cast<std::uintptr_t>(m_mapping);
    return m_mapping && address >= first && address < first + m_size;
}

} // namespace pemo
