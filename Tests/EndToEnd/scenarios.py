"""The end-to-end scenarios. Each starts the real program in the session run-scenario made,
drives it as a person would and checks the outcome outside the window: on disk, in the
database, in the keyring and on the server. Usage: scenarios.py <scenario>."""

import json
import os
import subprocess
import sys
import time
import traceback
import urllib.parse

import pyatspi

from pemo_driver import (Failure, PacedRelay, Program, ServerFolder, Skip, click, contents, database, host_key_fingerprint,
                         key, keyring_folder, keyring_secret, files_holding, press, random_bytes, screen_reader_press,
                         screenshot, server, sha256, showing, type_text, wait_for)

SCENARIOS = {}
running = []
cleanups = []
shots = []


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def last_state():
    """The screenshot of the scenario's state now, in place of an earlier one."""
    shots.append(screenshot(sys.argv[1]))
    print(f"last state: {shots[-1]}")


def start(*arguments, env=None):
    program = Program(*arguments, env=env)
    running.append(program)
    return program


def add_bookmark(**fields):
    """A stored bookmark: a new one's values with these fields changed."""
    return database("add-bookmark", stdin=json.dumps(fields))


def home_folder(name):
    path = os.path.join(os.environ["HOME"], name)
    os.makedirs(path, exist_ok=True)
    return path


def sshd_folder():
    env = server("sshd")
    folder = ServerFolder(env["SSHD_HOME"], env["SSHD_USER"])
    cleanups.append(folder.remove)
    return env, folder


def sshd_bookmark(env, name, remote, local, port=None):
    return add_bookmark(name=name, kind="sftp", host=env["SSHD_HOST"], port=int(port or env["SSHD_PORT"]),
                        username=env["SSHD_USER"], authMethod="privateKey", privateKeyPath=env["SSHD_KEY_ED25519"],
                        remoteStartPath=remote, localStartPath=local)


def main_window(app):
    return app.window(lambda title: " — " in title)


def texts(app, within):
    return [label.name for label in app.find_all(pyatspi.ROLE_LABEL, None, within)]


