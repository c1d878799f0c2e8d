#!/usr/bin/env python3
"""An FTP server that lists the way Windows servers do: no MLSD or MLST, and LIST lines in
the DOS form ("12-17-26  10:04PM       <DIR>          sub"), dates in UTC.

    serve.py --root FOLDER --user NAME --password-file FILE --uid N --gid N

Started as root: it reads the password, listens on a port of the kernel's choosing on
127.0.0.1 (start reads it back from the socket), and then runs as uid/gid.
"""
import argparse
import os
import stat
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class DosListingFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            try:
                info = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            when = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(info.st_mtime))
            if stat.S_ISDIR(info.st_mode):
                line = "%s       <DIR>          %s\r\n" % (when, name)
            else:
                line = "%s %20d %s\r\n" % (when, info.st_size, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class DosListingHandler(FTPHandler):
    proto_cmds = {name: value for name, value in FTPHandler.proto_cmds.items()
                  if name not in ("MLSD", "MLST")}
    abstracted_fs = DosListingFS
    use_gmt_times = True
    banner = "pemo test server (DOS listings)"


def main():
    parser = argparse.ArgumentParser()
    for option in ("--root", "--user", "--password-file"):
        parser.add_argument(option, required=True)
    parser.add_argument("--uid", type=int, required=True)
    parser.add_argument("--gid", type=int, required=True)
    args = parser.parse_args()

    with open(args.password_file) as file:
        password = file.read().strip()
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")
    DosListingHandler.authorizer = authorizer
    DosListingHandler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), DosListingHandler)
    server.max_cons = 256

    os.setgroups([])
    os.setgid(args.gid)
    os.setuid(args.uid)
    os.umask(0o022)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
