"""One console per data folder. A second console started on the folder of a running one,
headless or windowed (under Xvfb, with the dialogs' double recording what it was shown),
exits with code 1 after one line on standard error that names the folder and the running
console's process id, and changes nothing: not the data folder (where leftovers that a
start-up sweep removes are waiting), not the log file (grown past the size at which a start
moves it aside). The running console keeps answering. Once it is killed (SIGKILL), a new
console starts on the folder and finds what it saved; a console on another data folder runs
beside that one. Usage: second_console_test.py <executable>"""

import json
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402
from console_process import console_env, start_console  # noqa: E402

# What a killed console's writes leave behind and a starting console's sweep removes.
LEFTOVERS = ["groups.groupsdb.enc.tmp", "groups.groupsdb.enc.restore.tmp",
             ".corvane_auth.tokensdb.enc.tmp-Ab12Cd"]


def listing(folder):
    """Every entry below `folder` with what a change to it would change."""
    entries = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            entries[os.path.relpath(path, folder)] = (info.st_mode, info.st_size,
                                                      info.st_mtime_ns, info.st_ino)
    return entries


def read(path):
    with open(path, "rb") as f:
        return f.read()


def turned_away(executable, home, windowed, data, holder):
    """A second console on the folder: it exits with code 1 and says why in one line."""
    dialogs = os.path.join(home, "dialogs.jsonl")
    env = console_env(home, CORVANE_TEST_DIALOGS="1", CORVANE_TEST_DIALOG_LOG=dialogs)
    args = [executable] if windowed else [executable, "--bridge", "127.0.0.1:0"]
    try:
        out = subprocess.run(args, capture_output=True, text=True, timeout=20, env=env)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"a second console ({'windowed' if windowed else 'bridge'}) ran on")
    text = (f"Another console (process {holder}) is using the data folder {data}: only one "
            "console at a time can use it")
    assert out.returncode == 1, out
    assert out.stderr == f"[STARTUP] {text}\n", out
    assert out.stdout == "", out
    shown = [json.loads(line) for line in open(dialogs)] if os.path.exists(dialogs) else []
    if windowed:
        assert shown == [{"kind": "message", "title": "Corvane Korbethimal", "message": text}], shown
        os.remove(dialogs)
    else:
        assert shown == [], shown
    return out.stderr


def main(executable):
    with tempfile.TemporaryDirectory() as home:
        data = os.path.join(home, "data", "corvane-korbethimal")
        log = os.path.join(home, "state", "corvane-korbethimal", "logs", "corvane-korbethimal.log")
        first, port, token = start_console(executable, home)
        later = None
        try:
            client = BridgeClient(port, token=token)
            roof = client.call("create_group", {"payload": {"name": "Roof"}})
            assert roof.get("ok") is True, roof
            assert client.call("init_trend_log_db", {})["ok"] is True
            for name in LEFTOVERS:
                with open(os.path.join(data, name), "w") as f:
                    f.write("partial")
            # Past the size at which a starting console moves the log aside.
            with open(log, "ab") as f:
                f.write(b"x" * 5_000_001 + b"\n")
            folder_before = listing(data)
            logs_before = listing(os.path.dirname(log))
            log_before = read(log)

            said = [turned_away(executable, home, False, data, first.pid)]
            if os.environ.get("DISPLAY"):
                said.append(turned_away(executable, home, True, data, first.pid))
            else:
                print("no display: the windowed second console is left out")

            assert listing(data) == folder_before
            # The running console may have logged meanwhile; the file is still its own.
            logs_after = listing(os.path.dirname(log))
            assert logs_after.keys() == logs_before.keys(), logs_after.keys()
            assert logs_after["corvane-korbethimal.log"][3] == \
                logs_before["corvane-korbethimal.log"][3]
            log_after = read(log)
            assert log_after.startswith(log_before)
            assert all(line.strip().encode() not in log_after for line in said)
            assert client.call("create_group", {"payload": {"name": "Plant"}})["ok"] is True
            client.close()

            first.send_signal(signal.SIGKILL)
            first.wait()
            later, port, token = start_console(executable, home)
            client = BridgeClient(port, token=token)
            groups = json.loads(client.call("get_groups")["value"])["groups"]
            assert [g["name"] for g in groups] == ["Roof", "Plant"], groups
            assert read(os.path.join(data, "console.lock")) == f"{later.pid}\n".encode()

            elsewhere, port, token = start_console(executable, home,
                                                   XDG_DATA_HOME=os.path.join(home, "data2"))
            try:
                other = BridgeClient(port, token=token)
                assert json.loads(other.call("get_groups")["value"])["groups"] == []
                assert client.call("get_groups")["ok"] is True
                other.close()
            finally:
                elsewhere.send_signal(signal.SIGTERM)
                assert elsewhere.wait(timeout=20) == 0
            client.close()
            later.send_signal(signal.SIGTERM)
            assert later.wait(timeout=20) == 0
        finally:
            for proc in (first, later):
                if proc is not None and proc.poll() is None:
                    proc.kill()
                    proc.wait()
    print("second console test passed")


if __name__ == "__main__":
    main(sys.argv[1])
