"""Recording (key D) end to end: the two prompts, the raw dump byte for byte as
the TNC sent it, the ascii dump with CR LF, appending, switching off and on
again, names too long, and files that cannot be opened."""
import os
import re
import subprocess
import unittest

from e2e import MENU, STAMP, SatmonCase, open_paths, read, satmon_pid, wait_until
from harness import build_path
from kissenc import FEND, FESC, escape, kiss, ui_frame

KISSDECODE = build_path("kissdecode")


class RecordTest(SatmonCase, unittest.TestCase):
    def switch_on(self, t, *answers):
        """D, then the answers typed on the first prompt's line."""
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, *answers)

    def test_records_what_the_tnc_sent(self):
        # Existing files are appended to.
        with open(self.path("pass.raw"), "wb") as f:
            f.write(b"\xc0OLD\xc0")
        with open(self.path("pass.asc"), "wb") as f:
            f.write(b"old line\r\n")
        t = self.start()
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "pass.raw")
        lines = t.wait_for("Input ascii dump file:", row=2)
        self.assertEqual(lines[0], "Input raw data dump file: pass.raw")
        self.answer(t, "pass.asc")
        t.wait_for(MENU, row=25)

        # Noise before and between frames, a frame too short to keep, a lost
        # escape inside a frame, escaped FEND and FESC data bytes.
        lost_escape = ui_frame("N0CALL", 2, "CQ", 0, "lost escape\r")
        sent = (b"line noise" + kiss(ui_frame("W1AW", 0, "CQ", 0, "first\r")) +
                b"\x01\x02\x03" + kiss(b"short") +
                bytes([FEND, 0]) + escape(lost_escape[:20]) + bytes([FESC, 0x41]) +
                escape(lost_escape[20:]) + bytes([FEND]) +
                kiss(ui_frame("KB1XYZ", 3, "BEACON", 1, b"data \xc0\xdb\r")))
        self.tnc.write(sent)
        t.wait_for("KB1XYZ-3>BEACON-1")
        t.send_keys("d")  # off
        # Not recorded any more.
        self.send_frame(t, "W1AW", "CQ", "after\r")

        self.assertEqual(read(self.path("pass.raw")), b"\xc0OLD\xc0" + sent)
        asc = read(self.path("pass.asc"))
        self.assertTrue(asc.startswith(b"old line\r\n"), asc)
        new = asc[len(b"old line\r\n"):]
        self.assertEqual(new.count(b"\n"), new.count(b"\r\n"), new)
        decoded = subprocess.run([KISSDECODE], input=sent, capture_output=True, check=True).stdout
        self.assertEqual(len(STAMP.findall(decoded)), 3)  # the short frame is dropped
        self.assertEqual(STAMP.sub(b"STAMP", new.replace(b"\r\n", b"\n")),
                         STAMP.sub(b"STAMP", decoded))

    def test_off_and_on_again(self):
        t = self.start()
        # Both names on one line: the second prompt does not wait.
        self.switch_on(t, "one.raw", "one.asc")
        t.wait_for(MENU, row=25)
        self.assertEqual(read(self.path("one.raw")), b"")
        self.send_frame(t, "W1AW", "CQ", "frame one\r")
        t.send_keys("d")
        self.wait_closed(t, "one.raw", "one.asc")
        # Off: no redraw, the window goes on from where it was.
        self.send_frame(t, "W1AW", "CQ", "after off\r", row=23)
        self.assertIn("frame one", "\n".join(t.capture()[:24]))

        self.switch_on(t, "two.raw", "two.asc")
        t.wait_for(MENU, row=25)
        frame_two = kiss(ui_frame("W1AW", 0, "CQ", 0, "frame two\r"))
        self.tnc.write(frame_two)
        t.wait_for("frame two")
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)
        self.assertNotIn(b"frame two", read(self.path("one.raw")))
        self.assertNotIn(b"frame two", read(self.path("one.asc")))
        self.assertEqual(read(self.path("two.raw")), frame_two)
        self.assertIn(b"frame two\r\n", read(self.path("two.asc")))

    def test_written_out_while_the_reader_waits(self):
        # A burst of frames and then half a frame: while satmon waits for the
        # rest, everything taken so far is in both files, not in a buffer.
        t = self.start()
        self.switch_on(t, "run.raw", "run.asc")
        t.wait_for(MENU, row=25)
        frames = [kiss(ui_frame("W1AW", 0, "CQ", 0, f"burst {i:03d}\r")) for i in range(60)]
        half = kiss(ui_frame("W1AW", 0, "CQ", 0, "never finished\r"))[:20]
        sent = b"".join(frames) + half
        self.tnc.write(sent)
        wait_until(lambda: read(self.path("run.raw")) == sent, "the burst in run.raw",
                   detail=lambda: read(self.path("run.raw"))[-80:])
        asc = read(self.path("run.asc"))
        self.assertEqual([int(n) for n in re.findall(rb"burst (\d+)\r\n", asc)], list(range(60)))
        self.assertNotIn(b"never", asc)

    def test_names_too_long_are_refused(self):
        t = self.start()
        raw_long, asc_long = "r" * 40, "a" * 54
        self.switch_on(t, raw_long)
        t.wait_for("at most 39 characters")
        t.wait_until(lambda l: sum("Input raw data dump file:" in x for x in l) == 2,
                     what="raw prompt asked again")
        self.answer(t, "ok.raw")
        t.wait_for("Input ascii dump file:")
        self.answer(t, asc_long)
        t.wait_for("at most 53 characters")
        t.wait_until(lambda l: sum("Input ascii dump file:" in x for x in l) == 2,
                     what="ascii prompt asked again")
        self.answer(t, "ok.asc")
        t.wait_for(MENU, row=25)
        self.assertEqual(sorted(os.listdir(self.cwd)), ["ok.asc", "ok.raw"])

    def test_files_that_cannot_be_opened(self):
        os.mkdir(self.path("adir"))
        t = self.start()
        cases = [
            # raw name, ascii name, reason, files made
            ("adir", "x.asc", "Is a directory", []),
            ("x.raw", "nodir/x.asc", "No such file or directory", []),  # x.raw made, then removed
            ("nodir/x.raw", "y.asc", "No such file or directory", []),
        ]
        for raw, asc, reason, made in cases:
            with self.subTest(raw=raw, asc=asc):
                before = set(os.listdir(self.cwd))
                self.switch_on(t, raw, asc)
                # Stays until a key: recording is plainly off.
                failed = asc if made or raw == "x.raw" else raw
                self.still_there(t, f"Error opening files: {failed}: {reason}")
                self.assertNotIn(MENU, t.screen())
                t.send_keys("x")
                t.wait_for(MENU, row=25)
                self.assertEqual(sorted(set(os.listdir(self.cwd)) - before), made)
                self.assertFalse({self.path(n) for n in made} & open_paths(satmon_pid(t)))
                self.send_frame(t, "W1AW", "CQ", f"after {raw}\r")
                for n in made:
                    self.assertEqual(read(self.path(n)), b"")


if __name__ == "__main__":
    unittest.main()
