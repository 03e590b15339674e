"""A minute at a pause of F (a status frame) while a TNC on a pty sends at
9600 bit/s and never waits. F ends recording, so Q at the pause is followed
at once by D: the monitor reads a frame before it looks at the keys again,
and everything after that frame is recorded: nothing the TNC sent is lost."""
import unittest

from kissenc import kiss, ui_frame
from paced import BacklogChecks, PacedSender
from e2e import MENU, PACSAT_CAL, SatmonCase, status_text, write_cal

SECONDS = 60
GO_ON = "Q=Quit,space to continue"


class BacklogPauseTest(BacklogChecks, SatmonCase, unittest.TestCase):
    def test_a_minute_at_a_file_pause(self):
        write_cal(self.cwd, "PACSAT", PACSAT_CAL)
        with open(self.path("status.raw"), "wb") as f:
            f.write(kiss(ui_frame("PACSAT", 1, "STATUS", 0, status_text(0x5C, 7, 2, 0x80))))
        t = self.start()
        t.send_keys("f")
        t.wait_for("Input raw data file to read:", row=1)
        self.answer(t, "status.raw")
        t.wait_for(GO_ON, row=25)
        sender = PacedSender(self.tnc)
        sender.run(SECONDS)
        t.send_keys("q", "d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "f.raw", "f.asc")
        t.wait_for(MENU, row=25)
        self.check_backlog(t, sender, "f.raw", "f.asc", skipped=1)
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
