/*
 * Runs a checksum shell over a child's pipes: callers write to its input, while one reader thread
 * hands its output to the shell until that ends.
 */
#include "SSH/ShellProcessInput.hpp"

#include <array>
#include <system_error>

namespace pemo {

ShellProcessInput::ShellProcessInput(std::unique_ptr<ChildProcess> process, ChecksumShell& shell)
    : m_process(std::move(process)), m_reader([this, &shell] { read(shell); })
{
}

ShellProcessInput::~ShellProcessInput()
{
    // Terminating the child ends its output and so the reader's loop; joining first could wait
    // forever.
    close();
    m_reader.join();
}

bool ShellProcessInput::write(const QByteArray& bytes)
{
    return m_process->input().write(bytes);
}

void ShellProcessInput::close()
{
    m_process->input().close();
    m_process->terminate();
}

void ShellProcessInput::read(ChecksumShell& shell)
{
    std::array<char, 4096> buffer;
    for (;;) {
        qsizetype count = 0;
        try {
            count = m_process->output().read(buffer.data(), qsizetype(buffer.size()));
        } catch (const std::system_error&) {
            // Treated as the end of output, since an exception leaving the thread would terminate
            // the program.
            count = 0;
        }
        if (count == 0)
            break;
        shell.receive(QByteArrayView(buffer.data(), count));
    }
    shell.end();
}

} // namespace pemo
