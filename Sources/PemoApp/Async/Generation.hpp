#pragma once

// A flow that a newer one supersedes (a listing, a connect, a preview): each start stops the
// previous run and gets a new number; a result whose number is no longer current is dropped.

#include <QtGlobal>

#include <stop_token>
#include <utility>

namespace pemo {

class Generation {
public:
    struct Ticket {
        quint64 number = 0;
        std::stop_token stop;
    };

    // Stops the running flow and starts the next one.
    Ticket begin();
    // Whether no flow began after the ticket's and the ticket's was not stopped.
    bool isCurrent(const Ticket& ticket) const;
    // Stops the running flow without starting another (quitting, closing the window).
    void stop();

    quint64 current() const { return m_number; }

private:
    quint64 m_number = 0;
    std::stop_source m_source;
};

// A flow that many may ask for while it runs (a reload): the first request starts it, those
// made while it runs ask for one more run after it.
class CoalescedRuns {
public:
    // True when the caller is to start the flow; false when it runs and will run once more.
    bool request()
    {
        if (m_running) {
            m_again = true;
            return false;
        }
        m_running = true;
        return true;
    }
    // At the end of a run: true when another is to follow; false ends the flow.
    bool again()
    {
        m_running = std::exchange(m_again, false);
        return m_running;
    }

private:
    bool m_running = false;
    bool m_again = false;
};

} // namespace pemo
