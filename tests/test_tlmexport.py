"""tlmexport end to end: a small ascii dump (CR LF, two satellite changes) and
the raw recording of the same frames exported to CSV and checked field by
field against values worked out by hand from the calibration files; the
calibration directory, unreadable input, a missing calibration file, and a
plot written through gnuplot."""
import csv
import io
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import unittest

from e2e import wait_until
from harness import ROOT, build_path
from kissenc import frame, kiss, ui_frame

TLMEXPORT = build_path("tlmexport")
KISSDECODE = build_path("kissdecode")
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
DUMP = os.path.join(FIXTURES, "tlm_pass.txt")
CAL = os.path.join(FIXTURES, "tlmcal")
HEADER = ["time_utc", "frame", "satellite", "channel", "name", "raw", "value", "unit"]

STATUS = "00 00 00 5C 00 00 07 02 00 80 00 00\r"
# The frames of tlm_pass.txt, in order: (source, SSID, destination, SSID, info);
# the one I frame has no stamp in the dump.
FRAMES = [
    ("PACSAT", 11, "BCAST", 0, "PB: Empty.\rSecond line\r"),
    ("PACSAT", 11, "TLM", 0, "00:2E 01:DC 02:FF 03:10 04:80\r"),
    ("PACSAT", 11, "STATUS", 0, STATUS),
    ("JA1QRS", 2, "PACSAT", 11, None),
    ("DOVE", 1, "TLM", 0, "00:7B 01:14 02:64\r"),
    ("DOVE", 1, "STATUS", 0, STATUS),
    ("W1AW", 0, "CQ", 0, "pacsat and dove, in lower case\r"),
    ("DOVE", 1, "TLM", 0, "02:C8\r"),
    ("PACSAT", 11, "TLM", 0, "00:01 01:00\r"),
]


def raw_recording():
    out = b""
    for src, ss, dst, ds, info in FRAMES:
        if info is None:                   # I frame, control 0x00, PID F0
            out += kiss(frame(src, ss, dst, ds, 0x00, b"\xf0DIR\r"))
        else:
            out += kiss(ui_frame(src, ss, dst, ds, info))
    return out


T1, T2, T3, T4, T5, T6 = ("1991-03-10T14:05:09Z", "1991-03-10T14:05:10Z", "1991-03-10T14:20:31Z",
                          "1991-03-10T14:20:32Z", "1991-03-10T14:21:05Z", "1991-03-10T14:40:00Z")
# Values from tlmcal/PACSAT and tlmcal/DOVE, v = a + b*x + c*x*x, three decimals:
TELEMETRY = [
    (T1, "2", "PACSAT", "0", "BATT VOLTS", "46", "2.875", "V"),     # 0.0625 * 46
    (T1, "2", "PACSAT", "1", "BOX TEMP", "220", "59.600", "C"),     # -35 + 0.43 * 220
    (T1, "2", "PACSAT", "2", "RF POWER", "255", "3.999", "W"),      # 6.15e-5 * 255^2 = 3.99904
    (T1, "2", "PACSAT", "3", 'Solar, "A"', "16", "33.500", "mA"),   # 1.5 + 2 * 16
    (T1, "2", "PACSAT", "4", "", "128", "", ""),                    # no calibration line
    # the satellite changes: DOVE's file
    (T3, "5", "DOVE", "0", "BUS V", "123", "12.300", "V"),          # 0.1 * 123
    (T3, "5", "DOVE", "1", "BOX TEMP", "20", "25.000", "C"),        # 5 + 20
    (T3, "5", "DOVE", "2", "CURRENT", "100", "50.000", "mA"),       # -10 + 50 + 0.001 * 10000
    (T5, "8", "DOVE", "2", "CURRENT", "200", "130.000", "mA"),      # -10 + 100 + 40
    # and back to PACSAT
    (T6, "9", "PACSAT", "0", "BATT VOLTS", "1", "0.062", "V"),      # 0.0625: the tie rounds to even
    (T6, "9", "PACSAT", "1", "BOX TEMP", "0", "-35.000", "C"),
]
# Offsets 9, 18, 21, 27 hold 5C, 07, 02, 80. PACSAT inverts TXA and TXB, DOVE
# does not; SbT is bit 7 of 80, inverted.
STATUS_ROWS = [
    (T2, "3", "PACSAT", "", "TXA", "2", "1", ""),
    (T2, "3", "PACSAT", "", "TXB", "2", "0", ""),
    (T2, "3", "PACSAT", "", "TX Pwr", "7", "7", ""),
    (T2, "3", "PACSAT", "", "SbT", "128", "0", ""),
    (T2, "3", "PACSAT", "", "BCR", "92", "92", ""),
    (T4, "6", "DOVE", "", "TXA", "2", "0", ""),
    (T4, "6", "DOVE", "", "TXB", "2", "1", ""),
    (T4, "6", "DOVE", "", "TX Pwr", "7", "7", ""),
    (T4, "6", "DOVE", "", "SbT", "128", "0", ""),
    (T4, "6", "DOVE", "", "BCR", "92", "92", ""),
]
ALL_ROWS = sorted(TELEMETRY + STATUS_ROWS, key=lambda r: (int(r[1]), r[3] == ""))


