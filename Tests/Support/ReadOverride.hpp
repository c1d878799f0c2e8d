#pragma once

// Lets a test run as root see what a user sees of a folder it may not read.
//
// Include as "Support/ReadOverride.hpp" from a test folder.

#include <cstring>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pemo::testing {

// Takes away, for the calling thread, what lets root read any folder (a process without
// root needs nothing taken away); gives it back when it goes.
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = m_active = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutReadOverride()
    {
        if (!m_dropped)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

    bool active() const { return m_active; }

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
    bool m_dropped = false;
};

} // namespace pemo::testing
