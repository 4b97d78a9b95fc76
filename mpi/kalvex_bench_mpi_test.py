#!/usr/bin/python3
"""kalvex-bench-mpi under mpirun, checked against Python's math.comb and the engine's split rule."""
import json
import math
import os
import shutil
import signal
import socket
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
HERE = os.path.dirname(os.path.abspath(__file__))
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


# A sanitizer's Debug build walks tens of times slower, and cannot start under an address-space limit.
SANITIZED = "-fsanitize" in subprocess.run([BENCH, "--version"], capture_output=True, text=True).stdout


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
                    # The job's repetition spans every process's own, barrier to barrier, within the
                    # time the processes take to leave a barrier (a barrier's round trip, as the job
                    # timed it): where they outnumber the processors a process that has left one may
                    # wait a time slice or more for process 0 to leave it too.
                    if k * t <= len(os.sched_getaffinity(0)):
                        skew = 2_000_000 + max(result["barrierNs"])
                        for own, wall in zip(proc["repetitionsNs"], result["repetitionsNs"]):
                            self.assertLessEqual(own, wall + skew)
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
        self.assertEqual(lines[8:10], ["Processes:", "  processes 0-2 on " + socket.gethostname() +
                                       f": 2 threads each, of {len(os.sched_getaffinity(0))} processors"])
        self.assertEqual(lines[10], "Each repetition's own time in the 3 processes, min / mean / max, and the last to end:")
        for line in lines[11:13]:
            self.assertRegex(line, r"^  [12]: \S+ (ns|µs|ms) / \S+ (ns|µs|ms) / \S+ (ns|µs|ms), process [0-2] on \S+$")
        self.assertRegex(lines[13], r"^Slowest host: \S+ \(process [0-2], the last to end in [12] of 2 repetitions\)\.$")
        self.assertRegex(lines[14], r"^Barrier round trip: \S+ (ns|µs|ms) \(median of 2, one after each repetition; "
                                    r"\S+ (ns|µs|ms) to \S+ (ns|µs|ms)\); each repetition includes one\.$")
        self.assertRegex(lines[15], r"^MPI: Open MPI v\d.* \(MPI \d\.\d\)$")
        self.assertEqual(len(lines), 16, "process 0 alone prints")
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


def mpmd(*parts, timeout=120):
    """One job of several programs: each part is (processes, the words before the program, the
    program, its arguments), as mpirun's "-np K A : -np L B" starts them."""
    command = [*LAUNCH]
    for i, (k, wrapper, program, args) in enumerate(parts):
        command += [":"] if i else []
        command += ["-np", str(k), *wrapper, program, *map(str, args)]
    started = time.monotonic()
    out = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    return out, time.monotonic() - started


def ours(stderr):
    return [line for line in stderr.splitlines() if line.startswith("kalvex-bench-mpi: ")]


