"""The SiDS output against a local HTTP server (Python's http.server) that
checks every field of every POST."""
import datetime
import os
import re
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

from outputs import NORAD, Driver, event, free_port, wait_until


class Sids:
    """A telemetry server. answer(post_number, fields) gives (code, text);
    every POST is kept as (code, fields)."""

    def __init__(self, port, answer=None):
        self.port, self.answer = port, answer or (lambda n, f: (201, ""))
        self.posts = []
        self.bad = []
        self.server = None

    def start(self):
        outer = self

        class Handler(BaseHTTPRequestHandler):
            # HTTP/1.0: one request per connection, so stopping the server
            # leaves no kept-alive connection open behind it.

            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"])).decode("ascii")
                if self.path != "/api/telemetry/" or \
                        self.headers["Content-Type"] != "application/x-www-form-urlencoded":
                    outer.bad.append((self.path, self.headers["Content-Type"]))
                pairs = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)
                fields = dict(pairs)
                if len(fields) != len(pairs):
                    outer.bad.append(("repeated field", body))
                code, text = outer.answer(len(outer.posts), fields)
                outer.posts.append((code, fields))
                data = text.encode()
                self.send_response(code)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = HTTPServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def accepted(self):
        return [f for c, f in self.posts if 200 <= c < 300]


def expected_fields(ev):
    t = datetime.datetime.fromtimestamp(ev["time_us"] // 1000 / 1000, datetime.timezone.utc)
    return {
        "noradID": str(NORAD[ev["sat"]]), "source": "DL0SAT/P", "timestamp": t.strftime("%Y-%m-%dT%H:%M:%S.%f")[:23] + "Z",
        "frame": ev["raw"].hex().upper(), "locator": "longLat", "longitude": "11.5000W", "latitude": "48.1250N",
    }


class SidsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="satmon-sids-")
        self.spool = os.path.join(self.dir, "sids-spool")
        self.port = free_port()
        self.args = ["--sids", f"http://127.0.0.1:{self.port}/api/telemetry/", "--callsign", "DL0SAT/P",
                     "--lat", "48.125", "--lon", "-11.5", "--dir", self.dir]
        self.cleanup = []

    def tearDown(self):
        for c in reversed(self.cleanup):
            try:
                c()
            except Exception:
                pass

    def server(self, answer=None):
        s = Sids(self.port, answer)
        s.start()
        self.cleanup.append(s.stop)
        return s

    def driver(self, extra=()):
        d = Driver([*self.args, *extra])
        self.cleanup.append(lambda: d.proc.poll() is None and d.kill())
        return d

    def check_fields(self, got, evs):
        self.assertEqual(len(got), len(evs))
        for g, ev in zip(got, evs):
            version = g.pop("version", "")
            self.assertRegex(version, r"^\d+\.\d+\.\d+$")
            self.assertEqual(g, expected_fields(ev))

    def spooled(self):
        if not os.path.isdir(self.spool):
            return []
        return sorted(n for n in os.listdir(self.spool) if n.endswith(".sids"))

    def test_outage_and_500_deliver_each_frame_once_in_order(self):
        failed = []

        def answer(n, fields):
            if n == 7 and not failed:
                failed.append(fields["timestamp"])
                return 500, "database busy"
            return 201, ""
        srv = self.server(answer)
        evs = [event(i, None if i % 5 == 4 else i % 4) for i in range(75)]
        sat_evs = [e for e in evs if e["sat"] is not None]
        d = self.driver(["--wait"])
        d.send(evs[:25])
        wait_until(lambda: len(srv.accepted()) == 20, 30, "the first frames")
        srv.stop()
        self.cleanup.remove(srv.stop)
        d.send(evs[25:50])
        wait_until(lambda: len(self.spooled()) == 20, 10, "the frames to wait in the spool")
        time.sleep(10)                          # the outage itself
        srv2 = self.server(answer)
        d.send(evs[50:])
        self.assertEqual(d.finish(), 0)
        self.assertEqual(srv.bad + srv2.bad, [])
        self.check_fields(srv.accepted() + srv2.accepted(), sat_evs)
        # The frame answered 500 was sent again next, before any later one.
        codes = [(c, f["timestamp"]) for c, f in srv.posts]
        self.assertEqual(codes[7][0], 500)
        self.assertEqual(codes[8], (201, codes[7][1]))
        self.assertEqual(self.spooled(), [])
        log = d.log()
        self.assertIn("sids: server not taking frames (HTTP 500)", log)
        self.assertIn("sids: server back", log)

    def test_spool_survives_a_kill(self):
        evs = [event(i, i % 4) for i in range(30)]
        d = self.driver()                       # no server yet: everything waits in the spool
        d.send(evs)
        wait_until(lambda: len(self.spooled()) == 30, 20, "a full spool")
        d.kill()
        self.assertEqual(self.spooled(), ["%016d.sids" % (i + 1) for i in range(30)])
        srv = self.server()
        d2 = Driver([*self.args, "--wait"])
        self.cleanup.append(lambda: d2.proc.poll() is None and d2.kill())
        self.assertEqual(d2.finish(), 0)
        self.assertIn("30 frames left in the spool", d2.log())
        self.check_fields(srv.accepted(), evs)
        self.assertEqual(self.spooled(), [])

    def test_refused_frame_is_logged_and_not_retried(self):
        srv = self.server(lambda n, f: (400, "frame rejected:\nunknown satellite") if n == 1 else (200, "ok"))
        evs = [event(i, 1) for i in range(5)]
        d = self.driver(["--wait"])
        d.send(evs)
        self.assertEqual(d.finish(), 0)
        self.assertEqual([c for c, _ in srv.posts], [200, 400, 200, 200, 200])
        self.check_fields([f for _, f in srv.posts], evs)
        self.assertIn("sids: frame 2 refused by the server (HTTP 400): frame rejected: unknown satellite", d.log())
        self.assertEqual(self.spooled(), [])


if __name__ == "__main__":
    unittest.main()
