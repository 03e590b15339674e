"""Live telemetry (key T) end to end: telemetry, status and uptime frames from
a pty TNC at their screen places, the way back on any key, recording going on,
and a missing calibration file.

Also holds the small helpers the other mode tests share (calibration lines,
telemetry and status texts, the program's open files)."""
import os
import re
import shutil
import tempfile
import time
import unittest

from harness import Tmux, build_path
from kissenc import kiss, ui_frame
from tnc import PtyTnc

SATMON = build_path("satmon")
MENU = "D = Toggle Dump, T = Tlm Decode, F = Decode File, Q = Quit"
OOPS = "OOPS, you forgot to leave those files around!"
STAMP = re.compile(rb"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) \w\w\w \d\d \d\d:\d\d:\d\d \d{4}")


def cal_line(ch, name, a, b, c, unit):
    """One calibration line: channel at 0, name at 6, a at 21, b at 34, c at 46, unit at 59."""
    return f"{ch:02X}    {name:<15}{a:<13}{b:<12}{c:<13}{unit}\n"


# Channel 2's value (c = 1, raw 0xFF: 65025.000) is too wide for its unit.
PACSAT_CAL = [(0, "Battery V", 1, 0.5, 0, "V"), (1, "Temp", -10, 1, 0, "C"),
              (2, "Current", 0, 0, 1, "mA")]
DOVE_CAL = [(0, "Bus V", 0, 0.1, 0, "V"), (1, "RF Power", 0, 2, 0, "W"), (2, "Box T", 5, 1, 0, "C")]


def write_cal(directory, sat, entries):
    with open(os.path.join(directory, sat), "w") as f:
        f.write("".join(cal_line(*e) for e in entries))


def channel_field(name, value, unit):
    """The 28 screen columns of one channel: its text cut or padded to 25, 3 blanks."""
    text = f"{name:<14.14} {value:7.3f} {unit[:1]} "
    return f"{text:<25.25}   "


def tlm_row(*fields):
    """A screen row after writing (slot, field) pairs in that order; slots 0 to 2
    are channels 3k to 3k+2. Neighbouring fields overlap by two columns."""
    cells = [" "] * 80
    for slot, field in fields:
        cells[slot * 26:slot * 26 + 28] = field
    return "".join(cells).rstrip()


def status_text(v9, v18, v21, v27):
    """Twelve two-digit values three characters apart: offsets 9, 18, 21, 27 as given."""
    vals = ["00"] * 12
    vals[3], vals[6], vals[7], vals[9] = (f"{v:02X}" for v in (v9, v18, v21, v27))
    return " ".join(vals) + "\r"


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(p) for p in f.read().split()]


def satmon_pid(t):
    """The program's pid: the child of the pane's shell."""
    kids = children(t.pane_pid())
    assert len(kids) == 1, kids
    return kids[0]


def open_paths(pid):
    """The files the process holds open."""
    paths = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            paths.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return paths


class SatmonCase:
    """satmon in tmux in a temporary working directory, fed by a pty TNC."""

    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="satmon-cwd-")
        self.addCleanup(shutil.rmtree, self.cwd, True)
        self.tnc = PtyTnc()
        self.addCleanup(self.tnc.close)

    def path(self, name):
        return os.path.join(self.cwd, name)

    def start(self, env=None):
        full_env = {"SATMON_COM1": self.tnc.device, "SHELL": "/bin/sh"}
        full_env.update(env or {})
        t = Tmux([SATMON], cwd=self.cwd, env=full_env)
        self.addCleanup(t.close)
        t.wait_for(MENU, row=25)
        return t

    def send_frame(self, t, src, dst, info, row=None, wait=None):
        """Sends one UI frame and waits until wait (default: info's first line) is on screen."""
        self.tnc.write(kiss(ui_frame(src, 1, dst, 0, info)))
        t.wait_for(wait or info.split("\r")[0], row=row)

    def answer(self, t, *words):
        """Types words and Enter at a prompt."""
        t.send_keys(" ".join(words), "Enter")

    def still_there(self, t, text, row=None, seconds=0.5):
        """text is on screen now and still after a while (nothing wipes it)."""
        t.wait_for(text, row=row)
        time.sleep(seconds)
        t.wait_for(text, row=row, timeout=0.1)

    def exited(self, t):
        return os.path.exists(t.status_file) and open(t.status_file).read().strip() != ""


