#pragma once

// A flow that a newer one supersedes (a listing, a connect, a preview): each start stops the
// previous run and gets a new number; a result whose number is no longer current is dropped.

#include <QtGlobal>

#include <stop_token>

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

} // namespace pemo
