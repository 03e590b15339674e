"""Frames scrolling the monitor window reach the terminal as a scroll of the
rows above the status row where the terminal can scroll a region, not as
those rows drawn again; a terminal that cannot gets them drawn again. The
screen is the same either way, at every height (the history above the
window in a tall terminal moves with it)."""
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

import test_sizes as sizes
from e2e import SatmonCase, read, wait_until

# The capabilities a terminal scrolls part of its screen with: a scroll
# region, scrolling forward and back, inserting and deleting lines.
SCROLL_CAPS = ("csr", "ind", "indn", "ri", "rin", "il", "il1", "dl", "dl1")
SET_REGION = re.compile(rb"\x1b\[\d+;\d+r")     # xterm's csr
# A scrolled frame costs its line and the control sequences around it (the
# region set and put back, the scroll, two cursor moves: about 40 bytes). A
# redraw of the window would cost all of its lines, each 16 characters or more.
CONTROL_BYTES_PER_FRAME = 64


def scroll_bound(lines):
    """The most the frames of lines may cost when each is a scroll."""
    return sum(len(line) + CONTROL_BYTES_PER_FRAME for line in lines)


def without_scrolling(directory):
    """A terminal description of xterm-256color without SCROLL_CAPS, compiled
    into directory; its name (for TERM, with TERMINFO=directory)."""
    name = "xterm-noscroll"
    source = subprocess.run(["infocmp", "-x", "xterm-256color"], check=True,
                            capture_output=True, text=True).stdout
    source = re.sub(r"^xterm-256color\|[^,]*,", f"{name}|xterm without scrolling,", source,
                    flags=re.M)
    for cap in SCROLL_CAPS:
        source = re.sub(rf"(?<=[\s,]){cap}=[^,]*,", "", source)
    path = os.path.join(directory, "noscroll.src")
    with open(path, "w") as f:
        f.write(source)
    subprocess.run(["tic", "-x", "-o", directory, path], check=True, capture_output=True)
    return name


class ScrollTest(SatmonCase, unittest.TestCase):
    def feed(self, t, first, count):
        """count one-line frames from number first, each once the one before
        is shown; their lines."""
        lines = []
        for i in range(first, first + count):
            data, line = sizes.sabm(i)
            self.tnc.write(data)
            t.wait_for(line)
            lines.append(line)
        return lines

    def written_during(self, t, action):
        """What satmon wrote to its terminal while action ran (tmux's pipe-pane)."""
        out = os.path.join(t.dir, "output")
        done = os.path.join(t.dir, "output.done")
        t._tmux("pipe-pane", "-O", f"cat > {shlex.quote(out)}; : > {shlex.quote(done)}")
        result = action()
        t._tmux("pipe-pane")            # stops the copy: cat reads to the end and ends
        wait_until(lambda: os.path.exists(done), "the pane's copy written out")
        return read(out), result

    def scroll_frames(self, size, env=None):
        """satmon at size with the window full, then 20 frames each sent once
        the one before is shown: the bytes those frames cost, their lines."""
        t = self.start(env=env, size=size)
        before = self.feed(t, 0, size[1] + 5)
        data, after = self.written_during(t, lambda: self.feed(t, size[1] + 5, 20))
        t.wait_until(lambda l: l == sizes.monitor_screen(before + after, size[1]),
                     what=f"the monitor at {size}")
        t.close()
        return data, after

    def test_a_frame_costs_a_scroll_and_its_line(self):
        for size in sizes.SIZES:
            with self.subTest(size=size):
                data, lines = self.scroll_frames(size)
                self.assertRegex(data, SET_REGION)
                self.assertLess(len(data), scroll_bound(lines), data)

    def test_a_terminal_without_scrolling_gets_the_rows_drawn(self):
        terminfo = tempfile.mkdtemp(prefix="satmon-terminfo-")
        self.addCleanup(shutil.rmtree, terminfo, True)
        name = without_scrolling(terminfo)
        for size in (sizes.SIZES[0], sizes.SIZES[2]):
            with self.subTest(size=size):
                data, lines = self.scroll_frames(size, env={"TERM": name, "TERMINFO": terminfo})
                self.assertNotRegex(data, SET_REGION)
                # The rows that changed, each frame: more than a scroll costs.
                self.assertGreater(len(data), scroll_bound(lines))


if __name__ == "__main__":
    unittest.main()
