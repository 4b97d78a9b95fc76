#!/usr/bin/python3
"""kalvex-bench-mpi under mpirun, checked against Python's math.comb and the engine's split rule."""
import json
import math
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

# Results are kept in a store of the test's own, never in the user's.
_STORE_DIR = tempfile.TemporaryDirectory(prefix="kalvex-test-store-")
os.environ["KALVEX_RESULTS_DB"] = os.path.join(_STORE_DIR.name, "results.sqlite")

sys.set_int_max_str_digits(0)
MPIRUN = sys.argv.pop(1) if len(sys.argv) > 2 else "mpirun"
BENCH = sys.argv.pop(1) if len(sys.argv) > 1 else "build/cli/kalvex-bench-mpi"
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "results", "schema")
SCHEMA = os.path.join(SCHEMAS, "kalvex-bench.mpi-run.v4.schema.json")
SLICES_SCHEMA = os.path.join(SCHEMAS, "kalvex-bench.mpi-slices.v2.schema.json")
# CI runs as root; a test may start more processes than mpirun counts slots.
LAUNCH = [MPIRUN, "--allow-run-as-root", "--oversubscribe", "--bind-to", "none",
          # Containers often forbid the cross-memory attach that shared memory uses by default.
          "--mca", "btl_vader_single_copy_mechanism", "none"]


def mpi(k, *args, mca=(), timeout=120):
    out = subprocess.run([*LAUNCH, *mca, "-np", str(k), BENCH, *map(str, args)], capture_output=True, text=True,
                         timeout=timeout)
    return out


def split(total, slices):
    """The engine's rule: equal shares, the remainder to the very last slice."""
    share = total // slices
    return [(i * share, total if i == slices - 1 else (i + 1) * share) for i in range(slices)]


