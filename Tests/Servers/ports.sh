# Shared by the start scripts of the test servers; sourced, not run.
#
# Ports come from the kernel, never from a list of fixed ones that build trees running servers
# side by side compete for. A server that can listen on port 0 does so, and its port is read
# back from its socket (port_listening_of). One that cannot gets a port the kernel has just
# handed out (port_from_kernel); the server's own bind is then the check, and its start tries
# another port when something took that one first.

# How long a server may take to come up: a busy machine starts a daemon many times slower
# than an idle one, so this only catches one that never comes.
server_start_limit=60

# True once a started server's process has ended: gone, or a zombie left to be reaped. A state
# that cannot be read is not an end: the starts then wait for the process, and a wait on one
# that still runs would hold them past every deadline. Builtins only, so that a busy machine
# refusing a fork cannot make a live server look ended. proc_root is for the tests.
process_ended() {
    local pid=$1 line
    kill -0 "$pid" 2>/dev/null || return 0
    { read -r line <"${proc_root:-/proc}/$pid/stat"; } 2>/dev/null || return 1
    line=${line##*) }
    [[ ${line%% *} == Z ]]
}

# A port on 127.0.0.1 that was free a moment ago.
port_from_kernel() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# The port of the first TCP socket on which the process listens; empty while it has none.
port_listening_of() {
    local pid=$1 fd target line
    local -A inodes=()
    for fd in /proc/"$pid"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        [[ $target == socket:\[*\] ]] || continue
        target=${target#socket:[}
        inodes[${target%]}]=1
    done
    [[ ${#inodes[@]} -gt 0 ]] || return 0
    # Fields: slot, local address (hex address:port), remote address, state (0A listening),
    # queues, timer, retransmits, uid, timeout, inode.
    local fields
    while read -r line; do
        read -r -a fields <<<"$line"
        [[ ${fields[3]:-} == 0A && -n ${inodes[${fields[9]:-x}]:-} ]] || continue
        echo $((16#${fields[1]#*:}))
        return 0
    done < <(tail -n +2 /proc/net/tcp)
}
