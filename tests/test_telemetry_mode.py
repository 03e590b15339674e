"""Live telemetry (key T) end to end: telemetry, status and uptime frames from
a pty TNC at their screen places, the way back on any key, recording going on,
and a missing calibration file."""
import os
import unittest

from e2e import (DOVE_CAL, MENU, OOPS, PACSAT_CAL, SatmonCase, channel_field, status_text,
                 tlm_row, write_cal)
from kissenc import kiss, ui_frame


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
        # PACSAT's values went with its name: only DOVE's channel stands.
        rf = channel_field("RF Power", 32.0, "W")
        self.assertEqual(lines[2], tlm_row((1, rf)))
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
                t.wait_until(lambda l: l[24] == "PACSAT   " + MENU and l[:24] == [""] * 24,
                             what="monitor back, cleared")
                # The next key enters T again: a second code taken as D or Q
                # would have opened the dump prompt or ended the program.
                self.assertFalse(self.exited(t))
                self.enter(t)
        t.send_keys("x")
        t.wait_for(MENU, row=25)

    def test_recording_goes_on(self):
        open(self.path("PACSAT"), "w").close()
        t = self.start()
        self.record_on(t, "t.raw", "t.asc")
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
        self.wait_closed(t, "t.raw", "t.asc")
        with open(self.path("t.raw"), "rb") as f:
            self.assertEqual(f.read(), sent)
        with open(self.path("t.asc"), "rb") as f:
            text = f.read()
        self.assertEqual([line[:6].rstrip() for line in text.split(b"\r\n") if b">" in line],
                         [b"W1AW", b"PACSAT", b"PACSAT"])
        self.assertIn(b"nothing to show\r\n", text)
        self.assertIn(b"uptime is 2/00:00:00.\r\n", text)

    def test_calibration_edited_while_running(self):
        # The next change reads the edited file; a removed one ends the program.
        write_cal(self.cwd, "PACSAT", PACSAT_CAL)
        write_cal(self.cwd, "DOVE", DOVE_CAL)
        t = self.start()
        self.enter(t)
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "TLM", 0, "00:80\r")))
        t.wait_for(channel_field("Battery V", 65.0, "V").rstrip(), row=3)
        write_cal(self.cwd, "PACSAT", [(0, "Battery V", 1, 1, 0, "V")])
        self.tnc.write(kiss(ui_frame("DOVE", 1, "TLM", 0, "01:10\r")))
        t.wait_for("RF Power", row=3)
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "TLM", 0, "00:80\r")))
        t.wait_for(channel_field("Battery V", 129.0, "V").rstrip(), row=3)
        os.unlink(self.path("PACSAT"))
        self.tnc.write(kiss(ui_frame("DOVE", 1, "TLM", 0, "01:10\r")))
        self.tnc.write(kiss(ui_frame("PACSAT", 1, "TLM", 0, "00:80\r")))
        self.assertEqual(t.wait_exit(), 1)
        t.wait_for(OOPS)

    def test_missing_calibration_file(self):
        t = self.start()
        self.enter(t)
        self.tnc.write(kiss(ui_frame("DOVE", 1, "TLM", 0, "00:80\r")))
        self.assertEqual(t.wait_exit(), 1)
        # Printed once the terminal is restored, so it stays.
        t.wait_for(OOPS)


if __name__ == "__main__":
    unittest.main()
