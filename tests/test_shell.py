"""The shell escape (key U) end to end: the user's shell runs in the same
terminal, satmon waits for it and comes back, and bytes that arrived
meanwhile are received and recorded afterwards."""
import unittest

from e2e import MENU, SatmonCase
from kissenc import kiss, ui_frame


class ShellTest(SatmonCase, unittest.TestCase):
    def run_shell(self, shell):
        t = self.start(env={"SHELL": shell})
        self.record_on(t, "u.raw", "u.asc")

        t.send_keys("u")
        t.wait_until(lambda l: MENU not in l[24], what="monitor gone")
        # The terminal is in its normal mode: the line is echoed and run.
        t.send_keys("echo shell-$((6*7))", "Enter")
        t.wait_for("shell-42")
        during = kiss(ui_frame("W1AW", 0, "CQ", 0, "sent during the shell\r"))
        self.tnc.write(during)
        # Ctrl-C belongs to the shell; satmon must survive it.
        t.send_keys("C-c")
        t.send_keys("echo still-$((1+1))", "Enter")
        t.wait_for("still-2")
        self.assertNotIn("sent during the shell", t.screen())

        t.send_keys("exit", "Enter")
        lines = t.wait_for(MENU, row=25)
        self.assertNotIn("shell-42", "\n".join(lines))
        t.wait_for("sent during the shell")
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)
        with open(self.path("u.raw"), "rb") as f:
            self.assertEqual(f.read(), during)

    def test_shell_runs_and_the_monitor_comes_back(self):
        self.run_shell("/bin/sh")

    def test_unrunnable_shell_falls_back_to_sh(self):
        self.run_shell("/nonexistent/shell")


if __name__ == "__main__":
    unittest.main()
