"""The executable: --version and --help, a start without a display, and bridge mode with
its start-up lines, log rotation at start, every line in the log file (the token left
out), calls to the shell and to an area (one with a reply in several frames), and a clean
end on SIGTERM. Usage: bridge_process_test.py <executable>"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402


def check_without_windows(executable):
    out = subprocess.run([executable, "--version"], capture_output=True, text=True, timeout=20)
    assert out.returncode == 0 and out.stdout.startswith("Corvane Korbethimal 1.3.0\n"), out
    out = subprocess.run([executable, "--help"], capture_output=True, text=True, timeout=20)
    assert out.returncode == 0 and "--bridge <address>:<port>" in out.stdout, out
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    out = subprocess.run([executable], capture_output=True, text=True, timeout=20, env=env)
    assert out.returncode == 1, out
    assert out.stdout == "", out
    assert out.stderr == ("[STARTUP] no display found, so no window can open; "
                          "--bridge 127.0.0.1:0 runs the console headless\n"), out


def main(executable):
    check_without_windows(executable)
    with tempfile.TemporaryDirectory() as home:
        logs = os.path.join(home, "state", "corvane-korbethimal", "logs")
        os.makedirs(logs)
        with open(os.path.join(logs, "corvane-korbethimal.log"), "wb") as f:
            f.write(b"x" * 5_000_001)
        env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_DATA_HOME=os.path.join(home, "data"), CORVANE_TEST_RUN="1",
                   MQTT_USERNAME="console", MQTT_PASSWORD="console-pw")
        proc = subprocess.Popen([executable, "--bridge", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, text=True)
        try:
            lines = []
            deadline = time.monotonic() + 20
            match = None
            while time.monotonic() < deadline and match is None:
                line = proc.stdout.readline()
                if not line:
                    break
                lines.append(line)
                match = re.fullmatch(r"\[BRIDGE\] listening http://127\.0\.0\.1:(\d+)/ token ([0-9a-f]{64})\n", line)
            assert match, f"no bridge line in {lines!r}"
            assert "[MQTT] mTLS enabled (port 8883)\n" in lines, lines
            port, token = int(match.group(1)), match.group(2)
            assert proc.stdout.readline() == \
                f"[BRIDGE] open http://127.0.0.1:{port}/index.html?token={token}\n"

            rotated = [n for n in os.listdir(logs) if re.fullmatch(
                r"corvane-korbethimal_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log", n)]
            assert len(rotated) == 1, os.listdir(logs)

            client = BridgeClient(port, token=token)
            assert client.status == 101, client.status
            reply = client.call("list_popouts", {})
            assert reply == {"id": 1, "ok": True, "value": []}, reply
            reply = client.call("disconnect_mariadb_for_ip", {"ip": "127.0.0.1"})
            assert reply["error"] == "Command disconnect_mariadb_for_ip not found", reply
            # The areas' commands are registered in the running console.
            reply = client.call("get_groups", {})
            assert reply.get("error") != "Command get_groups not found", reply
            # A reply over the bridge's frame size arrives in several frames.
            long_name = "no_such_command_" + "x" * 20000
            reply = client.call(long_name, {})
            assert reply["error"] == f"Command {long_name} not found", len(str(reply))
            client.send_binary(b'{"id":99,"cmd":"list_popouts"}')
            reply = client.recv()
            assert reply == {"id": 99, "ok": False,
                             "error": "invalid request: requests are text frames"}, reply
            # The authentication commands are registered too: no session for this address, no role;
            # a sign-in refused for its arguments answers the bridge's plain text.
            reply = client.call("get_corvane_auth_role", {"ipAddress": "127.0.0.1"})
            assert reply.get("ok") is True and reply["value"] is None, reply
            reply = client.call("corvane_auth_sign_in", {"ip": "127.0.0.1"})
            assert reply["error"] == "command corvane_auth_sign_in missing required key username", \
                reply
            refused = BridgeClient(port, token="0" * 64)
            assert refused.status == 401, refused.status

            proc.send_signal(signal.SIGTERM)
            assert client.recv() is None, "the main socket should close at shutdown"
            client.close()
            refused.close()
            code = proc.wait(timeout=20)
            errors = proc.stderr.read()
            assert code == 0, (code, errors)
            assert "[CONFIG]" not in errors, errors  # the login was given
            with open(os.path.join(logs, "corvane-korbethimal.log")) as f:
                logged = f.read()
            assert len(logged) < 5_000_000
            # Every line of the run, the diagnostics on standard error included.
            assert re.search(r"\]\[app_lib\]\[INFO\] \[MQTT\] mTLS enabled \(port 8883\)\n",
                             logged), logged
            assert f"[INFO] [BRIDGE] listening http://127.0.0.1:{port}/ token (not logged)\n" \
                in logged, logged
            for line in errors.splitlines():
                assert f"[ERROR] {line}\n" in logged, (line, logged)
            assert token not in logged
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print("bridge process test passed")


if __name__ == "__main__":
    main(sys.argv[1])
