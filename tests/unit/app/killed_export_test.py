"""A trend CSV export killed (SIGKILL) while its temporary file stands beside the target
leaves that file behind; the next console's export to the same target removes it, and
what bears other names stays. The export is held in the open() of its temporary file by a
fanotify permission mark on the target's folder; where fanotify is not permitted the
leftover is made by hand. Usage: killed_export_test.py <executable>"""

import json
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402
from console_process import hold_opens, start_console  # noqa: E402

TEMPORARY = re.compile(r"\.trend\.csv\.[0-9a-f]{32}\.partial")


def export(client, target, wait=True):
    args = {"request": {"column_names": ["Supply"], "output_path": target,
                        "selected_dates": None, "forward_fill": None}}
    if not wait:
        client.send_text(json.dumps({"id": 900, "cmd": "export_file_trend_csv", "args": args}))
        return None
    return client.call("export_file_trend_csv", args)


def temporaries(folder):
    return sorted(n for n in os.listdir(folder) if TEMPORARY.fullmatch(n))


def killed_during_export(executable, home, folder):
    """The leftover of an export killed on the way, and whether a real kill made it."""
    proc, port, token = start_console(executable, home)
    held = None
    try:
        client = BridgeClient(port, token=token)
        assert client.call("init_trend_log_db", {})["ok"] is True
        csv = os.path.join(home, "trend.csv")
        with open(csv, "w") as f:
            f.write("timestamp,Supply\n2024-03-05 10:00:00,21.5\n2024-03-05 10:01:00,22\n")
        assert client.call("import_csv_file", {"filePath": csv})["ok"] is True
        held = hold_opens(folder, children=True)
        if held is None:
            print("fanotify is not permitted here: the leftover is made by hand")
            name = os.path.join(folder, ".trend.csv." + "0" * 32 + ".partial")
            with open(name, "w") as f:
                f.write("timestamp,Supply\n")
            return temporaries(folder), False
        export(client, os.path.join(folder, "trend.csv"), wait=False)
        deadline = time.monotonic() + 10
        while not temporaries(folder) and time.monotonic() < deadline:
            time.sleep(0.01)
        assert temporaries(folder), os.listdir(folder)
        return temporaries(folder), True
    finally:
        proc.kill()
        proc.wait()
        if held is not None:
            os.close(held)


def main(executable):
    with tempfile.TemporaryDirectory() as home:
        folder = os.path.join(home, "exports")
        os.makedirs(folder)
        # Names of other targets and other forms are never the export's to remove.
        others = [".other.csv." + "a" * 32 + ".partial", "trend.csv." + "a" * 32 + ".partial",
                  ".trend.csv." + "a" * 31 + ".partial"]
        for name in others:
            with open(os.path.join(folder, name), "w") as f:
                f.write("kept")
        left, killed = killed_during_export(executable, home, folder)
        assert len(left) == 1, left

        proc, port, token = start_console(executable, home)
        try:
            client = BridgeClient(port, token=token)
            assert client.call("init_trend_log_db", {})["ok"] is True
            reply = export(client, os.path.join(folder, "trend.csv"))
            assert reply.get("ok") is True and reply["value"]["success"] is True, reply
            assert reply["value"]["rows_exported"] == 2, reply
            assert sorted(os.listdir(folder)) == sorted(others + ["trend.csv"]), \
                os.listdir(folder)
            client.close()
        finally:
            proc.kill()
            proc.wait()
    print("killed export test passed" + ("" if killed else " (leftover made by hand)"))


if __name__ == "__main__":
    main(sys.argv[1])
