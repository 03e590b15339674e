"""A minute inside the shell (key U) while a TNC on a pty sends at 9600
bit/s and never waits: nothing is lost, everything is recorded, and each
frame keeps the time it was received."""
import unittest

from paced import BacklogChecks, PacedSender
from e2e import MENU, SatmonCase

SECONDS = 60


class BacklogShellTest(BacklogChecks, SatmonCase, unittest.TestCase):
    def test_a_minute_in_the_shell(self):
        t = self.start()
        self.record_on(t, "u.raw", "u.asc")
        t.send_keys("u")
        t.wait_until(lambda l: MENU not in l[24], what="monitor gone")
        t.send_keys("echo in-$((6*7))", "Enter")
        t.wait_for("in-42")
        sender = PacedSender(self.tnc)
        sender.run(SECONDS)
        t.send_keys("exit", "Enter")
        t.wait_for(MENU, row=25)
        self.check_backlog(t, sender, "u.raw", "u.asc")
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