class TelemetryModeTest(SatmonCase, unittest.TestCase):
    def enter(self, t):
        t.send_keys("t")
        t.wait_for("Keystroke to Quit", row=25)

    def test_frames_shown_at_their_places(self):
        write_cal(self.cwd, "PACSAT", PACSAT_CAL)
        write_cal(self.cwd, "DOVE", DOVE_CAL)
        t = self.start()
        self.enter(t)
        lines = t.capture()
        self.assertEqual(lines[24], " " * 59 + "Keystroke to Quit")
        self.assertEqual(lines[:24], [""] * 24)

        ch0 = channel_field("Battery V", 65.0, "V")
        ch1 = channel_field("Temp", 22.0, "C")
        ch2 = channel_field("Current", 65025.0, "mA")
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "TLM", 0, "00:80 01:20 02:FF\r")))
        lines = t.wait_for("Battery V", row=3)
        self.assertEqual(lines[2], tlm_row((0, ch0), (1, ch1), (2, ch2)))
        self.assertEqual(lines[0], " " * 69 + "PACSAT")

        status = status_text(0x5C, 0x07, 0x02, 0x80)
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "STATUS", 0, status)))
        lines = t.wait_for("TXA:", row=25)
        self.assertEqual(lines[24], "TXA:1 TXB:0 TX Pwr:7 SbT:0 BCR:5C" + " " * 26 +
                         "Keystroke to Quit")

        # Status before uptime: a status frame that also holds "uptime" is a status frame.
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "STATUS", 0,
                                     "uptime " + status_text(0x11, 0x07, 0x02, 0x80)[7:])))
        lines = t.wait_for("BCR:11", row=25)
        self.assertEqual(lines[0], " " * 69 + "PACSAT")
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "BCST", 0, "uptime is 123/04:05:06.\r")))
        lines = t.wait_for("uptime is", row=1)
        self.assertEqual(lines[0], "uptime is 123/04:05:06." + " " * 46 + "PACSAT")
        self.assertEqual(lines[2], tlm_row((0, ch0), (1, ch1), (2, ch2)))

        # Another satellite: its name over the old one, its own calibration and layout.
        self.tnc.write(kiss(ui_frame("DOVE", 1, "STATUS", 0, status)))
        self.tnc.write(kiss(ui_frame("DOVE", 1, "TLM", 0, "01:10\r")))
        lines = t.wait_for("RF Power", row=3)
        self.assertEqual(lines[0], "uptime is 123/04:05:06." + " " * 46 + "DOVE")
        # Written last, channel 1's trailing blanks cover the start of channel 2.
        rf = channel_field("RF Power", 32.0, "W")
        self.assertEqual(lines[2], tlm_row((0, ch0), (2, ch2), (1, rf)))
        self.assertTrue(lines[24].startswith("TXA:0 TXB:1 TX Pwr:7 SbT:0 BCR:5C"), lines[24])

    def test_any_key_goes_back(self):
        open(self.path("PACSAT"), "w").close()
        t = self.start()
        self.enter(t)
        self.send_frame(t, "PACSAT", "TLM", "00:80\r", wait="PACSAT", row=1)
        # A command letter is not passed on, nor is an extended key's second code:
        # F10 is 0 then 0x44 ('D'), PgDn is 0 then 0x51 ('Q').
        for key in ("x", "d", "F10", "NPage"):
            with self.subTest(key=key):
                t.send_keys(key)
                lines = t.wait_until(lambda l: "Keystroke" not in l[24], what="mode left")
                time.sleep(0.3)
                lines = t.capture()
                self.assertEqual(lines[24], "PACSAT   " + MENU)
                self.assertEqual(lines[:24], [""] * 24)
                self.assertFalse(self.exited(t))
                self.enter(t)
        t.send_keys("x")
        t.wait_for(MENU, row=25)

    def test_recording_goes_on(self):
        open(self.path("PACSAT"), "w").close()
        t = self.start()
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "t.raw", "t.asc")
        t.wait_for(MENU, row=25)
        self.enter(t)
        # Every frame goes to the dump, also those that show nothing.
        sent = (kiss(ui_frame("W1AW", 0, "CQ", 0, "nothing to show\r")) +
                kiss(ui_frame("PACSAT", 1, "TLM", 0, "00:80\r")) +
                kiss(ui_frame("PACSAT", 1, "BCST", 0, "uptime is 2/00:00:00.\r")))
        self.tnc.write(sent)
        t.wait_for("uptime is 2", row=1)
        t.send_keys("x")
        t.wait_for(MENU, row=25)
        t.send_keys("d")  # off: the files are closed and complete
        time.sleep(0.3)
        with open(self.path("t.raw"), "rb") as f:
            self.assertEqual(f.read(), sent)
        with open(self.path("t.asc"), "rb") as f:
            text = f.read()
        self.assertEqual([line[:6].rstrip() for line in text.split(b"\r\n") if b">" in line],
                         [b"W1AW", b"PACSAT", b"PACSAT"])
        self.assertIn(b"nothing to show\r\n", text)
        self.assertIn(b"uptime is 2/00:00:00.\r\n", text)

    def test_missing_calibration_file(self):
        t = self.start()
        self.enter(t)
        self.tnc.write(kiss(ui_frame("DOVE", 1, "TLM", 0, "00:80\r")))
        self.assertEqual(t.wait_exit(), 1)
        # Printed once the terminal is restored, so it stays.
        t.wait_for(OOPS)


if __name__ == "__main__":
    unittest.main()