class Distributed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            cls.schema = json.load(f)
        with open(SLICES_SCHEMA, encoding="utf-8") as f:
            cls.slices_schema = json.load(f)

    def test_process_0_alone_keeps_the_run(self):
        store = os.path.join(_STORE_DIR.name, "kept.sqlite")
        for _ in range(2):
            out = subprocess.run([*LAUNCH, "-x", f"KALVEX_RESULTS_DB={store}", "-np", "3", BENCH, "run", "-r", "8", "-n",
                                  "22", "-t", "1", "-k", "5"], capture_output=True, text=True, timeout=120)
            self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"\nSince #1 \(.*same build\): ")
        with sqlite3.connect(store) as db:
            rows = db.execute("SELECT kind, threads, document FROM results ORDER BY id").fetchall()
        self.assertEqual([(kind, threads) for kind, threads, _ in rows], [("mpi-run", "1"), ("mpi-run", "1")])
        jsonschema.validate(json.loads(rows[0][2]), self.schema)

    def test_every_combination_once_on_1_to_4_processes(self):
        # (r, n, threads): an ordinary case, and one with fewer combinations than K × T slices.
        for r, n, t in [(9, 26, 2), (2, 4, 2)]:
            total = math.comb(n, r)
            for k in (1, 2, 3, 4):
                out = mpi(k, "run", "-r", r, "-n", n, "-t", t, "-k", 2, "--json", "--verify")
                self.assertEqual(out.returncode, 0, (r, n, k, out.stderr))
                result = json.loads(out.stdout)
                jsonschema.validate(result, self.schema)
                self.assertEqual((result["total"], result["processCount"], result["threads"]), (str(total), k, t))
                self.assertEqual(len(result["repetitionsNs"]), 2)
                expected_sum = total * r * (n - 1) // 2
                self.assertIn(f"Verified: {total} combinations (expected {total}), element sum {expected_sum} "
                              f"(expected {expected_sum})", out.stderr)
                verified = {key: result["verified"][key] for key in ("ok", "combinations", "expectedCombinations",
                                                                     "mismatches")}
                self.assertEqual(verified, {"ok": True, "combinations": str(total), "expectedCombinations": str(total),
                                            "mismatches": []})
                slices = split(total, k * t)
                for p, proc in enumerate(result["processes"]):
                    self.assertEqual((proc["rank"], proc["firstSlice"], proc["slices"]), (p, p * t, t))
                    self.assertEqual((int(proc["first"]), int(proc["last"])), (slices[p * t][0], slices[p * t + t - 1][1]))
                    self.assertEqual(len(proc["repetitionsNs"]), 2)
                    # The job's repetition spans every process's own, barrier to barrier.
                    for own, wall in zip(proc["repetitionsNs"], result["repetitionsNs"]):
                        self.assertLessEqual(own, wall + 2_000_000)
                    # Each process accounts for its own workers: its slices, every repetition's.
                    workers = proc["workers"]
                    self.assertEqual([(int(w["first"]), int(w["last"])) for w in workers], slices[p * t:p * t + t])
                    self.assertEqual([int(w["combinations"]) for w in workers],
                                     [2 * (last - first) for first, last in slices[p * t:p * t + t]])
                    self.assertIn(proc["straggler"]["index"], range(1, t + 1))
                    self.assertEqual(len(proc["repetitionsStealFraction"]), 2)
                    self.assertIsInstance(proc["environment"]["affinity"], list)
                self.assertEqual(result["pin"], "none")

    def test_pinned_processes_of_one_host_take_processors_in_turn(self):
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 4:
            self.skipTest("needs four processors")
        out = mpi(2, "run", "-r", 8, "-n", 22, "-t", 2, "--pin", "compact", "--json")
        self.assertEqual(out.returncode, 0, out.stderr)
        result = json.loads(out.stdout)
        jsonschema.validate(result, self.schema)
        seen = [w["cpus"] for proc in result["processes"] for w in proc["workers"]]
        # Each process's own affinity list: all of them where mpirun binds nothing, else its own core.
        self.assertEqual(len(seen), 4)
        self.assertTrue(all(len(c) == 1 for c in seen), seen)
        if all(len(proc["environment"]["affinity"]) == len(cpus) for proc in result["processes"]):
            self.assertEqual(seen, [[c] for c in cpus[:4]])

    def test_results_text_names_the_processes(self):
        out = mpi(3, "run", "-r", 5, "-n", 20, "-t", 2, "-k", 2)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[:5], ["R: 5,", "N: 20,", "Number of Threads: 2,", "Number of Processes: 3,",
                                     "Number of Times: 2,"])
        self.assertRegex(lines[6], r"^Total Duration Taken: \d+msec,$")
        self.assertEqual(lines[7], f"Total Combinations: {math.comb(20, 5)}")
        self.assertRegex(lines[8], r"^Barrier round trip: \S+ (ns|µs|ms) \(median of 7, before the repetitions\); each "
                                   r"repetition includes one\.$")
        self.assertEqual(len(lines), 9, "process 0 alone prints")
        # --stats adds each process's workers: the last to end and the lowest processor share.
        out = mpi(3, "run", "-r", 5, "-n", 20, "-t", 2, "-k", 2, "--stats")
        self.assertEqual(out.returncode, 0, out.stderr)
        for p in range(3):
            self.assertRegex(out.stdout, rf"\nProcess {p} on \S+:\nLast to end:        worker [12] of 2, ")
        self.assertEqual(out.stdout.count("Lowest CPU share:"), 3)

    def test_ranks_past_2_64_travel_exactly(self):
        # C(70, 35) and C(200, 100) cannot be walked, but their split can be shown.
        # The last case has fewer combinations (5) than slices (8).
        for r, n, t, k in [(35, 70, 3, 4), (100, 200, 2, 3), (1, 5, 4, 2)]:
            out = mpi(k, "slices", "-r", r, "-n", n, "-t", t)
            self.assertEqual(out.returncode, 0, out.stderr)
            result = json.loads(out.stdout)
            jsonschema.validate(result, self.slices_schema)
            total = math.comb(n, r)
            slices = split(total, k * t)
            got = [(int(p["first"]), int(p["last"])) for p in result["processes"]]
            self.assertEqual(got, [(slices[p * t][0], slices[p * t + t - 1][1]) for p in range(k)])
            self.assertEqual(got[-1][1], total)
            if n >= 70:
                self.assertGreater(got[1][0], 2 ** 64, "process 1 starts past 2^64")

    def test_over_tcp_on_the_loopback(self):
        out = mpi(3, "run", "-r", 8, "-n", 24, "-t", 2, "--verify", mca=("--mca", "btl", "tcp,self"))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn(f"Verified: {math.comb(24, 8)} combinations", out.stdout)
        self.assertIn("Number of Processes: 3,", out.stdout)

    def test_bad_input_is_reported_once_with_exit_2(self):
        for args, text in [(("-r", "abc", "-n", 5, "-t", 2), "-r/--choose must be a whole number"),
                           (("-r", 6, "-n", 5, "-t", 2), "The number of R elements is greater than the N elements!"),
                           (("-r", 2, "-n", 5, "-t", 0), "Invalid number of threads to use!"),
                           (("-r", 2, "-n", 5), "give exactly one of -t/--threads and --auto-threads")]:
            start = time.monotonic()
            out = mpi(4, "run", *args, timeout=60)
            self.assertLess(time.monotonic() - start, 30)
            self.assertEqual(out.returncode, 2, (args, out.stderr))
            self.assertEqual(out.stdout, "")
            ours = [line for line in out.stderr.splitlines() if line.startswith("kalvex-bench-mpi: ")]
            self.assertEqual(len(ours), 1, out.stderr)
            self.assertTrue(ours[0].startswith("kalvex-bench-mpi: " + text), ours)

    def test_a_killed_process_ends_the_job(self):
        job = subprocess.Popen([*LAUNCH, "-np", "3", BENCH, "run", "-r", "17", "-n", "34", "-t", "1", "-k", "50"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            victim = None
            for _ in range(100):
                found = subprocess.run(["pgrep", "-P", str(job.pid), "-f", "kalvex-bench-mpi"], capture_output=True,
                                       text=True).stdout.split()
                if len(found) == 3:
                    victim = int(found[1])
                    break
                time.sleep(0.1)
            self.assertIsNotNone(victim, "the job's processes were not found")
            time.sleep(1.0)
            os.kill(victim, signal.SIGKILL)
            killed = time.monotonic()
            job.communicate(timeout=60)
            self.assertLess(time.monotonic() - killed, 15, "the job ends within seconds")
            self.assertNotEqual(job.returncode, 0)
        finally:
            if job.poll() is None:
                job.kill()
                job.wait()


if __name__ == "__main__":
    unittest.main(verbosity=1)
