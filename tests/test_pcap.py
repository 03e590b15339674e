"""The capture (--pcap FILE) end to end, read back by tshark: AX.25 fields and
times as satmon showed them, appending over runs, a capture cut by SIGKILL or
by a crash in the middle of a record, files refused at start-up, a reader
that stalls; kissdecode of a capture gives the monitor's own lines."""
import calendar
import fcntl
import os
import signal
import struct
import subprocess
import threading
import time
import unittest

from e2e import MENU, SATMON, STAMP, SatmonCase, read, satmon_pid, wait_until
from harness import Tmux, build_path
from kissenc import address, frame, kiss, ui_frame
from tnc import TcpTnc

KISSDECODE = build_path("kissdecode")
PCAP_HEADER = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 202)
# ax25.src and ax25.dst are the address blocks as bytes; the columns their text.
FIELDS = ["frame.time_epoch", "_ws.col.Source", "_ws.col.Destination", "ax25.src", "ax25.dst",
          "ax25.ctl", "ax25.pid", "data.data"]


def records(path):
    """(seconds, microseconds, data) of every whole record, and whether the file
    ends on one."""
    return records_of(read(path))


def records_of(b):
    assert b[:24] == PCAP_HEADER, b[:24]
    out, at = [], 24
    while at + 16 <= len(b):
        sec, usec, incl, orig = struct.unpack_from("<IIII", b, at)
        if at + 16 + incl > len(b):
            break
        out.append((sec, usec, b[at + 16:at + 16 + incl]))
        at += 16 + incl
    return out, at == len(b)


def tshark(path):
    """tshark's fields of every frame, its exit status and its messages."""
    r = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=\t",
                        *(a for f in FIELDS for a in ("-e", f))],
                       capture_output=True, encoding="utf-8", errors="replace", timeout=120)
    rows = [dict(zip(FIELDS, line.split("\t"))) for line in r.stdout.splitlines()]
    return rows, r.returncode, r.stderr


def call(name, ssid):
    return name if ssid == 0 else f"{name}-{ssid}"


