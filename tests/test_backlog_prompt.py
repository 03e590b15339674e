"""A minute at the prompt of D, between the two names, while a TNC on a pty
sends at 9600 bit/s and never waits: once recording is on, the raw dump
holds every byte of that minute and the ascii dump every frame, each with
the time it was received."""
import unittest

from paced import BacklogChecks, PacedSender
from e2e import MENU, SatmonCase

SECONDS = 60


class BacklogPromptTest(BacklogChecks, SatmonCase, unittest.TestCase):
    def test_a_minute_at_the_dump_prompt(self):
        t = self.start()
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "p.raw")
        t.wait_for("Input ascii dump file:")
        sender = PacedSender(self.tnc)
        sender.run(SECONDS)
        self.answer(t, "p.asc")
        t.wait_for(MENU, row=25)
        self.check_backlog(t, sender, "p.raw", "p.asc")
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
