"""Helpers for the tests of the network outputs: frame events in the input
format of station_outputs_driver, the driver run as a child, and a free port.

An event line: TIME_US, SAT (0 to 3 or -), HEX, JSON, TELEMETRY, STATUS,
separated by tabs.
"""
import json
import os
import socket
import subprocess
import threading
import time

from harness import build_path

DRIVER = build_path("station_outputs_driver")
SATS = ["PACSAT", "DOVE", "WEBER", "LUSAT"]
NORAD = {0: 20439, 1: 20440, 2: 20441, 3: 20442}
T0_US = 1798103765123456            # 2026-12-24 09:16:05.123456 UTC


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def address(call, ssid=0, last=False):
    """One AX.25 address block: the callsign shifted left, the SSID byte."""
    b = bytes(ord(c) << 1 for c in call.ljust(6)[:6])
    return b + bytes([0x60 | ssid << 1 | (1 if last else 0)])


def ui_frame(src, dst, info):
    return address(dst) + address(src, last=True) + b"\x03\xf0" + info


def event(i, sat, info=None, telemetry=None, status=None):
    """Event i: a UI frame from the satellite's call, its JSON line carrying
    the number i (so order can be checked), and the given objects."""
    src = SATS[sat] + "-11" if sat is not None else "N0CALL"
    info = info if info is not None else b"frame %d \xc0\xdb" % i
    raw = ui_frame(src.split("-")[0], "TLM" if telemetry else "BEACON", info)
    obj = {"seq": i, "time_us": T0_US + i * 1000, "satellite": SATS[sat] if sat is not None else None,
           "hex": raw.hex().upper()}
    return {
        "seq": i, "sat": sat, "raw": raw, "time_us": T0_US + i * 1000, "json": json.dumps(obj),
        "telemetry": json.dumps(telemetry) if telemetry else "",
        "status": json.dumps(status) if status else "",
    }


def line(ev):
    sat = "-" if ev["sat"] is None else str(ev["sat"])
    return "\t".join([str(ev["time_us"]), sat, ev["raw"].hex(), ev["json"], ev["telemetry"], ev["status"]]) + "\n"


def wait_until(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Driver:
    """station_outputs_driver with a pipe for its input and its log collected."""

    def __init__(self, args, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([DRIVER, *args], stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                     encoding="utf-8", env=full_env)
        self.log_lines = []
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()

    def _read_log(self):
        for l in self.proc.stderr:
            self.log_lines.append(l)

    def log(self):
        return "".join(self.log_lines)

    def send(self, events):
        self.proc.stdin.write("".join(line(e) for e in events))
        self.proc.stdin.flush()

    def finish(self, timeout=120):
        """Ends the input and waits for the driver to deliver everything and exit."""
        self.proc.stdin.close()
        rc = self.proc.wait(timeout)
        self._reader.join(5)
        return rc

    def kill(self):
        self.proc.kill()
        self.proc.wait(10)
        self._reader.join(5)