def read_all(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args, cwd=None, env=None):
    return subprocess.run([TLMEXPORT, *args], capture_output=True, timeout=60, cwd=cwd,
                          env=env)


def rows_of(data):
    """The CSV records, after checking the header row and the CR LF record ends."""
    text = data.decode("latin-1")
    assert re.fullmatch(r"([^\n]*\r\n)*", text), "records must end with CR LF"
    records = list(csv.reader(io.StringIO(text, newline="")))
    assert records[0] == HEADER, records[0]
    return [tuple(r) for r in records[1:]]


class TlmexportTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tlmexport-")
        self.raw = os.path.join(self.dir, "pass.kiss")
        with open(self.raw, "wb") as f:
            f.write(raw_recording())

    def tearDown(self):
        shutil.rmtree(self.dir)

    def export(self, *args, **kw):
        r = run(*args, **kw)
        self.assertEqual(r.returncode, 0, r.stderr)
        return rows_of(r.stdout)

    def compare(self, got, want):
        self.assertEqual(len(got), len(want), got)
        for g, w in zip(got, want):
            for name, gf, wf in zip(HEADER, g, w):
                self.assertEqual(gf, wf, f"{name} of {w}")

    def test_interleaved_satellites_keep_their_own_names(self):
        # Thousands of frames, so that they are split among the workers and
        # batches: PACSAT and DOVE alternate, some frames name neither (the
        # satellite before stays current), and each row must carry the name
        # and value of its own satellite's calibration.
        lines, want = [], []
        sats = ["PACSAT", "DOVE", None, "PACSAT", None, None, "DOVE"]
        current = None
        for n in range(1, 12001):
            sat = sats[n % len(sats)]
            src = f"{sat:6s}-1" if sat else "W1AW  -0"
            lines.append(f"{src}>TLM   -0 Sun Mar 10 14:05:09 1991\r\n00:{n % 256:02X}\r\n")
            current = sat or current
            if current:
                name, value = (("BATT VOLTS", f"{0.0625 * (n % 256):.3f}") if current == "PACSAT"
                               else ("BUS V", f"{0.1 * (n % 256):.3f}"))
                want.append((T1, str(n), current, "0", name, str(n % 256), value, "V"))
        dump = os.path.join(self.dir, "interleaved.txt")
        with open(dump, "w") as f:
            f.write("".join(lines))
        got = self.export("--cal", CAL, dump)
        self.assertEqual(len(got), len(want))
        bad = [(g, w) for g, w in zip(got, want) if g != w]
        self.assertEqual(bad[:3], [])

    def test_output_path_kinds(self):
        # A symlink is followed (the file appears at its target, the link
        # stays); a FIFO and a character device are written in place, never
        # replaced by a file.
        want = self.export("--cal", CAL, self.raw)
        os.mkdir(os.path.join(self.dir, "sub"))
        link = os.path.join(self.dir, "link.csv")
        os.symlink("sub/target.csv", link)
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        cases = [("symlink, dangling", link), ("fifo", fifo)]
        if os.geteuid() == 0:
            null = os.path.join(self.dir, "null")
            os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases.append(("character device", null))
        for what, path in cases:
            with self.subTest(what):
                got = []
                reader = None
                if what == "fifo":
                    reader = threading.Thread(target=lambda: got.append(read_all(fifo)))
                    reader.start()
                r = run("--cal", CAL, "--output", path, self.raw)
                self.assertEqual(r.returncode, 0, r.stderr)
                if reader:
                    reader.join(10)
                    self.assertEqual(rows_of(got[0]), want)
                    self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                elif what.startswith("symlink"):
                    self.assertTrue(os.path.islink(link))
                    self.assertEqual(rows_of(read_all(os.path.join(self.dir, "sub/target.csv"))),
                                     want)
                else:
                    self.assertTrue(stat.S_ISCHR(os.lstat(path).st_mode))
                # No temporary file left beside any of them.
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(".")), [])
                self.assertEqual(sorted(n for n in os.listdir(os.path.join(self.dir, "sub"))
                                        if n.startswith(".")), [])

    def test_first_line_cut_and_no_frames(self):
        # An ascii dump copied from the middle of a line is still an ascii dump,
        # even with a FEND-like byte in the cut line.
        with open(DUMP, "rb") as f:
            cut = b"\xc0" + f.read()[9:]
        path = os.path.join(self.dir, "cut.txt")
        with open(path, "wb") as f:
            f.write(cut)
        got = self.export("--cal", CAL, path)
        self.assertEqual([r[6] for r in got], [r[6] for r in TELEMETRY[len(TELEMETRY) - len(got):]])
        self.assertGreater(len(got), 0)
        # Input without a single frame: a warning and status 1, not an empty CSV.
        for kind, data in [("raw", b"no fend here " * 50), ("ascii", b"just text\r\n" * 30)]:
            with self.subTest(kind):
                junk = os.path.join(self.dir, "junk")
                with open(junk, "wb") as f:
                    f.write(data)
                out = os.path.join(self.dir, "junk.csv")
                r = run("--cal", CAL, "--format", kind, "--output", out, junk)
                self.assertEqual(r.returncode, 1)
                self.assertIn(b"no frame found", r.stderr)
                self.assertFalse(os.path.exists(out))
        # An empty input is still an empty export.
        empty = os.path.join(self.dir, "empty")
        open(empty, "wb").close()
        self.assertEqual(self.export("--cal", CAL, "--format", "raw", empty), [])

    def test_ascii_dump(self):
        self.compare(self.export("--cal", CAL, DUMP), TELEMETRY)
        self.compare(self.export("--cal", CAL, "--status", DUMP), ALL_ROWS)

    def test_raw_recording_gives_the_same_rows_without_times(self):
        # The fixture dump is what the monitor records of these frames.
        decoded = subprocess.run([KISSDECODE, self.raw], capture_output=True, check=True).stdout
        stamp = re.compile(rb"(?<=^.{18})[A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}(?=\r?$)", re.M)
        with open(DUMP, "rb") as f:
            dump = f.read()
        self.assertEqual(stamp.sub(b"STAMP", decoded.replace(b"\n", b"\r\n")),
                         stamp.sub(b"STAMP", dump))

        no_time = [("",) + r[1:] for r in ALL_ROWS]
        self.compare(self.export("--cal", CAL, "--status", self.raw), no_time)
        # Told, not detected: the same.
        self.compare(self.export("--cal", CAL, "--status", "--format", "raw", self.raw), no_time)

    def test_line_ends_and_detection(self):
        with open(DUMP, "rb") as f:
            dump = f.read()
        cases = [
            ("LF only", dump.replace(b"\r\n", b"\n"), ALL_ROWS),
            # A dump cut inside a frame: what came before its first header is no frame.
            ("starts mid-frame", b"01:DC 02:FF\r\n" + dump, ALL_ROWS),
            ("empty", b"", []),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "dump.txt")
                with open(path, "wb") as f:
                    f.write(data)
                self.compare(self.export("--cal", CAL, "--status", path), want)

    def test_a_large_file_and_a_pipe_give_the_same_export(self):
        # A file is split apart by the workers, a pipe read in turn: the same
        # rows, frame numbers and end, across many splitting windows, with a
        # line over the read buffer and a satellite without a calibration
        # file (WEBER) heard far into the dump.
        with open(DUMP, "rb") as f:
            dump = f.read()
        weber = dump.replace(b"DOVE  -1>", b"WEBER -1>")
        big = dump * 6000 + b"x" * (1 << 20) + b"\r\n" + dump * 3000
        for name, data, ok in [("known satellites", big, True), ("one without a file", big + weber, False)]:
            with self.subTest(name):
                path = os.path.join(self.dir, "big.txt")
                with open(path, "wb") as f:
                    f.write(data)
                from_file = run("--cal", CAL, "--status", path)
                with open(path, "rb") as f:
                    piped = subprocess.run(["cat"], stdin=f, capture_output=True, check=True).stdout
                from_pipe = subprocess.run([TLMEXPORT, "--cal", CAL, "--status", "--format", "ascii", "-"],
                                           input=piped, capture_output=True, timeout=60)
                self.assertEqual(from_file.returncode, 0 if ok else 1, from_file.stderr)
                self.assertEqual(from_pipe.returncode, from_file.returncode)
                self.assertEqual(from_pipe.stderr, from_file.stderr)
                self.assertEqual(from_pipe.stdout, from_file.stdout)
                # Without the file: the rows of the frames before WEBER's first,
                # the TLM and STATUS frames of PACSAT.
                rows = rows_of(from_file.stdout)
                self.assertEqual(len(rows), len(ALL_ROWS) * 9000 + (0 if ok else 10))
                self.assertEqual(rows[-1][1], str(9 * 9000 if ok else 9 * 9000 + 3))
        self.assertIn(b"no calibration file WEBER", from_file.stderr)
        self.assertIn(b"needed from frame %d on" % (9 * 9000 + 1 + 4), from_file.stderr)

    def test_a_satellite_first_heard_far_into_a_large_file(self):
        # DOVE is first heard some windows into the split, where the workers
        # work out its rows from its calibration before they go on: its rows
        # are those of the same frames exported alone, and a pipe (read in
        # turn) gives the same export.
        with open(DUMP, "rb") as f:
            dump = f.read()
        without = dump.replace(b"DOVE  -1>", b"W1AW  -1>")
        path = os.path.join(self.dir, "late.txt")
        with open(path, "wb") as f:
            f.write(without * 8000 + dump * 10)
        with open(os.path.join(self.dir, "alone.txt"), "wb") as f:
            f.write(dump * 10)
        from_file = run("--cal", CAL, "--status", path)
        with open(path, "rb") as f:
            from_pipe = subprocess.run([TLMEXPORT, "--cal", CAL, "--status", "--format", "ascii", "-"],
                                       stdin=f, capture_output=True, timeout=60)
        self.assertEqual(from_file.returncode, 0, from_file.stderr)
        self.assertEqual(from_pipe.stdout, from_file.stdout)
        alone = self.export("--cal", CAL, "--status", os.path.join(self.dir, "alone.txt"))
        late = rows_of(from_file.stdout)[-len(alone):]
        shift = 9 * 8000
        self.assertEqual([r[:1] + (str(int(r[1]) - shift),) + r[2:] for r in late], alone)
        self.assertIn("DOVE", {r[2] for r in alone})

    def test_a_dump_cut_short_while_read_ends_with_an_error(self):
        # The dump is read where it lies (mapped): cut short under the export,
        # it ends with an error, not with a crash or as if the CSV were whole.
        with open(DUMP, "rb") as f:
            dump = f.read()
        path = os.path.join(self.dir, "cut.txt")
        with open(path, "wb") as f:
            f.write(dump * (16_000_000 // len(dump)))
        # Its CSV fills the pipe long before the end: it waits there, mapped.
        p = subprocess.Popen([TLMEXPORT, "--cal", CAL, path], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(p.kill)

        def mapped():
            with open(f"/proc/{p.pid}/maps") as f:
                return path in f.read()
        wait_until(mapped, "the dump mapped")
        os.truncate(path, 4096)
        _, err = p.communicate(timeout=60)
        self.assertEqual((p.returncode, err.decode()),
                         (1, "tlmexport: the input file was cut short while it was read\n"))

    def test_calibration_from_the_working_directory_and_sat_filter(self):
        rows = self.export("--sat", "dove", DUMP, cwd=CAL)
        self.compare(rows, [r for r in TELEMETRY if r[2] == "DOVE"])

    def test_output_file(self):
        out = os.path.join(self.dir, "out.csv")
        r = run("--cal", CAL, "--output", out, DUMP)
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)
        with open(out, "rb") as f:
            data = f.read()
        self.compare(rows_of(data), TELEMETRY)
        self.assertIn(b'"Solar, ""A"""', data)
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.csv", "pass.kiss"])

    def test_errors_leave_no_output(self):
        out = os.path.join(self.dir, "out.csv")
        half = os.path.join(self.dir, "cal")
        os.mkdir(half)
        shutil.copy(os.path.join(CAL, "PACSAT"), half)   # DOVE is missing
        cases = [
            ("missing input", [os.path.join(self.dir, "nothing.txt")], "nothing.txt"),
            ("directory", [self.dir], "Is a directory"),
            ("missing calibration file", ["--cal", half, DUMP], "no calibration file DOVE"),
            ("missing calibration directory", ["--cal", os.path.join(self.dir, "no")],
             "No such file"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                if name == "missing calibration directory":
                    args = args + [DUMP]
                r = run("--output", out, *args)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(sorted(os.listdir(self.dir)), ["cal", "pass.kiss"])

        r = run("--bogus", DUMP)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"usage: tlmexport", r.stderr)
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"--plot CHANNELS", r.stdout)

    def test_interrupted_export_leaves_no_output(self):
        # The input is a FIFO that stops half way: the export waits in the
        # middle of its output until SIGTERM ends it.
        fifo = os.path.join(self.dir, "dump.fifo")
        os.mkfifo(fifo)
        out = os.path.join(self.dir, "out.csv")
        p = subprocess.Popen([TLMEXPORT, "--cal", CAL, "--format", "ascii", "--output", out, fifo],
                             stderr=subprocess.PIPE)
        try:
            with open(fifo, "wb") as w, open(DUMP, "rb") as f:
                w.write(f.read()[:200])
                w.flush()
                wait_until(lambda: any(n.startswith(".out.csv.") for n in os.listdir(self.dir)),
                           "a temporary output file", timeout=30)
                p.terminate()
                self.assertEqual(p.wait(timeout=30), -signal.SIGTERM)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()
        self.assertEqual(sorted(os.listdir(self.dir)), ["dump.fifo", "pass.kiss"])

    def test_plot(self):
        for name, source in [("time axis", DUMP), ("frame axis", self.raw)]:
            with self.subTest(name):
                png = os.path.join(self.dir, "pass.png")
                r = run("--cal", CAL, "--plot", "00,box temp,02", "--output", png, source)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(png, "rb") as f:
                    data = f.read()
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertGreater(len(data), 10_000)
                self.assertLess(len(data), 2_000_000)
                self.assertEqual(sorted(os.listdir(self.dir)), ["pass.kiss", "pass.png"])
                os.unlink(png)

    def test_plot_errors(self):
        png = os.path.join(self.dir, "pass.png")
        cases = [
            ("no gnuplot", ["00"], {"PATH": self.dir}, "gnuplot-nox"),
            ("nothing calibrated", ["04,NOT A NAME"], None, "none of the channels"),
        ]
        for name, channels, env, message in cases:
            with self.subTest(name):
                r = run("--cal", CAL, "--plot", *channels, "--output", png, DUMP, env=env)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr.decode())
                self.assertEqual(os.listdir(self.dir), ["pass.kiss"])


if __name__ == "__main__":
    unittest.main()
