"""Drives the real program through its accessibility tree, as a person with a mouse and a
keyboard would: controls are found by role and accessible name, pressed, typed into, and
table cells are read. Every wait polls the tree with a generous limit; none sleeps a fixed
time to let the program catch up."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

# Generous, for a loaded machine: a wait ends as soon as its state is there.
PATIENCE = float(os.environ.get("E2E_PATIENCE", "90"))


class Skip(Exception):
    """A server the scenario needs was not started (no root outside CI)."""


class Failure(AssertionError):
    pass


def wait_for(description, probe, timeout=PATIENCE, interval=0.1):
    """The first truthy result of probe(), polled until timeout. An error of the probe counts as
    "not yet" (a file the program is replacing, a control that went away while it was read) and
    is named when the time is up; a Failure or Skip it raises ends the wait at once."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except (Failure, Skip):
            raise
        except Exception as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {type(last_error).__name__}: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {description}{detail}")
        time.sleep(interval)


def environment_file(path):
    values = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                values[key] = value
    return values


def server(name):
    """The env of the fixture server <name> of this build tree; Skip when it was skipped."""
    folder = os.path.join(os.environ["E2E_SERVERS"], name)
    skipped = os.path.join(folder, "skipped")
    if os.path.exists(skipped):
        with open(skipped, encoding="utf-8") as file:
            raise Skip(f"{name} test server not started: {file.read().strip()}")
    env = os.path.join(folder, "env")
    if not os.path.exists(env):
        raise Failure(f"{name} test server is not running ({env} is missing)")
    return environment_file(env)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def contents(path):
    with open(path, "rb") as file:
        return file.read()


def database(*arguments, stdin=None):
    """The database tool's answer (JSON) about PEMO_DB."""
    result = subprocess.run([os.environ["E2E_DBTOOL"], os.environ["PEMO_DB"], *arguments], input=stdin,
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise Failure(f"database tool {arguments[0]} failed: {result.stderr.strip()}")
    return json.loads(result.stdout) if result.stdout.strip() else None


def key(*combos):
    """Keys as xdotool names them ("ctrl+d"), to the window that has the focus."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", *combos], check=True, timeout=30)


def type_text(text):
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "20", text], check=True, timeout=60)


def screenshot(name):
    folder = os.environ["E2E_SHOTS"]
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{name}.png")
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60)
    return path


def states(accessible):
    return accessible.getState()


def showing(accessible):
    state = accessible.getState()
    return state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_VISIBLE)


def describe(accessible, depth=0, limit=6, out=None):
    """The subtree as indented "role 'name'" lines, for failure messages."""
    out = [] if out is None else out
    try:
        out.append("  " * depth + f"{accessible.getRoleName()} '{accessible.name}'"
                   + ("" if showing(accessible) else " (hidden)"))
        if depth < limit:
            for child in accessible:
                if child is not None:
                    describe(child, depth + 1, limit, out)
    except gi.repository.GLib.GError:
        out.append("  " * depth + "(gone)")
    return out


def descendants(root, predicate, hidden=False, skip_tables=True):
    """Every showing descendant for which predicate holds, depth first. Table cells are
    read through the table itself, not walked one by one."""
    found = []
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except gi.repository.GLib.GError:
            continue
        for child in reversed(children):
            if child is None:
                continue
            try:
                if not hidden and not showing(child):
                    continue
                if predicate(child):
                    found.append(child)
                role = child.getRole()
            except gi.repository.GLib.GError:
                continue
            if skip_tables and role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST):
                continue
            stack.append(child)
    return found


def matches(role, name):
    def predicate(accessible):
        if role is not None and accessible.getRole() != role:
            return False
        if name is None:
            return True
        current = accessible.name or ""
        return name(current) if callable(name) else current == name
    return predicate


class Table:
    """A table or list: its rows of cell texts, and a row's cell to click."""

    def __init__(self, accessible):
        self.accessible = accessible

    def rows(self):
        try:
            table = self.accessible.queryTable()
        except NotImplementedError:
            return [[child.name] for child in self.accessible if child is not None
                    and child.getRole() == pyatspi.ROLE_LIST_ITEM]
        return [[(table.getAccessibleAt(row, column).name or "") for column in range(table.nColumns)]
                for row in range(table.nRows)]

    def column(self, index=0):
        return [row[index] for row in self.rows() if len(row) > index]

    def cell(self, row, column=0):
        try:
            return self.accessible.queryTable().getAccessibleAt(row, column)
        except NotImplementedError:
            items = [child for child in self.accessible if child is not None
                     and child.getRole() == pyatspi.ROLE_LIST_ITEM]
            return items[row]

    def row_of(self, text, column=0):
        for index, row in enumerate(self.rows()):
            if len(row) > column and row[column] == text:
                return index
        return None


def click(accessible, button=1, count=1):
    """A click at the centre of the control, as the pointer would."""
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        raise Failure(f"'{accessible.name}' has no area to click")
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    # No --sync: it waits for a movement, which never comes when the pointer is there already.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(count), str(button)],
                   check=True, timeout=30)


