#pragma once

// Writes a file back to disk while another writer is still appending to it, a stretch behind
// the end it has reached, so that the flush after its last byte finds little left: a large
// download then takes the slower of the network's time and the disk's, not their sum.
// The writer only reports how far it has come; the disk is waited for on a thread of this
// object's own, never by the writer.

#include <QString>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace pemo {

class WriteBehind {
public:
    // How much is written back at once.
    static constexpr qint64 stretch = qint64(8) << 20;

    // `from`: where the writing begins (what a resumed file held already).
    WriteBehind(QString path, qint64 from);
    ~WriteBehind();

    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The writer has written everything before `position`. Never waits for the disk.
    void reached(qint64 position);

private:
    void run(std::stop_token stop);

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    qint64 m_reached;
    std::jthread m_thread; // last: it uses the members above
};

} // namespace pemo
