"""The MQTT output against a real broker (Debian's mosquitto on a free port
of 127.0.0.1) with mosquitto_sub as the dashboard."""
import getpass
import json
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from outputs import DRIVER, Driver, event, free_port, wait_until

PREFIX = "ground/st1"


class Broker:
    """mosquitto with persistence in a temp dir, so a subscriber's session and
    its queued QoS 1 messages survive a restart."""

    def __init__(self, dir, port, extra=""):
        self.dir, self.port = dir, port
        self.conf = os.path.join(dir, "mosquitto.conf")
        self.log = os.path.join(dir, "broker.log")
        with open(self.conf, "w") as f:
            f.write(f"listener {port} 127.0.0.1\npersistence true\npersistence_location {dir}/\n"
                    f"user {getpass.getuser()}\nlog_type all\n{extra}")
        self.proc = None

    def start(self):
        with open(self.log, "a") as log:
            self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=log, stderr=subprocess.STDOUT)

        def up():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False
        wait_until(up, 10, "the broker to listen")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(10)

    def log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()


class Subscriber:
    """mosquitto_sub with a fixed client id, no clean session and QoS 1: it
    keeps its session across a broker restart and reconnects by itself."""

    def __init__(self, broker, topic, id="dash"):
        self.out = os.path.join(broker.dir, id + ".out")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-i", id,
                                          "-c", "-q", "1", "-t", topic, "-F", "%t\t%p"], stdout=out)
        wait_until(lambda: f"Sending SUBACK to {id}" in broker.log_text(), 10, "the subscription")

    def lines(self):
        with open(self.out) as f:
            return [l.rstrip("\n").split("\t", 1) for l in f if l.endswith("\n")]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def retained(broker, topic="#"):
    """The retained messages under PREFIX as a dict: what a dashboard that
    starts now sees at once."""
    r = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", f"{PREFIX}/{topic}",
                        "--retained-only", "-W", "2", "-F", "%t\t%p"], capture_output=True, encoding="utf-8")
    return dict(l.split("\t", 1) for l in r.stdout.splitlines())


def tlm(i):
    return {"channels": [{"channel": 0, "name": "Rx audio", "raw": i, "value": round(i * 0.25, 2), "unit": "V"},
                         {"channel": 1, "name": "Temp", "raw": 128, "value": None, "unit": "C"}]}


def status(i):
    return {"TXA": "ON", "TXB": "OFF", "TX_Pwr": i % 4, "BCR": "charging"}


def mixed_stream(n):
    """DOVE telemetry every fifth frame, PACSAT status every seventh, the rest
    plain frames of a satellite or of no satellite."""
    evs = []
    for i in range(n):
        if i % 5 == 0:
            evs.append(event(i, 1, telemetry=tlm(i)))
        elif i % 7 == 3:
            evs.append(event(i, 0, status=status(i)))
        else:
            evs.append(event(i, None if i % 3 == 0 else 2))
    return evs


class MqttTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="satmon-mqtt-")
        self.port = free_port()
        self.url = f"mqtt://127.0.0.1:{self.port}/{PREFIX}"
        self.cleanup = []

    def tearDown(self):
        for c in reversed(self.cleanup):
            try:
                c()
            except Exception:
                pass

    def broker(self, extra="allow_anonymous true\n"):
        b = Broker(self.dir, self.port, extra)
        b.start()
        self.cleanup.append(lambda: b.proc.poll() is None and b.stop())
        return b

    def subscriber(self, b, topic=f"{PREFIX}/frames"):
        s = Subscriber(b, topic)
        self.cleanup.append(s.close)
        return s

    def driver(self, args, env=None):
        d = Driver(args, env)
        self.cleanup.append(lambda: d.proc.poll() is None and d.kill())
        return d

    def test_frames_retained_values_and_will(self):
        b = self.broker()
        sub = self.subscriber(b)
        evs = mixed_stream(30)
        d = self.driver(["--mqtt", self.url])
        d.send(evs)
        wait_until(lambda: len(sub.lines()) >= 30, 20, "30 frames")
        got = sub.lines()
        self.assertEqual(len(got), 30)
        self.assertEqual([p for _, p in got], [e["json"] for e in evs])

        # A dashboard that starts now: the last telemetry of DOVE and the last
        # status of PACSAT at once, nothing for satellites that sent neither.
        r = retained(b)
        self.assertEqual(json.loads(r[f"{PREFIX}/DOVE/telemetry"]), tlm(25))
        self.assertEqual(json.loads(r[f"{PREFIX}/PACSAT/status"]), status(24))
        self.assertEqual(r[f"{PREFIX}/state"], "online")
        self.assertEqual(set(r), {f"{PREFIX}/DOVE/telemetry", f"{PREFIX}/PACSAT/status", f"{PREFIX}/state"})

        # Killed: the broker publishes the last will.
        d.kill()
        wait_until(lambda: retained(b, "state").get(f"{PREFIX}/state") == "offline", 20, "the last will")

    def test_clean_exit_marks_offline(self):
        b = self.broker()
        d = self.driver(["--mqtt", self.url, "--wait"])
        d.send(mixed_stream(3))
        self.assertEqual(d.finish(), 0)
        r = retained(b)
        self.assertEqual(r[f"{PREFIX}/state"], "offline")
        self.assertEqual(json.loads(r[f"{PREFIX}/DOVE/telemetry"]), tlm(0))

    def test_user_and_password(self):
        subprocess.run(["mosquitto_passwd", "-b", "-c", os.path.join(self.dir, "passwd"), "ops", "s3cret"],
                       check=True)
        b = self.broker(f"allow_anonymous false\npassword_file {self.dir}/passwd\n")
        good = os.path.join(self.dir, "good"), "s3cret\n"
        bad = os.path.join(self.dir, "bad"), "guess\n"
        for path, text in (good, bad):
            with open(path, "w") as f:
                f.write(text)
        url = f"mqtt://ops@127.0.0.1:{self.port}/{PREFIX}"
        cases = [
            ("password file", ["--mqtt-password-file", good[0]], {}, True),
            ("environment", [], {"SATMON_MQTT_PASSWORD": "s3cret"}, True),
            ("wrong password", ["--mqtt-password-file", bad[0]], {}, False),
        ]
        for n, (name, args, env, ok) in enumerate(cases):
            with self.subTest(name):
                topic = f"{PREFIX}/frames"
                got = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-u", "ops",
                                        "-P", "s3cret", "-t", topic, "-C", "1", "-W", "20"],
                                       stdout=subprocess.PIPE, encoding="utf-8")
                self.addCleanup(got.kill)
                wait_until(lambda: b.log_text().count("Sending SUBACK") > n, 10, "the subscription")
                d = self.driver(["--mqtt", url, *args], env)
                ev = event(n, 1)
                d.send([ev])
                if ok:
                    self.assertEqual(got.communicate(timeout=30)[0].strip(), ev["json"])
                    d.kill()
                else:
                    wait_until(lambda: "refused the connection" in d.log(), 20, "the refusal")
                    d.kill()
                    got.kill()
                    self.assertEqual(got.communicate()[0], "")
        # The password never goes on the command line.
        r = subprocess.run([DRIVER, "--mqtt",
                            f"mqtt://ops:s3cret@127.0.0.1:{self.port}/{PREFIX}"], capture_output=True,
                           encoding="utf-8", stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 2)
        self.assertIn("no password in the URL", r.stderr)

    def test_broker_away_mid_stream_loses_nothing(self):
        b = self.broker()
        sub = self.subscriber(b)
        d = self.driver(["--mqtt", self.url, "--wait"])
        n = 2000
        evs = [event(i, i % 4) for i in range(n)]

        def feed():
            for i in range(0, n, 10):          # about 100 frames a second
                d.send(evs[i:i + 10])
                time.sleep(0.1)
        feeder = threading.Thread(target=feed)
        feeder.start()
        wait_until(lambda: len(sub.lines()) >= 300, 30, "the stream to flow")
        b.stop()
        time.sleep(10)                          # the outage itself
        b.start()
        feeder.join()
        self.assertEqual(d.finish(), 0)
        seqs = lambda: [json.loads(p)["seq"] for _, p in sub.lines()]
        wait_until(lambda: len(set(seqs())) >= n, 60, "every frame at the dashboard")
        got = seqs()
        first = []
        seen = set()
        for s in got:
            if s not in seen:
                seen.add(s)
                first.append(s)
        self.assertEqual(first, list(range(n)))
        # QoS 1: what was in flight at the loss may come twice, no more.
        self.assertLessEqual(len(got) - n, 32)
        log = d.log()
        self.assertIn("mqtt: broker 127.0.0.1:%d lost" % self.port, log)
        self.assertIn("mqtt: back at", log)
        self.assertIn("dropped 0", log)

    def test_full_queue_counts_and_keeps_the_oldest(self):
        d = self.driver(["--mqtt", self.url, "--mqtt-queue", "50"])
        d.send([event(i, 3) for i in range(120)])
        wait_until(lambda: "70 messages dropped (queue full at 50)" in d.log(), 20, "the drop count")
        self.assertIn("broker away", d.log())
        b = self.broker()
        sub = self.subscriber(b)
        wait_until(lambda: len(sub.lines()) >= 50, 60, "the queued frames")
        d.send([event(1000, 3)])
        wait_until(lambda: len(sub.lines()) >= 51, 20, "a frame after the outage")
        self.assertEqual([json.loads(p)["seq"] for _, p in sub.lines()], list(range(50)) + [1000])


if __name__ == "__main__":
    unittest.main()