def press(accessible, timeout=PATIENCE):
    """The control's default action (a button's press), once it is enabled: a control that
    stays disabled fails the scenario."""
    try:
        wait_for(f"'{accessible.name}' to be enabled",
                 lambda: accessible.getState().contains(pyatspi.STATE_ENABLED), timeout)
    except Failure:
        raise Failure(f"'{accessible.name}' ({accessible.getRoleName()}) is disabled") from None
    action = accessible.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("press", "Press", "click", "activate", "toggle", "Toggle"):
            action.doAction(index)
            return
    if action.nActions:
        action.doAction(0)
        return
    raise Failure(f"'{accessible.name}' has no action to press")


def screen_reader_press(accessible):
    """The control's press as a screen reader gives it, at once, without waiting for the
    control to be enabled: a modal window in front of the control does not hold it up. Whether
    the control offered a press (a disabled one offers none)."""
    action = accessible.queryAction()
    for index in range(action.nActions):
        if action.getName(index) in ("press", "Press"):
            action.doAction(index)
            return True
    return False


class Program:
    """One run of the real program in this session."""

    def __init__(self, *arguments, env=None):
        self.process = subprocess.Popen([os.environ["E2E_PROGRAM"], *arguments], env=env,
                                        stdout=sys.stdout, stderr=sys.stderr)
        self._root = None

    @property
    def pid(self):
        return self.process.pid

    def root(self):
        """The program's application node on the accessibility bus."""
        if self._root is not None:
            return self._root

        def probe():
            if self.process.poll() is not None:
                raise Failure(f"the program ended with {self.process.returncode} before it showed")
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                if app is not None and app.get_process_id() == self.pid:
                    return app
            return None
        self._root = wait_for("the program on the accessibility bus", probe)
        # Names and states change as the program works: read them fresh every time.
        self._root.set_cache_mask(Atspi.Cache.NONE)
        return self._root

    def windows(self):
        root = self.root()
        return [root.getChildAtIndex(i) for i in range(root.childCount)]

    def find_all(self, role=None, name=None, within=None, hidden=False):
        if self.process.poll() is not None:
            raise Failure(f"the program ended with {self.process.returncode}")
        return descendants(within or self.root(), matches(role, name), hidden=hidden)

    def find(self, role=None, name=None, within=None, timeout=PATIENCE, description=None):
        """The one showing control of that role and name, waited for."""
        what = description or f"{'control' if role is None else Atspi.role_get_name(role)} '{name}'"

        def probe():
            found = self.find_all(role, name, within)
            return found[0] if found else None
        try:
            return wait_for(what, probe, timeout)
        except Failure as failure:
            tree = "\n".join(line for window in self.windows() for line in describe(window))
            raise Failure(f"{failure}\nwhat shows:\n{tree}") from None

    def gone(self, role, name, within=None, timeout=PATIENCE):
        wait_for(f"'{name}' to go", lambda: not self.find_all(role, name, within), timeout)

    def window(self, title, timeout=PATIENCE):
        """A top-level window (frame or dialog) whose title satisfies title."""
        def probe():
            for window in self.windows():
                if window is not None and matches(None, title)(window) and showing(window):
                    return window
            return None
        return wait_for(f"window '{title}'", probe, timeout)

    def button(self, name, within=None, timeout=PATIENCE):
        return self.find(pyatspi.ROLE_PUSH_BUTTON, name, within, timeout)

    def table(self, name, within=None, timeout=PATIENCE):
        def probe():
            found = self.find_all(None, name, within)
            tables = [node for node in found if node.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
                                                                    pyatspi.ROLE_LIST)]
            return tables[0] if tables else None
        return Table(wait_for(f"table '{name}'", probe, timeout))

    def focus(self, window):
        """Keyboard focus into the window, by a click on its menu bar beyond the last menu."""
        bar = self.find(pyatspi.ROLE_MENU_BAR, None, window)
        extents = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width - 10),
                        str(extents.y + extents.height // 2), "click", "1"], check=True, timeout=30)

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s") from None

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()


class ServerFolder:
    """A folder of this run's own in a test server's account, seen from the disk: files put
    there are what the server holds, and what lands there is what it received. The SSH
    server's account is one for the machine, so each run works in a folder of its own."""

    def __init__(self, account_root, user, prefix="e2e-"):
        import pwd
        import tempfile
        entry = pwd.getpwnam(user)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.root = account_root
        self.path = tempfile.mkdtemp(prefix=prefix, dir=account_root)
        os.chmod(self.path, 0o755)
        os.chown(self.path, self.uid, self.gid)

    def local(self, *parts):
        return os.path.join(self.path, *parts)

    def write(self, relative, data):
        path = self.local(relative)
        folder = os.path.dirname(path)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            walk = folder
            while walk != self.path:
                os.chown(walk, self.uid, self.gid)
                walk = os.path.dirname(walk)
        with open(path, "wb") as file:
            file.write(data)
        os.chown(path, self.uid, self.gid)
        return path

    def remove(self):
        import shutil
        shutil.rmtree(self.path, ignore_errors=True)


def random_bytes(size, seed):
    """Incompressible test data, the same for the same seed."""
    import random
    return random.Random(seed).randbytes(size)


def host_key_fingerprint(public_key):
    """What ssh-keygen -lf prints as the key's fingerprint (SHA256:…)."""
    result = subprocess.run(["ssh-keygen", "-lf", public_key], capture_output=True, text=True, check=True,
                            timeout=30)
    return result.stdout.split()[1]


def keyring_secret(attributes):
    """The secret of the one keyring item with these attributes, through the Secret Service
    of this session; nothing when there is none."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, arguments, reply):
        return bus.call_sync("org.freedesktop.secrets", path, interface, method, arguments,
                             GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 30000, None).unpack()
    service = "/org/freedesktop/secrets"
    _, session = call(service, "org.freedesktop.Secret.Service", "OpenSession",
                      GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
    unlocked, locked = call(service, "org.freedesktop.Secret.Service", "SearchItems",
                            GLib.Variant("(a{ss})", (attributes,)), "(aoao)")
    if locked:
        raise Failure(f"keyring items are locked: {locked}")
    if not unlocked:
        return None
    if len(unlocked) != 1:
        raise Failure(f"{len(unlocked)} keyring items have the attributes {attributes}")
    [secrets] = call(service, "org.freedesktop.Secret.Service", "GetSecrets",
                     GLib.Variant("(aoo)", (unlocked, session)), "(a{o(oayays)})")
    _, _, value, _ = secrets[unlocked[0]]
    return bytes(value).decode()


def keyring_folder():
    return os.path.join(os.environ.get("XDG_DATA_HOME", os.path.join(os.environ["HOME"], ".local/share")), "keyrings")


def files_holding(folder, needle, leave_out=()):
    """The files below folder whose bytes contain needle."""
    found = []
    for directory, folders, names in os.walk(folder):
        folders[:] = [name for name in folders if os.path.join(directory, name) not in leave_out]
        for name in names:
            path = os.path.join(directory, name)
            try:
                with open(path, "rb") as file:
                    if needle in file.read():
                        found.append(path)
            except OSError:
                continue
    return found


class PacedRelay:
    """Forwards connections from a port of its own on 127.0.0.1 to a server, passing at most
    rate bytes a second towards the program, so that a large transfer runs long enough for a
    person to act on it. Counts the bytes it passed that way. Once hold(limit) is called it
    passes nothing more towards the program after limit bytes in all, until release()."""

    def __init__(self, host, port, rate):
        import socket
        import threading
        self.target = (host, int(port))
        self.rate = rate
        self.passed = 0
        self.limit = None
        self.lock = threading.Lock()
        self.flowing = threading.Condition(self.lock)
        self.sockets = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        import socket
        import threading
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(self.target, timeout=30)
                upstream.settimeout(None)
            except OSError:
                client.close()
                continue
            with self.lock:
                self.sockets += [client, upstream]
            threading.Thread(target=self._pump, args=(upstream, client, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(client, upstream, False), daemon=True).start()

    def _pump(self, source, sink, paced):
        import socket
        due, sent = time.monotonic(), 0
        try:
            while True:
                data = source.recv(64 * 1024)
                if not data:
                    break
                sink.sendall(data)
                if paced:
                    sent += len(data)
                    with self.lock:
                        self.passed += len(data)
                        self.flowing.wait_for(lambda: self.limit is None or self.passed < self.limit)
                    # Each chunk is due a rate's share of time after the one before, or after
                    # now when the line was idle: no credit builds up while nothing flows.
                    due = max(due, time.monotonic()) + len(data) / self.rate
                    ahead = due - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def hold(self, limit):
        with self.lock:
            self.limit = limit

    def release(self):
        with self.lock:
            self.limit = None
            self.flowing.notify_all()

    def bytes_passed(self):
        with self.lock:
            return self.passed

    def close(self):
        self.release()
        self.listener.close()
        with self.lock:
            for end in self.sockets:
                end.close()
