"""Recording that cannot go on, end to end: a dump on /dev/full, on a full
64 KB tmpfs, into a FIFO whose reader goes away or stops reading. Recording
stops, both files are closed, the file and the reason stay on the status row
until the next D, the monitor runs on, and the program then ends with 1 and
the message on the restored terminal. Also the REC mark and the opening
errors that name their file."""
import os
import re
import subprocess
import tempfile
import threading
import unittest

from e2e import MENU, SatmonCase, open_paths, read, satmon_pid, wait_until
from kissenc import kiss, ui_frame

STOPPED = "Recording stopped: "


class RecordErrorTest(SatmonCase, unittest.TestCase):
    def frames_until(self, t, text, row=25, limit=400, size=200):
        """Sends frames until text is on row (the dump fills up meanwhile)."""
        for i in range(limit):
            self.tnc.write(kiss(ui_frame("W1AW", 0, "CQ", 0, f"{i:04d} " + "x" * size + "\r")))
            lines = t.capture()
            if text in lines[row - 1]:
                return lines
            if i % 20 == 19:
                t.wait_for(f"{i:04d} ", timeout=10)
        raise AssertionError(f"{text!r} never on row {row}:\n" + t.screen())

    def check_stopped(self, t, name, reason, files):
        """The failure on the status row, both files closed, the monitor on,
        D clears it, Q ends with 1 and says it again."""
        said = re.compile(re.escape(name) + r"\S*: " + re.escape(reason))
        lines = self.frames_until(t, STOPPED)
        self.assertRegex(lines[24], said)
        self.assertNotIn("REC", lines[24][68:])
        pid = satmon_pid(t)
        wait_until(lambda: not set(files) & open_paths(pid), "both dumps closed")
        self.send_frame(t, "W1AW", "CQ", "still monitoring\r")
        self.still_there(t, STOPPED, row=25)
        # The next D clears it (here: D and a name that does not open).
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "nodir/a", "nodir/b")
        t.wait_for("Error opening files", row=3)
        t.send_keys("x")
        t.wait_until(lambda l: l[24] == " " * 9 + MENU, what="menu back")
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 1)
        wait_until(lambda: said.search("".join(t.capture())), "the failure said again")

    def test_dev_full(self):
        t = self.start()
        self.record_on(t, "/dev/full", "ok.asc")
        self.check_stopped(t, "/dev/full", "No space left on device",
                           ["/dev/full", self.path("ok.asc")])

    def test_full_tmpfs(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        mnt = tempfile.mkdtemp(prefix="satmon-full-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=64", "none", mnt],
                       check=True)
        self.addCleanup(os.rmdir, mnt)
        self.addCleanup(subprocess.run, ["umount", "-l", mnt])
        t = self.start()
        raw, asc = os.path.join(mnt, "p.raw"), os.path.join(mnt, "p.asc")
        self.record_on(t, raw, asc)
        self.assertEqual(t.row(25)[77:80], "REC")
        self.check_stopped(t, "/p.", "No space left on device", [raw, asc])

    def fifo(self, name):
        path = self.path(name)
        os.mkfifo(path)
        return path

    def test_fifo_reader_goes_away(self):
        path = self.fifo("pipe")
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        t = self.start()
        self.record_on(t, "pipe", "p.asc")
        self.send_frame(t, "W1AW", "CQ", "into the pipe\r")
        wait_until(lambda: b"into the pipe" in os.read(fd, 65536), "frame through the FIFO")
        os.close(fd)
        self.check_stopped(t, "pipe", "Broken pipe", [path, self.path("p.asc")])

    def test_fifo_reader_stalls(self):
        # A reader that holds the FIFO open and never reads: its 64 KB fill,
        # then the dump fails instead of holding the program.
        path = self.fifo("pipe")
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        t = self.start()
        self.record_on(t, "pipe", "p.asc")
        self.check_stopped(t, "pipe", "its reader takes nothing", [path, self.path("p.asc")])

    def test_quit_signal_while_the_reader_stalls(self):
        # The program is inside a dump write that cannot go on: SIGTERM still
        # ends it at once, terminal restored.
        path = self.fifo("pipe")
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        t = self.start()
        self.record_on(t, "pipe", "p.asc")
        pid = satmon_pid(t)
        # Fill the pipe (64 KB) with the frames of a burst, then signal.
        burst = b"".join(kiss(ui_frame("W1AW", 0, "CQ", 0, f"{i:04d} " + "y" * 200 + "\r"))
                         for i in range(400))
        stop = threading.Event()

        def write_burst():
            # Never blocked in a write, so it can stop once nobody reads.
            view = memoryview(burst)
            os.set_blocking(self.tnc.master, False)
            while view and not stop.is_set():
                try:
                    view = view[os.write(self.tnc.master, view):]
                except BlockingIOError:
                    stop.wait(0.01)

        writer = threading.Thread(target=write_burst)
        writer.start()
        wait_until(lambda: os.fstat(fd).st_size >= 65536 or
                   open(f"/proc/{pid}/wchan").read() in ("do_poll", "do_sys_poll"),
                   "the dump waiting on its reader", timeout=20)
        os.kill(pid, 15)
        self.assertEqual(t.wait_exit(timeout=1.5), 128 + 15)
        stop.set()
        writer.join()

    def test_rec_mark(self):
        t = self.start()
        self.record_on(t, "a.raw", "a.asc")
        self.assertEqual(t.row(25)[69:], " " * 8 + "REC")
        t.send_keys("t")
        t.wait_for("Keystroke to Quit", row=25)
        # On T in row 1, after the (here absent) satellite's name.
        self.assertEqual(t.row(1)[61:], " " * 16 + "REC")
        self.assertEqual(t.row(25)[59:], "Keystroke to Quit")
        t.send_keys("x")
        t.wait_for(MENU, row=25)
        t.send_keys("d")  # off
        t.wait_until(lambda l: l[24] == " " * 9 + MENU, what="REC gone after D")
        self.record_on(t, "a.raw", "a.asc")
        t.wait_for("REC", row=25)
        # F stops recording, and it shows.
        t.send_keys("f")
        t.wait_for("Input raw data file to read:", row=1)
        self.answer(t, "none.raw")
        t.wait_for("File Not found")
        t.send_keys("x")
        t.wait_until(lambda l: l[24] == " " * 9 + MENU, what="REC gone after F")

    def test_failure_on_t_at_24_and_25_rows(self):
        # The failure on T's row 2 in the uptime's columns; a 24-row terminal,
        # which leaves row 2 out, shows it in the top row beside the marks.
        t = self.start(size=(80, 24))
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "/dev/full", "ok.asc")
        t.wait_for(MENU, row=24)
        t.send_keys("t")
        t.wait_for("Keystroke to Quit", row=24)
        self.assertEqual(t.row(1)[61:], " " * 16 + "REC")
        failure = f"{STOPPED}/dev/full: No space left on device".ljust(61)
        lines = self.frames_until(t, STOPPED, row=1)
        self.assertEqual(lines[0], failure.rstrip())          # REC gone
        self.tnc.drop()
        t.wait_until(lambda l: l[0] == failure + "NO LINK", what="failure and NO LINK at 24 rows")
        t.resize(80, 25)
        t.wait_until(lambda l: l[0] == " " * 61 + "NO LINK" and l[1] == failure.rstrip(),
                     what="failure on row 2 at 25 rows")
        self.tnc.restore()
        t.resize(80, 24)
        t.wait_until(lambda l: l[0] == failure.rstrip(), what="NO LINK gone at 24 rows")
        self.assertEqual(t.row(24)[59:], "Keystroke to Quit")

    def test_open_errors_name_the_file(self):
        with open(self.path("old.raw"), "wb") as f:
            f.write(b"old")
        t = self.start()
        cases = [
            # raw, ascii, the failing name, files left
            ("new.raw", "nodir/x.asc", "nodir/x.asc: No such file or directory", {"old.raw"}),
            ("old.raw", "nodir/x.asc", "nodir/x.asc: No such file or directory", {"old.raw"}),
            ("nodir/y.raw", "y.asc", "nodir/y.raw: No such file or directory", {"old.raw"}),
        ]
        for raw, asc, said, left in cases:
            with self.subTest(raw=raw, asc=asc):
                t.send_keys("d")
                t.wait_for("Input raw data dump file:", row=1)
                self.answer(t, raw, asc)
                t.wait_for("Error opening files: " + said)
                t.send_keys("x")
                t.wait_for(MENU, row=25)
                self.assertEqual(set(os.listdir(self.cwd)), left)
        self.assertEqual(read(self.path("old.raw")), b"old")


if __name__ == "__main__":
    unittest.main()