def mixed_frames(n):
    """n frames as (AX.25 bytes, what tshark should show): UI frames of every
    length up to 299 bytes with FEND and FESC in their data, I frames, S frames
    (RR, RNR, REJ) and U frames (SABM, UA, DISC, DM)."""
    calls = ["W1AW", "N0CALL", "KB1XYZ", "K2ABC"]  # no satellite: no calibration needed
    out = []
    for i in range(n):
        src, dst = calls[i % 4], calls[(i + 1) % 4]
        s_ssid, d_ssid = i % 16, (i // 16) % 16
        kind = i % 6
        info = bytes((i + k) % 256 for k in range((i * 37) % 284))
        if i % 7 == 0:
            info = info[:283 - 4] + b"\xc0\xdb\xc0\xdb" if info else b"\xc0\xdb"
        if i % 50 == 0:
            info = bytes(range(256)) + b"x" * 27  # 299 bytes in all, escapes among them
        if kind <= 2:
            control, pid = 0x03, 0xF0
        elif kind == 3:
            control, pid = ((i % 8) << 5) | ((i // 8 % 8) << 1), 0xF0  # I
        elif kind == 4:
            control, pid, info = ((i % 8) << 5) | (0x01, 0x05, 0x09)[i % 3], None, b""  # S
        else:
            control, pid, info = (0x2F, 0x63, 0x43, 0x0F)[i % 4], None, b""  # U
        rest = (bytes([pid]) if pid is not None else b"") + info
        data = frame(src, s_ssid, dst, d_ssid, control, rest)
        assert len(data) <= 299
        out.append((data, {"_ws.col.Source": call(src, s_ssid),
                           "_ws.col.Destination": call(dst, d_ssid),
                           "ax25.src": address(src, s_ssid, True).hex(":"),
                           "ax25.dst": address(dst, d_ssid).hex(":"),
                           "ax25.ctl": f"0x{control:02x}",
                           "ax25.pid": f"0x{pid:02x}" if pid is not None else "",
                           "data.data": info.hex() if pid is not None else ""}))
    return out


class PcapTest(SatmonCase, unittest.TestCase):
    def start_with(self, *args):
        # The option among the arguments, before and after a port setting.
        env = {"SATMON_COM1": self.tnc.device, "SHELL": "/bin/sh"}
        t = Tmux([SATMON, *args], cwd=self.cwd, env=env)
        self.addCleanup(t.close)
        t.wait_for(MENU, row=25)
        return t

    def send_all(self, datas, path, before=0):
        """Sends the frames and waits until the capture holds them all."""
        self.tnc.write(b"".join(kiss(d) for d in datas))
        wait_until(lambda: len(records(path)[0]) >= before + len(datas),
                   f"{before + len(datas)} records", timeout=60)

    def test_tshark_reads_what_satmon_showed(self):
        frames = mixed_frames(3000)
        first = time.time()
        t = self.start_with("--pcap", "cap.pcap", "COM1:9600,N,8,1")
        # The ascii dump holds what the monitor showed.
        t.send_keys("d")
        t.wait_for("Input raw data dump file:", row=1)
        self.answer(t, "cap.raw")
        t.wait_for("Input ascii dump file:", row=2)
        self.answer(t, "cap.asc")
        t.wait_for(MENU, row=25)
        self.send_all([d for d, _ in frames], self.path("cap.pcap"))
        last = time.time()
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)

        rows, status, err = tshark(self.path("cap.pcap"))
        self.assertEqual(status, 0, err)
        self.assertEqual(len(rows), len(frames))
        for i, ((data, want), got) in enumerate(zip(frames, rows)):
            self.assertEqual({k: got[k] for k in want}, want, f"frame {i}")
        times = [float(r["frame.time_epoch"]) for r in rows]
        self.assertEqual(times, sorted(times))
        self.assertTrue(first - 1 <= times[0] and times[-1] <= last + 1, (first, times[0], times[-1]))
        # The stamps on screen are the capture's times of the UI frames.
        shown = [calendar.timegm(time.strptime(m.group(0).decode(), "%a %b %d %H:%M:%S %Y"))
                 for m in STAMP.finditer(read(self.path("cap.asc")))]
        ui = [int(tm) for tm, r in zip(times, rows) if r["ax25.ctl"] == "0x03"]
        self.assertEqual(shown, ui)
        self.assertEqual(len(ui), 1500)

        # kissdecode of the capture gives the monitor's lines, stamps and all;
        # of the raw dump the same lines with other stamps.
        from_pcap = subprocess.run([KISSDECODE, self.path("cap.pcap")], capture_output=True,
                                   check=True).stdout
        self.assertEqual(from_pcap, read(self.path("cap.asc")).replace(b"\r\n", b"\n"))
        from_raw = subprocess.run([KISSDECODE, self.path("cap.raw")], capture_output=True,
                                  check=True).stdout
        self.assertEqual(STAMP.sub(b"STAMP", from_raw), STAMP.sub(b"STAMP", from_pcap))

    def test_runs_append_and_a_cut_capture_reads_to_its_last_whole_record(self):
        open(self.path("cap.pcap"), "wb").close()  # empty: started
        runs = [mixed_frames(120)[:60], mixed_frames(120)[60:]]
        t = self.start_with("--pcap=cap.pcap")
        self.send_all([d for d, _ in runs[0]], self.path("cap.pcap"))
        # SIGKILL in the middle of a stream of frames: the file ends on a whole record.
        sender = threading.Thread(target=self.tnc.write,
                                  args=(b"".join(kiss(d) for d, _ in runs[1]),))
        sender.start()
        wait_until(lambda: len(records(self.path("cap.pcap"))[0]) > 70, "frames of the second lot")
        os.kill(satmon_pid(t), signal.SIGKILL)
        sender.join()
        # The file ends on a whole record, or (killed inside a write of
        # gathered records) in one that the next run takes away.
        recs, whole = records(self.path("cap.pcap"))
        rows, status, err = tshark(self.path("cap.pcap"))
        self.assertEqual(len(rows), len(recs), err)
        kept = len(recs)
        if whole:
            self.assertEqual(status, 0, err)
            # A crash of some other writer in the middle of a record: tshark
            # reads up to the last whole one.
            with open(self.path("cap.pcap"), "ab") as f:
                f.write(struct.pack("<IIII", 1, 2, 40, 40) + b"\x00" * 10)
            rows, _, err = tshark(self.path("cap.pcap"))
            self.assertEqual(len(rows), kept, err)
        # The next run takes the cut part away and appends.
        t.close()
        extra = [d for d, _ in mixed_frames(5)]
        t = self.start_with("--pcap", "cap.pcap")
        self.send_all(extra, self.path("cap.pcap"), before=kept)
        t.send_keys("q")
        self.assertEqual(t.wait_exit(), 0)
        recs, whole = records(self.path("cap.pcap"))
        self.assertTrue(whole)
        rows, status, err = tshark(self.path("cap.pcap"))
        self.assertEqual((status, len(rows)), (0, kept + 5), err)
        sent = [d for d, _ in runs[0] + runs[1]][:kept] + extra
        self.assertEqual([r[2] for r in recs], [b"\x00" + d for d in sent])

    def test_files_that_are_no_capture_are_refused(self):
        ethernet = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
        cases = [("text", b"not a capture\n", "not a pcap capture"),
                 ("raw KISS", kiss(ui_frame("W1AW", 0, "CQ", 0, "x\r")), "not a pcap capture"),
                 ("Ethernet", ethernet, "another link type"),
                 ("cut header", PCAP_HEADER[:10], "header is cut short")]
        for what, content, message in cases:
            with self.subTest(what):
                with open(self.path("x.pcap"), "wb") as f:
                    f.write(content)
                r = subprocess.run([SATMON, "--pcap", "x.pcap"], cwd=self.cwd, capture_output=True,
                                   encoding="utf-8", timeout=10,
                                   env={**os.environ, "SATMON_COM1": self.tnc.device})
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("x.pcap", r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(read(self.path("x.pcap")), content)

    def stalled_fifo(self):
        """A FIFO whose reader never reads, smaller than what is gathered (a
        write of all of it would be cut); a function giving what it got."""
        os.mkfifo(self.path("cap.pcap"))
        reader = os.open(self.path("cap.pcap"), os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 16384)

        def given():
            got = b""
            while chunk := os.read(reader, 65536):
                got += chunk
            return got
        return "cap.pcap", "its reader takes nothing", given

    def full_disk(self):
        """A capture on a full 64 KB tmpfs; a function giving the file."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        os.mkdir(self.path("full"))
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,nr_inodes=64", "none",
                        self.path("full")], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.path("full")])
        return "full/cap.pcap", "No space left on device", lambda: read(self.path("full/cap.pcap"))

    def test_a_capture_that_cannot_be_written_stops_on_a_whole_record_and_says_so(self):
        for case in (self.stalled_fifo, self.full_disk):
            with self.subTest(case.__name__):
                # Over TCP the frames queue up behind the one being read, so
                # they are gathered before they are written.
                self.setUp()  # another TNC and working directory
                self.tnc.close()
                self.tnc = TcpTnc()
                self.addCleanup(self.tnc.close)
                name, reason, given = case()
                t = self.start_with("--pcap", name)
                big = ui_frame("W1AW", 0, "CQ", 0, "x" * 280)
                self.tnc.write(kiss(big) * 400)  # more than the file can take
                t.wait_for(f"Capture stopped: {name}: {reason}", row=25, timeout=20)
                # What was taken, gathered or not, is whole records.
                recs, whole = records_of(given())
                self.assertTrue(whole, "the capture holds a cut record")
                self.assertEqual({r[2] for r in recs}, {b"\x00" + big})
                self.send_frame(t, "N0CALL", "CQ", "still monitoring\r")
                self.still_there(t, "Capture stopped", row=25)
                t.send_keys("q")
                self.assertEqual(t.wait_exit(), 1)
                t.wait_for(f"satmon: Capture stopped: {name}: {reason}")


class CaptureReadersTest(unittest.TestCase):
    """tncsim writes a capture of its passes; tlmexport takes each row's time
    from it to the millisecond, and kissdecode each UI stamp, as tshark reads them."""

    def test_times_come_from_the_capture(self):
        import datetime
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            cap = os.path.join(d, "g.pcap")
            subprocess.run([build_path("tncsim"), "--write", cap, "--generate", "--count", "40",
                            "--seed", "7"], check=True)
            epochs = [float(l.split()[0]) for l in subprocess.run(
                ["tshark", "-r", cap, "-T", "fields", "-e", "frame.time_epoch"],
                capture_output=True, text=True, check=True).stdout.split("\n") if l.strip()]
            self.assertEqual(len(epochs), 40)

            def iso(t):
                return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
                    "%Y-%m-%dT%H:%M:%S.") + f"{int(t * 1000) % 1000:03d}Z"

            root = os.environ.get("SATMON_ROOT", os.path.join(os.path.dirname(__file__), ".."))
            rows = subprocess.run([build_path("tlmexport"), "--cal", os.path.join(root, "samples"),
                                   cap], capture_output=True, text=True, check=True).stdout
            frames = {}
            for line in rows.splitlines()[1:]:
                time_utc, number = line.split(",")[:2]
                frames[int(number)] = time_utc
            self.assertTrue(frames)
            for number, time_utc in frames.items():
                self.assertEqual(time_utc, iso(epochs[number - 1]), f"frame {number}")

            lines = subprocess.run([KISSDECODE, cap], capture_output=True,
                                   check=True).stdout.decode("latin-1")
            stamps = [l[18:42] for l in lines.splitlines() if l[18:21] in
                      ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")]
            self.assertTrue(stamps)
            want = {time.strftime("%a %b %d %H:%M:%S %Y", time.gmtime(int(t))) for t in epochs}
            self.assertLessEqual(set(stamps), want)


if __name__ == "__main__":
    unittest.main()