def fill(app, field, text):
    """Types into a field as a person would: focus, select what is there, type."""
    field.queryComponent().grabFocus()
    wait_for(f"the focus in '{field.name}'", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    key("ctrl+a")
    type_text(text)
    wait_for(f"'{field.name}' to read what was typed",
             lambda: field.queryText().getText(0, -1) == text
             or field.getRole() == pyatspi.ROLE_PASSWORD_TEXT)


def choose(app, picker, entry):
    """Opens the picker with a click and clicks the entry in its list."""
    click(picker)
    # The open list is a window of its own; the tree keeps its items below the picker.
    def shown_item():
        for shown_list in [child for child in picker if child is not None and child.getRole() == pyatspi.ROLE_LIST]:
            for node in shown_list:
                if node is not None and node.name == entry \
                        and node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width > 0:
                    return node
        return None
    item = wait_for(f"'{entry}' in the open list", shown_item)
    click(item)
    wait_for(f"the picker to show '{entry}'", lambda: picker.name == entry)


def bottom_tab(app, tab, content):
    """The list on that tab of the bottom panel, which is brought to the front when it is not."""
    window = main_window(app)
    if not app.find_all(pyatspi.ROLE_LIST, content, window):
        click(app.find(pyatspi.ROLE_PAGE_TAB, tab, window))
    return app.table(content, window)


def log_lines(app):
    """The log's lines, read from its tab as a person would."""
    return bottom_tab(app, "Log", "Log").column()


def wait_for_log(app, description, predicate):
    return wait_for(f"the log line {description}",
                    lambda: next((line for line in log_lines(app) if predicate(line)), None))


def trust_unknown_server(app, env, port=None):
    """The unknown-server question shows the fingerprint that ssh-keygen prints for the key
    the server presented; Trust answers it."""
    port = port or env["SSHD_PORT"]
    alert = app.window("Unknown server")
    details = wait_for("the fingerprint in the question",
                       lambda: next((text for text in texts(app, alert) if "Fingerprint: " in text), None))
    fields = dict(line.split(": ", 1) for line in details.splitlines() if ": " in line)
    key_type = fields["Key type"]
    public = {"ssh-ed25519": "SSHD_HOSTKEY_ED25519", "ssh-rsa": "SSHD_HOSTKEY_RSA", "rsa-sha2-512": "SSHD_HOSTKEY_RSA",
              "rsa-sha2-256": "SSHD_HOSTKEY_RSA"}.get(key_type, "SSHD_HOSTKEY_ECDSA")
    expected = host_key_fingerprint(env[public])
    if fields["Fingerprint"] != expected:
        raise Failure(f"the question shows {fields['Fingerprint']} for {key_type}, ssh-keygen -lf says {expected}")
    if fields["Server"] != f"{env['SSHD_HOST']}:{port}":
        raise Failure(f"the question names the server {fields['Server']}")
    press(app.button("Trust and connect", alert))
    return key_type, expected


def select_row(app, table, name):
    """Clicks the row of that name, once the listing shows it."""
    # A list of one, as the first row's number is 0.
    [row] = wait_for(f"'{name}' in {table.accessible.name}",
                     lambda: [index for index in [table.row_of(name)] if index is not None])
    click(table.cell(row, 0))
    return row


def quit_program(app, seconds=30):
    """Ctrl+Q ends the program with 0; the screenshot shows the state before. The limit only
    catches a quit that hangs: how long it takes is printed, not judged, as a loaded machine
    may take seconds."""
    app.focus(main_window(app))
    last_state()
    began = time.monotonic()
    key("ctrl+q")
    status = app.wait_exit(seconds)
    if status != 0:
        raise Failure(f"the program ended with {status}")
    print(f"quit after {time.monotonic() - began:.2f} s")


def connect_link(name):
    return "ftp-pemo://connect?" + urllib.parse.urlencode({"bookmark": name}, quote_via=urllib.parse.quote)


def start_connected(env, name, port=None, program_env=None):
    """The program started with the link of a bookmark of the SSH server, trusted."""
    app = start(connect_link(name), env=program_env)
    trust_unknown_server(app, env, port)
    return app


def mirror_sheet_with_deletions(app, window):
    """The synchronisation sheet opened by its shortcut, set to mirror the server with
    deletions."""
    # A click into the listing puts the keyboard into the window.
    select_row(app, app.table("Files on the server", window), "index.html")
    key("ctrl+shift+s")
    sheet = app.window("Synchronize folders")
    choose(app, app.find(pyatspi.ROLE_COMBO_BOX, lambda name: name.startswith("Local → Server"), sheet),
           "Server → Local (mirror)")
    orphan_box = app.find(pyatspi.ROLE_CHECK_BOX, "Delete orphaned files at destination", sheet)
    if not orphan_box.getState().contains(pyatspi.STATE_CHECKED):
        press(orphan_box)
    wait_for("deletions switched on", lambda: orphan_box.getState().contains(pyatspi.STATE_CHECKED))
    return sheet


def queue_row(app, name):
    """What the queue's row of the file tells screen readers about it (its name is the file's,
    followed by its state and progress)."""
    queue = bottom_tab(app, "Queue", "Transfers")
    for index in range(queue.accessible.childCount):
        item = queue.accessible.getChildAtIndex(index)
        if item is not None and (item.name or "").startswith(name + ", "):
            return item.description or ""
    return None


def stored_transfer(path):
    found = [record for record in database("dump")["transfers"] if record["localPath"] == path]
    return found[0] if len(found) == 1 else None


# ---- Scenarios ------------------------------------------------------------------------------

@scenario
def connect_link_download():
    """A second start hands a link to the running program, which connects to an unknown
    server once trusted and downloads the selected file."""
    env, remote = sshd_folder()
    content = random_bytes(3 * 1024 * 1024 + 17, seed=1)
    remote.write("report.bin", content)
    downloads = home_folder("Downloads")
    sshd_bookmark(env, "Build server", remote.path, downloads)

    app = start()
    main_window(app)
    handing = subprocess.run([os.environ["E2E_PROGRAM"], connect_link("Build server")], timeout=60)
    if handing.returncode != 0:
        raise Failure(f"the second start ended with {handing.returncode}")
    key_type, fingerprint = trust_unknown_server(app, env)

    window = main_window(app)
    files = app.table("Files on the server", window)
    select_row(app, files, "report.bin")
    key("ctrl+d")
    copy = os.path.join(downloads, "report.bin")
    line = wait_for_log(app, "of the download", lambda text: f"Downloaded: {copy} (" in text)
    print(f"log: {line}")
    if sha256(copy) != sha256(remote.local("report.bin")):
        raise Failure("the downloaded copy differs from the server's file")

    known = [host for host in database("dump")["knownHosts"]
             if host["host"] == env["SSHD_HOST"] and host["port"] == int(env["SSHD_PORT"])]
    if len(known) != 1 or known[0]["fingerprint"] != fingerprint or known[0]["keyType"] != key_type:
        raise Failure(f"the known host stored is {known}, expected {key_type} {fingerprint}")
    quit_program(app)


@scenario
def upload_keep_both():
    """An upload onto a file the server has already, answered with "Keep both", puts the new
    file beside the old one under the next free name."""
    env, remote = sshd_folder()
    original = b"the server's version\n" * 1000
    remote.write("notes.txt", original)
    work = home_folder("Work")
    mine = random_bytes(256 * 1024 + 3, seed=2)
    with open(os.path.join(work, "notes.txt"), "wb") as file:
        file.write(mine)
    sshd_bookmark(env, "Notes server", remote.path, work)

    app = start_connected(env, "Notes server")
    window = main_window(app)
    wait_for("the server's notes.txt", lambda: app.table("Files on the server", window).row_of("notes.txt") is not None)
    select_row(app, app.table("Local files", window), "notes.txt")
    key("ctrl+u")

    sheet = app.window("This file already exists on the Server")
    press(app.button("For all: Keep both", sheet))
    # A row's description ends with its choice; the sheet has one row, for notes.txt.
    rows = app.table("This file already exists on the Server", sheet)
    wait_for("Keep both in the row", lambda: len(rows.rows()) == 1 and rows.cell(0).description.endswith("Keep both"))
    wait_for("the summary", lambda: "0 replace · 0 skip · 1 keep both" in texts(app, sheet))
    press(app.button("Transfer", sheet))

    copy = remote.local("notes 2.txt")
    wait_for_log(app, "of the upload", lambda text: "Uploaded: " in text and text.endswith(")")
                 and "/notes 2.txt (" in text)
    files = app.table("Files on the server", window)
    wait_for("notes 2.txt in the listing", lambda: files.row_of("notes 2.txt") is not None)
    with open(copy, "rb") as file:
        if file.read() != mine:
            raise Failure("the server's notes 2.txt is not the uploaded file")
    with open(remote.local("notes.txt"), "rb") as file:
        if file.read() != original:
            raise Failure("the server's notes.txt changed")
    if sorted(os.listdir(remote.path)) != ["notes 2.txt", "notes.txt"]:
        raise Failure(f"the server folder holds {sorted(os.listdir(remote.path))}")
    quit_program(app)


@scenario
def ftp_bookmark_folder():
    """The bookmark editor makes an FTP bookmark with a password, which goes to the keyring and
    nowhere else; connected, a folder comes down whole."""
    env = server("vsftpd")
    remote = ServerFolder(env["FTP_ROOT"], env["FTP_USER"])
    cleanups.append(remote.remove)
    tree = {"Reports/summary.txt": b"quarterly figures\n" * 200,
            "Reports/2026/january.bin": random_bytes(700 * 1024, seed=3),
            "Reports/2026/february.bin": random_bytes(64 * 1024 + 1, seed=4),
            "Reports/empty.txt": b""}
    for path, data in tree.items():
        remote.write(path, data)
    with open(env["FTP_PASSWORD_FILE"], encoding="utf-8") as file:
        password = file.read().strip()
    local = home_folder("Office")

    app = start()
    window = main_window(app)
    app.focus(window)
    key("ctrl+b")
    editor = app.window("New Bookmark")
    fill(app, app.find(pyatspi.ROLE_TEXT, "Name", editor), "Office FTP")
    choose(app, app.find(pyatspi.ROLE_COMBO_BOX, "SFTP (SSH)", editor), "FTP")
    app.find(pyatspi.ROLE_LABEL, lambda text: text.startswith("FTP sends password and files unencrypted."), editor)
    fill(app, app.find(pyatspi.ROLE_TEXT, "Host", editor), env["FTP_HOST"])
    fill(app, app.find(pyatspi.ROLE_TEXT, "Port", editor), env["FTP_PORT"])
    fill(app, app.find(pyatspi.ROLE_TEXT, "User", editor), env["FTP_USER"])
    fill(app, app.find(pyatspi.ROLE_PASSWORD_TEXT, "Password", editor), password)
    fill(app, app.find(pyatspi.ROLE_TEXT, "Start folder on server", editor), "/" + os.path.basename(remote.path))
    fill(app, app.find(pyatspi.ROLE_TEXT, "Local start folder", editor), local)
    press(app.button("Save and connect", editor))

    files = app.table("Files on the server", window)
    select_row(app, files, "Reports")
    key("ctrl+d")
    for path in tree:
        wait_for_log(app, f"of {path}", lambda text: f"Downloaded: {os.path.join(local, path)} (" in text)
    copies = {os.path.relpath(os.path.join(folder, name), local): os.path.join(folder, name)
              for folder, _, names in os.walk(local) for name in names}
    if sorted(copies) != sorted(tree):
        raise Failure(f"the local folder holds {sorted(copies)}")
    for path, data in tree.items():
        with open(copies[path], "rb") as file:
            if file.read() != data:
                raise Failure(f"{copies[path]} differs from the server's file")

    [bookmark] = [entry for entry in database("dump")["bookmarks"] if entry["name"] == "Office FTP"]
    expected = {"kind": "ftp", "host": env["FTP_HOST"], "port": int(env["FTP_PORT"]), "username": env["FTP_USER"],
                "authMethod": "password", "remoteStartPath": "/" + os.path.basename(remote.path),
                "localStartPath": local}
    if {field: bookmark[field] for field in expected} != expected:
        raise Failure(f"the stored bookmark is {bookmark}")
    stored = keyring_secret({"service": "ftp-pemo", "account": bookmark["id"].upper()})
    if stored != password:
        raise Failure("the keyring does not hold the bookmark's password")
    found = files_holding(os.environ["HOME"], password.encode(), leave_out=[keyring_folder()])
    if found:
        raise Failure(f"the password is stored outside the keyring too: {found}")
    quit_program(app)


@scenario
def pause_quit_resume():
    """A large download paused from the queue survives quitting: after a new start it is back
    paused with its bytes, and resumed it ends identical, fetching only what was missing."""
    env, remote = sshd_folder()
    size = 200 * 1024 * 1024
    with open(remote.local("big.bin"), "wb") as file:
        for block in range(size // (1 << 20)):
            file.write(random_bytes(1 << 20, seed=100 + block))
    os.chown(remote.local("big.bin"), remote.uid, remote.gid)
    relay = PacedRelay(env["SSHD_HOST"], env["SSHD_PORT"], rate=24 * 1024 * 1024)
    cleanups.append(relay.close)
    downloads = home_folder("Downloads")
    sshd_bookmark(env, "Archive", remote.path, downloads, port=relay.port)
    copy = os.path.join(downloads, "big.bin")

    app = start_connected(env, "Archive", port=relay.port)
    window = main_window(app)
    select_row(app, app.table("Files on the server", window), "big.bin")
    # Held a third of the way, whatever the machine's speed, the download is surely under way.
    relay.hold(size // 3)
    key("ctrl+d")
    wait_for("the download under way",
             lambda: (row := queue_row(app, "big.bin") or "") and " / " in row and "Paused" not in row)
    wait_for("the download to reach the hold", lambda: relay.bytes_passed() >= size // 3)
    press(app.button("Pause all", window))
    app.button("Resume all", window)
    relay.release()

    def paused_with_bytes():
        record = stored_transfer(copy)
        return record if record and record["state"] == "paused" and 0 < record["transferredBytes"] < size else None
    paused = wait_for("the paused job stored with its bytes", paused_with_bytes)
    print(f"paused at {paused['transferredBytes']} of {size} bytes: {queue_row(app, 'big.bin')}")
    if os.path.exists(copy):
        raise Failure("the unfinished download is in place under its final name")
    part = copy + ".pemopart"
    if not os.path.exists(part) or os.path.getsize(part) < paused["transferredBytes"]:
        raise Failure(f"the part file holds {os.path.getsize(part) if os.path.exists(part) else 'nothing'}")
    quit_program(app)

    before = relay.bytes_passed()
    again = start()
    window = main_window(again)
    row = wait_for("the job back in the queue", lambda: queue_row(again, "big.bin"))
    if "Paused" not in row:
        raise Failure(f"after the new start the job reads '{row}'")
    back = stored_transfer(copy)
    if back["state"] != "paused" or back["transferredBytes"] != paused["transferredBytes"]:
        raise Failure(f"after the new start the job is stored as {back}")
    press(again.button("Resume all", window))
    wait_for_log(again, "of the download", lambda text: f"Downloaded: {copy} (" in text)
    if sha256(copy) != sha256(remote.local("big.bin")):
        raise Failure("the resumed download differs from the server's file")
    fetched = relay.bytes_passed() - before
    if fetched > size - paused["transferredBytes"] + 16 * 1024 * 1024:
        raise Failure(f"the resumed download fetched {fetched} bytes, more than the {size - paused['transferredBytes']} missing")
    quit_program(again)


@scenario
def mirror_sync_deletes():
    """A mirror from the server with deletions through the synchronisation sheet: the
    confirmation names the share of the destination it deletes, the server's files arrive
    identical and the local files it deletes are in the Trash."""
    env, remote = sshd_folder()
    server_files = {"index.html": b"<h1>new</h1>\n" * 50, "about.html": random_bytes(40 * 1024, seed=5),
                    "assets/logo.bin": random_bytes(300 * 1024 + 9, seed=6)}
    for path, data in server_files.items():
        remote.write(path, data)
    site = home_folder("Site")
    orphans = {"draft1.txt": b"first draft\n", "draft2.txt": b"second draft\n", "draft3.txt": b"third draft\n"}
    for name, data in {**orphans, "index.html": b"<h1>old</h1>\n"}.items():
        with open(os.path.join(site, name), "wb") as file:
            file.write(data)
    sshd_bookmark(env, "Website", remote.path, site)

    app = start_connected(env, "Website")
    window = main_window(app)
    sheet = mirror_sheet_with_deletions(app, window)
    press(app.button("Compare", sheet))
    # index.html differs by size, so it comes down again.
    wait_for("the preview's counts",
             lambda: "0 to upload · 3 to download · 3 to delete · 0 conflicts" in texts(app, sheet))
    press(app.button("Synchronize", sheet))

    confirmation = app.window("Delete 3 item(s) at the destination?")
    details = wait_for("the share in the confirmation", lambda: next(
        (text for text in texts(app, confirmation) if text.startswith("WARNING: That is ")), None))
    if not details.startswith("WARNING: That is 75% of the destination (3 of 4 items)."):
        raise Failure(f"the confirmation reads '{details}'")
    if not any("Local files go to the Trash." in text for text in texts(app, confirmation)):
        raise Failure("the confirmation does not say where local files go")
    press(app.button("Synchronize and delete", confirmation))

    for path in server_files:
        wait_for_log(app, f"of {path}", lambda text: f"Downloaded: {os.path.join(site, path)} (" in text)
    wait_for("the orphans to go", lambda: not any(os.path.exists(os.path.join(site, name)) for name in orphans))
    copies = {os.path.relpath(os.path.join(folder, name), site): os.path.join(folder, name)
              for folder, _, names in os.walk(site) for name in names}
    if sorted(copies) != sorted(server_files):
        raise Failure(f"the local folder holds {sorted(copies)}")
    for path, data in server_files.items():
        with open(copies[path], "rb") as file:
            if file.read() != data:
                raise Failure(f"{copies[path]} differs from the server's file")
    trash = os.path.join(os.environ["XDG_DATA_HOME"], "Trash")
    for name, data in orphans.items():
        with open(os.path.join(trash, "files", name), "rb") as file:
            if file.read() != data:
                raise Failure(f"the Trash holds another {name}")
        with open(os.path.join(trash, "info", name + ".trashinfo"), encoding="utf-8") as file:
            if f"Path={os.path.join(site, name)}" not in file.read():
                raise Failure(f"the Trash does not know where {name} came from")
    quit_program(app)


@scenario
def edit_saved_twice():
    """A server file opened with "Edit in Editor" goes to the desktop's editor, here one that
    notes what it was given; saved twice, in place and then by replacing the file as many
    editors do, the server holds the second save."""
    env, remote = sshd_folder()
    remote.write("site.conf", b"listen 80\n")
    sshd_bookmark(env, "Config server", remote.path, home_folder("Work"))
    tools = home_folder(".e2e/bin")
    opened = os.path.join(tools, "opened")
    with open(os.path.join(tools, "xdg-open"), "w", encoding="utf-8") as file:
        file.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >>'{opened}'\n")
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    program_env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])

    app = start_connected(env, "Config server", program_env=program_env)
    window = main_window(app)
    select_row(app, app.table("Files on the server", window), "site.conf")
    key("ctrl+shift+o")
    wait_for_log(app, "of the edit", lambda text: f"Opened for editing: {remote.local('site.conf')}." in text)
    url = wait_for("the editor to be started", lambda: os.path.exists(opened) and contents(opened).decode().strip())
    copy = urllib.parse.unquote(urllib.parse.urlparse(url).path)
    if contents(copy) != b"listen 80\n":
        raise Failure(f"the editor was given {copy}, which is not the server's file")

    first, second = b"listen 8080\n", b"listen 8080\nserver_name example.test\n"
    with open(copy, "wb") as file:
        file.write(first)
    wait_for("the first save on the server", lambda: contents(remote.local("site.conf")) == first)
    replacement = copy + ".saving"
    with open(replacement, "wb") as file:
        file.write(second)
    os.replace(replacement, copy)
    wait_for("the second save on the server", lambda: contents(remote.local("site.conf")) == second)
    quit_program(app)


@scenario
def synchronize_after_a_long_session():
    """Synchronize pressed after a day's use of the first window (an upload, a quit while a
    download runs, a new start, a switch to another bookmark and back) still asks its deletion
    question, and the mirror then runs."""
    env, remote = sshd_folder()
    size = 64 * 1024 * 1024
    with open(remote.local("big.bin"), "wb") as file:
        for block in range(size // (1 << 20)):
            file.write(random_bytes(1 << 20, seed=200 + block))
    os.chown(remote.local("big.bin"), remote.uid, remote.gid)
    remote.write("index.html", b"<h1>new</h1>\n" * 50)
    site = home_folder("Site")
    orphans = {"draft1.txt": b"first draft\n", "draft2.txt": b"second draft\n"}
    for name, data in {**orphans, "upload.txt": b"uploaded first\n"}.items():
        with open(os.path.join(site, name), "wb") as file:
            file.write(data)
    relay = PacedRelay(env["SSHD_HOST"], env["SSHD_PORT"], rate=16 * 1024 * 1024)
    cleanups.append(relay.close)
    sshd_bookmark(env, "Website", remote.path, site, port=relay.port)
    _, elsewhere = sshd_folder()
    elsewhere.write("other.txt", b"another folder\n")
    sshd_bookmark(env, "Elsewhere", elsewhere.path, home_folder("Elsewhere"), port=relay.port)

    app = start_connected(env, "Website", port=relay.port)
    window = main_window(app)
    select_row(app, app.table("Local files", window), "upload.txt")
    key("ctrl+u")
    wait_for_log(app, "of the upload", lambda text: "Uploaded: " in text and "/upload.txt (" in text)
    select_row(app, app.table("Files on the server", window), "big.bin")
    relay.hold(size // 3)
    key("ctrl+d")
    wait_for("the download to reach the hold", lambda: relay.bytes_passed() >= size // 3)
    quit_program(app)
    relay.release()

    again = start()
    window = main_window(again)
    wait_for("the job back in the queue", lambda: queue_row(again, "big.bin"))
    for name, listed in (("Website", "index.html"), ("Elsewhere", "other.txt"), ("Website", "index.html")):
        click(again.find(pyatspi.ROLE_PUSH_BUTTON, name, window))
        wait_for(f"{listed} on the server", lambda: again.table("Files on the server", window).row_of(listed) is not None)
    press(again.button("Resume all", window))

    select_row(again, again.table("Files on the server", window), "index.html")
    key("ctrl+shift+s")
    sheet = again.window("Synchronize folders")
    choose(again, again.find(pyatspi.ROLE_COMBO_BOX, lambda name: name.startswith("Local → Server"), sheet),
           "Server → Local (mirror)")
    orphan_box = again.find(pyatspi.ROLE_CHECK_BOX, "Delete orphaned files at destination", sheet)
    if not orphan_box.getState().contains(pyatspi.STATE_CHECKED):
        press(orphan_box)
    wait_for("deletions switched on", lambda: orphan_box.getState().contains(pyatspi.STATE_CHECKED))
    press(again.button("Compare", sheet))
    wait_for("the preview's counts", lambda: next((text for text in texts(again, sheet)
                                                   if " to delete · " in text and not text.startswith("0 to upload · 0 ")), None))
    print(f"preview: {[text for text in texts(again, sheet) if ' to delete · ' in text]}")
    press(again.button("Synchronize", sheet))
    confirmation = again.window(lambda title: title.startswith("Delete ") and "at the destination?" in title)
    press(again.button("Synchronize and delete", confirmation))
    wait_for("the orphans to go", lambda: not any(os.path.exists(os.path.join(site, name)) for name in orphans))
    wait_for_log(again, "of index.html", lambda text: f"Downloaded: {os.path.join(site, 'index.html')} (" in text)
    quit_program(again)


@scenario
def sync_cancel_behind_the_question():
    """The synchronisation sheet's Cancel pressed by a screen reader while the deletion
    question is open does nothing: the question answered, the sheet is still there, and its
    next Synchronize asks again at once and runs."""
    env, remote = sshd_folder()
    remote.write("index.html", b"<h1>new</h1>\n" * 50)
    site = home_folder("Site")
    orphans = {"draft1.txt": b"first draft\n", "draft2.txt": b"second draft\n"}
    for name, data in orphans.items():
        with open(os.path.join(site, name), "wb") as file:
            file.write(data)
    sshd_bookmark(env, "Website", remote.path, site)

    app = start_connected(env, "Website")
    window = main_window(app)
    sheet = mirror_sheet_with_deletions(app, window)
    press(app.button("Compare", sheet))
    wait_for("the preview's counts",
             lambda: "0 to upload · 1 to download · 2 to delete · 0 conflicts" in texts(app, sheet))
    cancel = app.button("Cancel", sheet)
    press(app.button("Synchronize", sheet))
    question = "Delete 2 item(s) at the destination?"
    confirmation = app.window(question)

    screen_reader_press(cancel)
    press(app.button("Cancel", confirmation))
    wait_for("the question to go", lambda: not any(shown is not None and shown.name == question and showing(shown)
                                                   for shown in app.windows()))
    if not showing(sheet):
        raise Failure("the sheet's Cancel closed the sheet behind its question")
    if not all(os.path.exists(os.path.join(site, name)) for name in orphans):
        raise Failure("a cancelled question deleted the orphans")

    waiting = "The deletion question appears once the open question has been answered."
    press(app.button("Synchronize", sheet))
    confirmation = app.window(question)
    if waiting in texts(app, sheet):
        raise Failure("the sheet says that another question is open")
    press(app.button("Synchronize and delete", confirmation))
    wait_for("the orphans to go", lambda: not any(os.path.exists(os.path.join(site, name)) for name in orphans))
    wait_for_log(app, "of index.html", lambda text: f"Downloaded: {os.path.join(site, 'index.html')} (" in text)
    quit_program(app)


def main():
    name = sys.argv[1]
    status = 0
    try:
        SCENARIOS[name]()
    except Skip as skip:
        print(f"skipped: {skip}")
        status = 77
    except Failure as failure:
        print(f"FAILED: {failure}")
        status = 1
    except Exception:
        traceback.print_exc()
        status = 1
    finally:
        try:
            # A failure shows where it stopped; a pass, the state before the last quit.
            if status != 0 or not shots:
                last_state()
        except Exception as error:
            print(f"no screenshot: {error}")
            status = status or 1
        for program in running:
            program.kill()
        for cleanup in reversed(cleanups):
            cleanup()
    sys.exit(status)


if __name__ == "__main__":
    main()
