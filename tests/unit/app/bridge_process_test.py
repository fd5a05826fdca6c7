"""The executable in bridge mode: its start-up line, log rotation at start, calls (one
with a reply in several frames), and a clean end on SIGTERM. Usage: bridge_process_test.py <executable>"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402


def main(executable):
    with tempfile.TemporaryDirectory() as home:
        logs = os.path.join(home, "state", "corvane-korbethimal", "logs")
        os.makedirs(logs)
        with open(os.path.join(logs, "corvane-korbethimal.log"), "wb") as f:
            f.write(b"x" * 5_000_001)
        env = dict(os.environ, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_DATA_HOME=os.path.join(home, "data"), CORVANE_TEST_RUN="1")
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

            rotated = [n for n in os.listdir(logs) if re.fullmatch(
                r"corvane-korbethimal_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log", n)]
            assert len(rotated) == 1, os.listdir(logs)

            client = BridgeClient(port, token=token)
            assert client.status == 101, client.status
            reply = client.call("list_popouts", {})
            assert reply == {"id": 1, "ok": True, "value": []}, reply
            reply = client.call("disconnect_mariadb_for_ip", {"ip": "127.0.0.1"})
            assert reply["error"] == "Command disconnect_mariadb_for_ip not found", reply
            # A reply over the bridge's frame size arrives in several frames.
            long_name = "no_such_command_" + "x" * 20000
            reply = client.call(long_name, {})
            assert reply["error"] == f"Command {long_name} not found", len(str(reply))
            client.send_binary(b'{"id":99,"cmd":"list_popouts"}')
            reply = client.recv()
            assert reply == {"id": 99, "ok": False,
                             "error": "invalid request: requests are text frames"}, reply
            refused = BridgeClient(port, token="0" * 64)
            assert refused.status == 401, refused.status

            proc.send_signal(signal.SIGTERM)
            assert client.recv() is None, "the main socket should close at shutdown"
            client.close()
            refused.close()
            code = proc.wait(timeout=20)
            assert code == 0, (code, proc.stderr.read())
            assert os.path.getsize(os.path.join(logs, "corvane-korbethimal.log")) < 5_000_000
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print("bridge process test passed")


if __name__ == "__main__":
    main(sys.argv[1])
