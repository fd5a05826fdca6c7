"""The console as the process tests run: started headless in bridge mode in a home folder of
the test's own, its resident memory and peak, and a hold on the opens of a path (fanotify
permission events that are never answered), standard library only."""

import ctypes
import os
import re
import subprocess
import time

FAN_CLOEXEC = 0x1
FAN_CLASS_CONTENT = 0x4
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM = 0x10000
FAN_EVENT_ON_CHILD = 0x08000000
AT_FDCWD = -100


def hold_opens(path, children=False):
    """A descriptor whose permission mark keeps every open() of `path` (with `children`, of
    every file in the folder `path`, a new one included) waiting until it is closed; None
    where fanotify is not permitted."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                   ctypes.c_char_p]
    fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
    if fd < 0:
        return None
    mask = FAN_OPEN_PERM | (FAN_EVENT_ON_CHILD if children else 0)
    if libc.fanotify_mark(fd, FAN_MARK_ADD, mask, AT_FDCWD, path.encode()) != 0:
        os.close(fd)
        return None
    return fd


def console_env(home, **overrides):
    """The environment of a console with its folders in `home`."""
    env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), CORVANE_TEST_RUN="1",
               CORVANE_OTG_DEVICE_ADDRESS="127.0.0.2", MQTT_USERNAME="console",
               MQTT_PASSWORD="console-pw")
    env.update(overrides)
    return env


def start_console(executable, home, stderr=subprocess.PIPE, **env):
    """The console in bridge mode with its folders in `home` (and the variables `env`):
    (process, port, token)."""
    proc = subprocess.Popen([executable, "--bridge", "127.0.0.1:0"], stdout=subprocess.PIPE,
                            stderr=stderr, env=console_env(home, **env), text=True)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        match = re.fullmatch(r"\[BRIDGE\] listening http://127\.0\.0\.1:(\d+)/ token ([0-9a-f]{64})\n",
                             line)
        if match:
            return proc, int(match.group(1)), match.group(2)
    raise AssertionError("the console did not start")


def memory_kb(pid, field):
    """A memory figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM")."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


def reset_peak(pid):
    """Starts the peak resident memory (VmHWM) over from the present."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