class Agreement(unittest.TestCase):
    """Processes that differ: their threads, their limits, their builds."""

    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            cls.schema = json.load(f)
        cls.dir = tempfile.mkdtemp(prefix="kalvex-mpi-test-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_processes_of_unequal_threads_walk_every_rank_once(self):
        cpus = sorted(os.sched_getaffinity(0))
        small, large = cpus[:1], cpus[:3]  # 1 and up to 3 threads with --auto-threads
        pin = lambda chosen: ["taskset", "-c", ",".join(map(str, chosen))]
        for r, n in [(3, 400), (3, 21), (5, 5)]:
            args = ["run", "-r", r, "-n", n, "--auto-threads", "-k", 2, "--verify", "--json", "--no-save"]
            out, _ = mpmd((1, pin(large), BENCH, args), (2, pin(small), BENCH, args))
            self.assertEqual(out.returncode, 0, out.stderr)
            doc = json.loads(out.stdout)
            jsonschema.validate(doc, self.schema)
            total = math.comb(n, r)
            threads = [len(large), 1, 1]
            self.assertEqual([p["threads"] for p in doc["processes"]], threads)
            self.assertEqual((doc["workers"], doc["equalThreads"]), (sum(threads), len(large) == 1))
            self.assertEqual((doc["verified"]["ok"], doc["verified"]["combinations"]), (True, str(total)))
            slices = split(total, sum(threads))
            first = 0
            for proc, t in zip(doc["processes"], threads):
                self.assertEqual(proc["firstSlice"], first)
                self.assertEqual([(int(w["first"]), int(w["last"])) for w in proc["workers"]], slices[first:first + t])
                first += t
            self.assertEqual(len(doc["repetitionsAcrossProcesses"]), 2)
            for row in doc["repetitionsAcrossProcesses"]:
                self.assertLessEqual(row["minNs"], row["meanNs"])
                self.assertLessEqual(row["meanNs"], row["maxNs"])
                self.assertEqual(doc["processes"][row["slowestProcess"]]["repetitionsNs"].count(row["maxNs"]) >= 1, True)
        # The text names each process's threads and processors.
        args = ["run", "-r", 3, "-n", 21, "--auto-threads", "--no-save"]
        out, _ = mpmd((1, pin(large), BENCH, args), (1, pin(small), BENCH, args))
        self.assertEqual(out.returncode, 0, out.stderr)
        host = socket.gethostname()
        threads = "thread" if len(large) == 1 else "threads"
        processors = "processor" if len(large) == 1 else "processors"
        self.assertIn(f"Processes:\n  process 0 on {host}: {len(large)} {threads}, of {len(large)} {processors}\n"
                      f"  process 1 on {host}: 1 thread, of 1 processor\n", out.stdout)
        # slices says the same split.
        args = ["slices", "-r", 3, "-n", 400, "--auto-threads"]
        out, _ = mpmd((1, pin(large), BENCH, args), (1, pin(small), BENCH, args))
        self.assertEqual(out.returncode, 0, out.stderr)
        doc = json.loads(out.stdout)
        slices = split(math.comb(400, 3), len(large) + 1)
        self.assertEqual([(p["threads"], int(p["first"]), int(p["last"])) for p in doc["processes"]],
                         [(len(large), 0, slices[len(large) - 1][1]), (1, slices[-1][0], slices[-1][1])])

    @unittest.skipIf(SANITIZED, "a sanitizer build cannot start under an address-space limit")
    def test_a_refusal_in_one_process_ends_every_process_with_its_line(self):
        # Under an address-space limit each thread's stack counts: 65 threads do not fit in 3 GB.
        args = ["run", "-r", 2, "-n", 10, "-t", 64, "--no-save"]
        out, seconds = mpmd((2, [], BENCH, args), (1, ["prlimit", "--as=3000000000"], BENCH, args), timeout=60)
        self.assertEqual(out.returncode, 2, out.stderr)
        self.assertLess(seconds, 30)
        self.assertEqual(out.stdout, "")
        lines = ours(out.stderr)
        self.assertEqual(len(lines), 1, out.stderr)
        self.assertRegex(lines[0], r"^kalvex-bench-mpi: process 2 on \S+: The run needs \S+ GB of memory")
        print(f"\n{lines[0]} ({seconds:.1f} s)", file=sys.stderr)

    def test_another_build_is_refused_by_name(self):
        # A copy of the binary with one field of its wire layout renamed: another build.
        with open(BENCH, "rb") as f:
            binary = f.read()
        self.assertEqual(binary.count(b"report(host"), 1)
        other = os.path.join(self.dir, "kalvex-bench-mpi")
        with open(other, "wb") as f:
            f.write(binary.replace(b"report(host", b"report(Host"))
        os.chmod(other, 0o755)
        args = ["run", "-r", 5, "-n", 20, "-t", 1, "--no-save"]
        out, seconds = mpmd((2, [], BENCH, args), (1, [], other, args), timeout=60)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertLess(seconds, 30)
        self.assertEqual(out.stdout, "")
        lines = ours(out.stderr)
        self.assertEqual(len(lines), 1, out.stderr)
        self.assertRegex(lines[0], r"^kalvex-bench-mpi: process 2 on \S+ runs another build of kalvex-bench-mpi "
                                   r"\(.*, wire [0-9a-f]{16}\) than process 0 on \S+ \(.*, wire [0-9a-f]{16}\); "
                                   r"every host needs the same one$")
        print(f"\n{lines[0]} ({seconds:.1f} s)", file=sys.stderr)

    def test_verify_is_bounded_apart_from_the_timeout(self):
        # The check walks every combination again, tens of times a repetition's time: far longer
        # than the --timeout that bounds each repetition and each wait.
        started = time.monotonic()
        r, n, bound = (14, 28, 2) if SANITIZED else (17, 34, 1)
        out = mpi(2, "run", "-r", r, "-n", n, "-t", 2, "-k", 1, "--verify", "--timeout", bound, "--no-save", timeout=300)
        seconds = time.monotonic() - started
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn(f"Verified: {math.comb(n, r)} combinations (expected {math.comb(n, r)})", out.stdout)
        print(f"\n--verify with --timeout {bound}: the job took {seconds:.1f} s", file=sys.stderr)

    def test_a_process_holds_only_its_own_slices(self):
        # C(10^6, 5 x 10^5) has 301,027 digits: each slice's two ends take 250 KB. Among 8 processes
        # of 32 threads, one that formed every process's slices would hold 8 times as many.
        # Each process's peak goes to a file of its own: mpirun's forwarding of 8 processes' last
        # lines, as they exit, lost some on a busy machine.
        peaks = {}
        for k in (1, 8):
            folder = tempfile.mkdtemp(dir=self.dir)
            wrapper = ["python3", "-c", "import os, resource, subprocess, sys; subprocess.run(sys.argv[2:], "
                       "stdout=subprocess.DEVNULL); open(os.path.join(sys.argv[1], os.environ['OMPI_COMM_WORLD_RANK']), "
                       "'w').write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))", folder]
            out, _ = mpmd((k, wrapper, BENCH, ["slices", "-r", 500000, "-n", 1000000, "-t", 32]), timeout=300)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(sorted(os.listdir(folder)), sorted(map(str, range(k))))
            peaks[k] = sorted(int(open(os.path.join(folder, name)).read()) for name in os.listdir(folder))
        print(f"\npeak memory a process, C(10^6, 5 x 10^5), 32 threads each: alone {peaks[1][0] / 1024:.1f} MB, "
              f"among 8 {peaks[8][0] / 1024:.1f} to {peaks[8][-1] / 1024:.1f} MB", file=sys.stderr)
        # Process 0 gathers and prints every process's two ends as well; the others hold their own.
        self.assertLess(peaks[8][len(peaks[8]) // 2], 1.25 * peaks[1][0])

    def test_process_0_names_the_processes_a_timed_out_barrier_waits_for(self):
        # Process 2 walks 64 of the 66 slices of C(38, 19) on one processor, seconds at the least;
        # process 0 alone has a bound short of that, so that its line is the one that ends the job,
        # while it waits for process 2 at the barrier after the repetition.
        args = ["run", "-r", 19, "-n", 38, "-k", 1, "--no-save"]
        cpu = str(min(os.sched_getaffinity(0)))
        bound = "20" if SANITIZED else "2"  # more than process 0's own walk of 1/66 of the ranks
        command = [*LAUNCH, "-np", "1", BENCH, *map(str, args), "-t", "1", "--timeout", bound, ":",
                   "-np", "1", BENCH, *map(str, args), "-t", "1", "--timeout", "600", ":",
                   "-np", "1", "taskset", "-c", cpu, BENCH, *map(str, args), "-t", "64", "--timeout", "600"]
        out = subprocess.run(command, capture_output=True, text=True, timeout=120)
        self.assertNotEqual(out.returncode, 0)
        host = socket.gethostname()
        self.assertRegex(out.stderr, rf"kalvex-bench-mpi: process 0 on {host}: the barrier after repetition 1 did not "
                                     rf"complete within {bound} s \(--timeout\); ending the job\n"
                                     rf"kalvex-bench-mpi: process 0 on {host} was still waiting for process 2 on {host}\n")

    def test_results_import_refuses_processes_whose_ranks_do_not_follow_one_another(self):
        # A process that reported in another layout: its first rank is its processor count.
        bench = os.path.join(os.path.dirname(os.path.dirname(BENCH)), "cli", "kalvex-bench")
        out = mpi(3, "run", "-r", 5, "-n", 20, "-t", 1, "-k", 2, "--json", "--no-save")
        self.assertEqual(out.returncode, 0, out.stderr)
        good = json.loads(out.stdout)
        store = os.path.join(self.dir, "import.sqlite")
        for name, change, text in [
                ("good", lambda d: None, None),
                ("first", lambda d: d["processes"][2].update(first="15"), "process 2's ranks begin at \"15\""),
                ("end", lambda d: d["processes"][2].update(last="15503"), "ranks end at \"15503\", not at its total"),
                ("times", lambda d: d["processes"][1]["repetitionsNs"].append(5), "process 1 has 3 repetition times")]:
            doc = json.loads(json.dumps(good))
            change(doc)
            path = os.path.join(self.dir, f"{name}.json")
            with open(path, "w") as f:
                json.dump(doc, f)
            done = subprocess.run([bench, "results", "import", path, "--results-db", store], capture_output=True,
                                  text=True)
            if text is None:
                self.assertEqual(done.returncode, 0, done.stderr)
            else:
                self.assertNotEqual(done.returncode, 0, name)
                self.assertIn(text, done.stderr)

    def test_json_to_a_file_is_written_by_process_0_and_a_failed_write_fails_the_job(self):
        path = os.path.join(self.dir, "run.json")
        out = mpi(3, "run", "-r", 5, "-n", 20, "-t", 1, "--json", path, "--no-save")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Total Combinations: 15504\n", out.stdout)
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        jsonschema.validate(doc, self.schema)
        self.assertEqual((doc["processCount"], doc["total"]), (3, "15504"))
        self.assertIn(BENCH, doc["launch"]["commandLine"])
        for launcher in ([], [os.path.join(HERE, "kalvex-mpirun")]):
            with self.subTest(launcher=launcher):
                command = [*launcher, *LAUNCH[launcher and 1 or 0:], "-np", "2", BENCH, "run", "-r", 5, "-n", 20, "-t",
                           1, "--json", "/dev/full"]
                out = subprocess.run(list(map(str, command)), capture_output=True, text=True, timeout=120)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertRegex(out.stderr, r"kalvex-bench-mpi: the JSON was not written to \"/dev/full\" \(.*\); "
                                             r"nothing was kept")

    def test_the_launcher_reads_the_options_as_the_program_does(self):
        # The job's bound comes from the program: every form it reads, and its refusals.
        for words, bound in [(["-k20", "--timeout", "10"], 900), (["--times=20", "--timeout=10"], 900),
                             (["-k", "1", "--timeout", "1e1"], 140), (["-k", "1", "--timeout", ".5"], 64),
                             (["-k", "2", "--verify", "--timeout", "10"], 1190), ([], 0)]:
            out = subprocess.run([BENCH, "run", "-r", "2", "-n", "5", "-t", "1", *words, "--print-job-bound"],
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual((out.returncode, out.stdout), (0, f"{bound}\n"), (words, out.stderr))
        fake = os.path.join(self.dir, "mpirun")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n")
        os.chmod(fake, 0o755)

        def launched(*words):
            return subprocess.run([os.path.join(HERE, "kalvex-mpirun"), *map(str, words)], capture_output=True,
                                  text=True, timeout=30, env={**os.environ, "MPIRUN": fake})
        out = launched("--mca", "plm_rsh_args", "-p 2222", "--hostfile", "kalvex-bench-mpi", "-np", 2, BENCH, "run",
                       "-r", 2, "-n", 5, "-t", 1, "-k20", "--timeout", 10)
        self.assertEqual(out.returncode, 0, out.stderr)
        words = out.stdout.splitlines()
        self.assertEqual(words.count("plm_rsh_args"), 1, words)
        self.assertEqual(words[words.index("plm_rsh_args") + 1], "-p 2222 -o ServerAliveInterval=2 -o ServerAliveCountMax=3")
        self.assertEqual(words[words.index("--timeout") + 1], "900", "mpirun's bound, before the program's words")
        self.assertEqual(words[words.index("--hostfile") + 1], "kalvex-bench-mpi")
        self.assertEqual(words[words.index(BENCH):], [BENCH, "run", "-r", "2", "-n", "5", "-t", "1", "-k20",
                                                      "--timeout", "10"])
        # A refused option stops it before mpirun starts, with the program's words.
        for bad, text in [(["--timeout", ""], "--timeout needs a number of seconds"),
                          (["-k", "0"], "The number of times to loop is zero or less!"), (["--timeout", "abc"], "--timeout"),
                          (["-r", "7"], "The number of R elements is greater than the N elements!")]:
            r = [] if "-r" in bad else ["-r", 2]
            out = launched("-np", 2, BENCH, "run", *r, "-n", 5, "-t", 1, *bad)
            self.assertEqual((out.returncode, out.stdout), (2, ""), bad)
            self.assertIn(text, out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=1)
