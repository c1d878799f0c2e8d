/*
 * A ticket goes stale by its number or its token.
 */
#include "Async/Generation.hpp"

namespace pemo {

Generation::Ticket Generation::begin()
{
    m_source.request_stop();
    m_source = std::stop_source();
    return Ticket{++m_number, m_source.get_token()};
}

bool Generation::isCurrent(const Ticket& ticket) const
{
    return ticket.number == m_number && !ticket.stop.stop_requested();
}

void Generation::stop()
{
    // m_number stays, so isCurrent() turns false through the token alone.
    m_source.request_stop();
}

} // namespace pemo
