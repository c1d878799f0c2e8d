#pragma once

// Memory for many objects made at once and given up together, in one private mapping that
// the kernel may back with huge pages. Filling fresh memory page by page costs a page fault
// per 4 KiB, which on a busy or virtualised machine is most of the time it takes to copy a
// large queue; a huge page costs one fault per 2 MiB. Freeing is a no-op: the mapping goes
// when the resource does, so whatever was allocated from it must go first.

#include <cstddef>
#include <memory_resource>

namespace pemo {

// Allocations from one thread at a time; deallocations from any.
class BulkMemory final : public std::pmr::memory_resource {
public:
    // Below this much, a mapping of its own wastes more than the faults it saves.
    static constexpr std::size_t worthFrom = std::size_t(2) << 20;

    // Room for about bytes; what does not fit, or all of it when no mapping can be made,
    // comes from the ordinary heap.
    explicit BulkMemory(std::size_t bytes);
    ~BulkMemory() override;

    BulkMemory(const BulkMemory&) = delete;
    BulkMemory& operator=(const BulkMemory&) = delete;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

    bool owns(const void* pointer) const;

    std::byte* m_mapping = nullptr;
    std::size_t m_size = 0;
    std::size_t m_used = 0;
};

} // namespace pemo
