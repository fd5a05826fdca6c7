"""Paths the page names cannot stall the console: a FIFO is refused at once by every
command that opens one; a CSV file that is one long line costs the console's memory a
small multiple of the line, whatever it holds; a file whose open() never returns (a share
that stopped answering, stood in for by a fanotify permission mark that is never answered)
holds at most all blocking threads but one, so other commands keep being answered; and
SIGTERM with such calls pending still ends the process in a few seconds. With
--no-memory-bounds the memory is printed but not held to its bound (a sanitizer's build
keeps freed memory of its own).
Usage: user_paths_test.py <executable> [--no-memory-bounds]"""

import json
import os
import signal
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402
from console_process import hold_opens, memory_kb, reset_peak, start_console  # noqa: E402


def refuses_fifos(client, home):
    fifo = os.path.join(home, "pipe")
    os.mkfifo(fifo)
    csv = os.path.join(home, "trend.csv")
    with open(csv, "w") as f:
        f.write("timestamp,Supply\n2024-03-05 10:00:00,21.5\n")
    assert client.call("init_trend_log_db", {})["ok"] is True
    assert client.call("import_csv_file", {"filePath": csv})["ok"] is True
    rows = [{"action": "a", "change": "b", "client": "c", "clientAddress": "d", "user": "e",
             "role": "f", "time": "g", "date": "h"}]
    cases = [
        ("inspect_native_format", {"filePath": fifo},
         "Failed to open Corvane Native Format package: Not a regular file"),
        ("import_trend_template", {"mode": "file", "filePath": fifo},
         "Unable to read template file"),
        ("export_log_csv", {"request": {"kind": "audit", "outputPath": fifo, "rows": rows}},
         "Choose a valid CSV output path"),
        ("export_native_log_csv",
         {"request": {"bundleId": "bundle-A", "kind": "audit", "outputPath": fifo,
                      "use24HourTime": True}},
         "Choose a valid CSV output path"),
        ("export_file_trend_csv",
         {"request": {"column_names": ["Supply"], "output_path": fifo, "selected_dates": None,
                      "forward_fill": None}},
         "Choose a valid CSV output path"),
        ("import_csv_files", {"filePaths": [fifo]}, None),
        ("import_csv_file", {"filePath": fifo}, None),
    ]
    for cmd, args, text in cases:
        reply = client.call(cmd, args)
        if text is None:  # the batch answers per file; a single file is refused
            refused = reply.get("ok") is False or reply["value"][0]["success"] is False
            assert refused, (cmd, reply)
        else:
            assert reply.get("error") == text, (cmd, reply)
    # No output replaced it.
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)


def import_wait(size):
    """How long the import of a one-line file of `size` bytes may take: the console reads the
    line twice (the header and the sample, then the records), in every build faster than
    8 MiB/s (a sanitizer's build is 10 to 40 times slower than Release), on top of the usual
    wait for an answer."""
    return 10 + 2 * size / (8 << 20)


def long_lines_cost_a_multiple_of_the_line(client, home, pid, bounded):
    """A header of one long name, or of more fields than a table holds, is refused; a
    record of countless empty fields is read over: the peak rise stays within four times
    the line."""
    size = 16 * 1024 * 1024
    cases = [
        ("long-name.csv", b"timestamp," + b"x" * (size - 10),
         "Failed to read CSV headers: CSV header field 2 is longer than 4096 bytes"),
        ("many-fields.csv", b"timestamp," + b"," * (size - 10),
         "Failed to read CSV headers: CSV header has more than 1999 fields"),
        ("long-record.csv", b"timestamp,Supply\n2024-03-05 10:00:00,1" + b"," * size, None),
    ]
    for name, data, refusal in cases:
        path = os.path.join(home, name)
        with open(path, "wb") as f:
            f.write(data)
        reset_peak(pid)
        idle = memory_kb(pid, "VmRSS")
        started = time.monotonic()
        reply = client.call("import_csv_file", {"filePath": path}, timeout=import_wait(len(data)))
        took = time.monotonic() - started
        rise = (memory_kb(pid, "VmHWM") - idle) * 1024
        if refusal is None:
            assert reply.get("ok") is True and reply["value"]["rows_imported"] == 1, reply
        else:
            assert reply.get("error") == refusal, reply
        print(f"{name}: peak rise {rise / len(data):.1f} times the line, {took:.2f} s")
        if bounded:
            assert rise < 4 * len(data), (name, rise)
        os.remove(path)


def keeps_answering(client, stuck):
    """Four inspections stuck in open(), then a command beside them."""
    for n in range(4):
        client.send_text(json.dumps({"id": 1000 + n, "cmd": "inspect_native_format",
                                     "args": {"filePath": stuck}}))
    reply = client.call("get_groups", {})
    assert reply.get("ok") is True, reply


def main(executable, bounded):
    with tempfile.TemporaryDirectory() as home:
        proc, port, token = start_console(executable, home)
        held = None
        try:
            client = BridgeClient(port, token=token)
            assert client.status == 101, client.status
            refuses_fifos(client, home)
            long_lines_cost_a_multiple_of_the_line(client, home, proc.pid, bounded)
            stuck = os.path.join(home, "share", "stuck.corvane")
            os.makedirs(os.path.dirname(stuck))
            with open(stuck, "wb") as f:
                f.write(b"PK")
            held = hold_opens(stuck)
            if held is None:
                print("fanotify is not permitted here: the stuck-open part is left out")
            else:
                keeps_answering(client, stuck)
            started = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            code = proc.wait(timeout=20)
            took = time.monotonic() - started
            out = proc.stdout.read()
            assert code == 0, (code, proc.stderr.read())
            assert took < 5, took
            if held is not None:
                assert "[SHUTDOWN] A blocking call did not return; ending without it\n" in out, out
            client.close()
        finally:
            if held is not None:
                os.close(held)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print("user paths test passed")


if __name__ == "__main__":
    main(sys.argv[1], "--no-memory-bounds" not in sys.argv[2:])
