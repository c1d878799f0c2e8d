#pragma once

#include <memory>
#include <thread>

#include "Posix/ChildProcess.hpp"
#include "SSH/ChecksumShell.hpp"

namespace pemo {

// A checksum shell run as a child process (a side ssh): its input and output are the child's
// pipes, and one thread reads the output for as long as the shell runs.
class ShellProcessInput final : public ChecksumShell::Input {
public:
    ShellProcessInput(std::unique_ptr<ChildProcess> process, ChecksumShell& shell);
    ~ShellProcessInput() override;

    bool write(const QByteArray& bytes) override;
    void close() override;

private:
    void read(ChecksumShell& shell);

    const std::unique_ptr<ChildProcess> m_process;
    std::thread m_reader; // last: started once the process is there
};

} // namespace pemo
