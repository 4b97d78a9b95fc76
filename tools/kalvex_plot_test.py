#!/usr/bin/python3
"""kalvex-plot on a real small sweep: a valid image of the expected size, and clear refusals."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

# Results are kept in a store of the test's own, never in the user's.
_STORE_DIR = tempfile.TemporaryDirectory(prefix="kalvex-test-store-")
os.environ["KALVEX_RESULTS_DB"] = os.path.join(_STORE_DIR.name, "results.sqlite")

BENCH = sys.argv.pop(1) if len(sys.argv) > 1 else "build/cli/kalvex-bench"
os.environ["KALVEX_BENCH"] = BENCH  # the kalvex-bench that checks the sweeps: this build's
PLOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kalvex-plot")


def plot(*args):
    return subprocess.run([sys.executable, PLOT, *args], capture_output=True, text=True, timeout=120)


class PlotSweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.sweep = os.path.join(cls.tmp.name, "sweep.json")
        out = subprocess.run([BENCH, "sweep", "-r", "8", "-n", "22", "-t", "1,2,3", "--rounds", "2", "--ceiling",
                              "--json", cls.sweep], capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_png_and_svg(self):
        png = os.path.join(self.tmp.name, "scaling.png")
        out = plot(self.sweep, "-o", png)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(png, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(head[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", head[16:24]), (1100, 450))
        svg = os.path.join(self.tmp.name, "scaling.svg")
        self.assertEqual(plot(self.sweep, "-o", svg).returncode, 0)
        with open(svg, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<svg", text)

    def test_refuses_what_is_not_a_sweep_in_one_line(self):
        run = os.path.join(self.tmp.name, "run.json")
        with open(run, "w", encoding="utf-8") as f:
            json.dump({"schema": "kalvex-bench.run", "schemaVersion": 2}, f)
        garbage = os.path.join(self.tmp.name, "garbage.json")
        with open(garbage, "w", encoding="utf-8") as f:
            f.write("not json at all")
        for args in [(run, "-o", os.path.join(self.tmp.name, "a.png")),
                     (garbage, "-o", os.path.join(self.tmp.name, "b.png")),
                     (os.path.join(self.tmp.name, "missing.json"), "-o", os.path.join(self.tmp.name, "c.png")),
                     (self.sweep, "-o", os.path.join(self.tmp.name, "d.jpg"))]:
            out = plot(*args)
            self.assertEqual(out.returncode, 2, args)
            self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
            self.assertTrue(out.stderr.startswith("kalvex-plot: "), out.stderr)
            self.assertFalse(os.path.exists(args[2]))

    def test_every_kernel_and_schedule_has_its_own_line_and_base(self):
        multi = os.path.join(self.tmp.name, "multi.json")
        out = subprocess.run([BENCH, "sweep", "-r", "6", "-n", "18", "-t", "1,2", "--rounds", "1", "--ceiling",
                              "--kernel", "successor,table", "--schedule", "static,dynamic", "--json", multi],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        svg = os.path.join(self.tmp.name, "multi.svg")
        out = plot(multi, "-o", svg)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(svg, encoding="utf-8") as f:
            text = f.read()
        for label in ("successor, static (median, min-max)", "successor, dynamic:8 (median, min-max)",
                      "table, static (median, min-max)", "table, dynamic:8 (median, min-max)",
                      "ceiling, successor kernel", "ceiling, table kernel"):
            self.assertIn(label, text)

    def test_a_hand_edited_sweep_is_refused_in_one_line(self):
        with open(self.sweep, encoding="utf-8") as f:
            good = json.load(f)
        broken = []
        zero_time = json.loads(json.dumps(good))
        zero_time["results"][0]["repetitionsNs"] = [0]
        broken.append(zero_time)
        no_total = json.loads(json.dumps(good))
        no_total["total"] = "0"
        broken.append(no_total)
        no_threads = json.loads(json.dumps(good))
        del no_threads["results"][0]["threads"]
        broken.append(no_threads)
        for i, sweep in enumerate(broken):
            path = os.path.join(self.tmp.name, f"broken{i}.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(sweep, f)
            out = plot(path, "-o", os.path.join(self.tmp.name, f"broken{i}.png"))
            self.assertEqual(out.returncode, 2, out.stderr)
            self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
            self.assertTrue(out.stderr.startswith("kalvex-plot: "), out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=1)
