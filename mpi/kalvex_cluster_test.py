#!/usr/bin/env python3
"""kalvex-bench-mpi across real hosts: three test hosts of this machine (test_cluster.py), each
with its own hostname, address and sshd, launched by mpirun over ssh and TCP. Runs are exact
and name each process's host; a cut-off host, a stopped, a killed process and a killed ssh
session each end the job within --timeout and 15 s, with a line that says what happened, and
leave nothing behind.

    mpi/kalvex_cluster_test.py BUILD/mpi/kalvex-bench-mpi BUILD/cli/kalvex-bench
"""
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from test_cluster import Cluster, cluster_unavailable  # noqa: E402

BENCH_MPI = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build/mpi/kalvex-bench-mpi"
BENCH = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "build/cli/kalvex-bench"
KALVEX_MPIRUN = os.path.join(HERE, "kalvex-mpirun")
ROOT_OK = ["OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"]
TIMEOUT = 8  # the runs' --timeout, seconds
SLOTS = 2    # processes a host


def skip_without_cluster():
    """Skips the test class where no cluster can be made here, saying why."""
    why = cluster_unavailable()
    if why:
        raise unittest.SkipTest(why)


class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_without_cluster()
        started = time.monotonic()
        # Unequal hosts: h1 has every processor, h2 one, h3 up to three and a 3 GB address space.
        cpus = sorted(os.sched_getaffinity(0))
        cls.cpus = {"h1": cpus, "h2": cpus[:1], "h3": cpus[:3] if len(cpus) > 3 else cpus[:2]}
        cls.cluster = Cluster(3, limits={"h2": {"cpus": cls.cpus["h2"]},
                                         "h3": {"cpus": cls.cpus["h3"], "address_space": 3_000_000_000}})
        cls.setup_seconds = time.monotonic() - started
        cls.store = os.path.join(cls.cluster.dir, "results.sqlite")

    @classmethod
    def tearDownClass(cls):
        started = time.monotonic()
        cls.cluster.close()
        print(f"\ncluster: set up in {cls.setup_seconds:.2f} s, removed in {time.monotonic() - started:.2f} s",
              file=sys.stderr)

    def job(self, *run_args, launcher=None):
        """A kalvex-bench-mpi run over every host, started from h1."""
        h1 = self.cluster.hosts[0]
        command = ["env", *ROOT_OK, f"KALVEX_RESULTS_DB={self.store}", *(launcher or ["mpirun"]),
                   *self.cluster.mpirun_options(SLOTS), BENCH_MPI, "run", *map(str, run_args)]
        return h1.popen(*command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                        text=True)

    def kept(self):
        if not os.path.exists(self.store):
            return []
        out = subprocess.run([BENCH, "results", "list", "--json", "--limit", "0", "--results-db",
                                            self.store], capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def assert_nothing_left(self, seconds=20):
        deadline = time.monotonic() + seconds
        while self.cluster.leftovers() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.cluster.leftovers(), {}, "no Kalvex or Open MPI process left on any host")

    def test_runs_across_hosts_are_exact_and_name_each_host(self):
        for r, n, threads in [(0, 5, 1), (7, 7, 1), (3, 40, 2), (10, 30, 1), (12, 36, 2)]:
            with self.subTest(r=r, n=n, threads=threads):
                p = self.job("-r", r, "-n", n, "-t", threads, "-k", 2, "--verify", "--json", "--no-save",
                             "--timeout", 60)
                out, err = p.communicate(timeout=300)
                self.assertEqual(p.returncode, 0, err)
                doc = json.loads(out)
                self.assertEqual(int(doc["total"]), math.comb(n, r))
                self.assertEqual(doc["processCount"], SLOTS * len(self.cluster.hosts))
                hosts = [proc["host"] for proc in doc["processes"]]
                self.assertEqual(sorted(hosts), sorted(h.name for h in self.cluster.hosts for _ in range(SLOTS)))
                self.assertRegex(err, r"(?m)^Verified: \d+ combinations \(expected \d+\)")
                self.assertEqual((doc["verified"]["ok"], doc["verified"]["combinations"]), (True, str(math.comb(n, r))))
                self.assertEqual([proc["machine"]["usableProcessors"] > 0 for proc in doc["processes"]],
                                 [True] * len(hosts), "each process's own machine")
                self.assertGreater(doc["barrierRoundTripNs"], 0)
        # compare and kalvex-report name the hosts of an MPI result.
        path = os.path.join(self.cluster.dir, "across.json")
        with open(path, "w") as f:
            f.write(out)
        compared = subprocess.run([BENCH, "compare", path, path], capture_output=True, text=True)
        self.assertEqual(compared.returncode, 0, compared.stderr)
        self.assertIn(", on 3 hosts: h1, h2, h3", compared.stdout)
        report = os.path.join(self.cluster.dir, "across.html")
        made = subprocess.run([os.path.join(HERE, "..", "tools", "kalvex-report"), path, "-o", report, "--bench", BENCH],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        with open(report, encoding="utf-8") as f:
            self.assertIn("h1: processes 0-1; h2: processes 2-3; h3: processes 4-5", f.read())
        self.assert_nothing_left()

    def test_unequal_hosts_with_auto_threads_walk_every_rank_once(self):
        for r, n in [(3, 400), (3, 21)]:
            with self.subTest(r=r, n=n):
                p = self.job("-r", r, "-n", n, "--auto-threads", "-k", 2, "--verify", "--json", "--no-save",
                             "--timeout", 60)
                out, err = p.communicate(timeout=300)
                self.assertEqual(p.returncode, 0, err)
                doc = json.loads(out)
                total = math.comb(n, r)
                self.assertEqual((doc["verified"]["ok"], doc["verified"]["combinations"]), (True, str(total)))
                threads = [len(self.cpus[proc["host"]]) for proc in doc["processes"]]
                self.assertEqual([proc["threads"] for proc in doc["processes"]], threads, "each host's own processors")
                self.assertEqual(doc["workers"], sum(threads))
                firsts = [int(proc["first"]) for proc in doc["processes"]]
                lasts = [int(proc["last"]) for proc in doc["processes"]]
                self.assertEqual((firsts[0], lasts[-1], firsts[1:]), (0, total, lasts[:-1]), "the slices tile the ranks")
                self.assertIn(doc["slowestHost"]["host"], ("h1", "h2", "h3"))
        p = self.job("-r", 3, "-n", 400, "--auto-threads", "-k", 3, "--verify", "--no-save", "--timeout", 60)
        out, err = p.communicate(timeout=300)
        self.assertEqual(p.returncode, 0, err)
        self.assertIn(f"Verified: {math.comb(400, 3)} combinations (expected {math.comb(400, 3)})", out)
        self.assertIn(f"  processes 2-3 on h2: 1 thread each, of 1 processor\n", out)
        print(f"\n{out.strip()}", file=sys.stderr)
        self.assert_nothing_left()

    def test_a_refusal_on_one_host_ends_the_job_at_once(self):
        # h3's 3 GB address space cannot hold 65 threads' stacks; the others could.
        started = time.monotonic()
        p = self.job("-r", 2, "-n", 10, "-t", 64, "--timeout", 60, launcher=[KALVEX_MPIRUN])
        out, err = p.communicate(timeout=120)
        seconds = time.monotonic() - started
        self.assertEqual(p.returncode, 2, err)
        self.assertLess(seconds, 30)
        lines = [line for line in err.splitlines() if line.startswith("kalvex-bench-mpi: ")]
        self.assertEqual(len(lines), 1, err)
        self.assertRegex(lines[0], r"^kalvex-bench-mpi: process 4 on h3 \(and 1 more\): The run needs \S+ GB")
        print(f"\n{lines[0]} ({seconds:.1f} s)", file=sys.stderr)
        self.assert_nothing_left()
        self.assertEqual(self.kept(), [])

    def test_another_build_on_one_host_is_refused_by_name(self):
        with open(BENCH_MPI, "rb") as f:
            binary = f.read()
        other = os.path.join(self.cluster.dir, "other-kalvex-bench-mpi")
        with open(other, "wb") as f:
            f.write(binary.replace(b"report(host", b"report(Host"))
        os.chmod(other, 0o755)
        h2 = self.cluster.hosts[1]
        h2.run("mount", "--bind", other, BENCH_MPI)
        try:
            started = time.monotonic()
            p = self.job("-r", 5, "-n", 20, "-t", 1, "--timeout", 60, launcher=[KALVEX_MPIRUN])
            out, err = p.communicate(timeout=120)
            seconds = time.monotonic() - started
        finally:
            h2.run("umount", BENCH_MPI, check=False)
        self.assertEqual(p.returncode, 1, err)
        self.assertLess(seconds, 30)
        self.assertRegex(err, r"kalvex-bench-mpi: process 2 on h2 runs another build of kalvex-bench-mpi \(.*wire "
                              r"[0-9a-f]{16}\) than process 0 on h1 \(.*\); every host needs the same one")
        print(f"\n{err.splitlines()[0]} ({seconds:.1f} s)", file=sys.stderr)
        self.assert_nothing_left()

    def test_the_launcher_takes_the_users_ssh_options_and_a_lost_json_write_fails(self):
        # The user's own plm_rsh_args, merged with the launcher's; the program's JSON to a full device.
        h1 = self.cluster.hosts[0]
        base = ["env", *ROOT_OK, KALVEX_MPIRUN, *self.cluster.mpirun_options(SLOTS), "--mca", "plm_rsh_args",
                "-o ConnectTimeout=7", BENCH_MPI, "run", "-r", 8, "-n", 24, "-t", 1, "--no-save", "--timeout", 30]
        out = h1.run(*base, "--json", os.path.join(self.cluster.dir, "merged.json"), check=False, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(os.path.join(self.cluster.dir, "merged.json")) as f:
            self.assertEqual(json.load(f)["total"], str(math.comb(24, 8)))
        out = h1.run(*base, "--json", "/dev/full", check=False, timeout=120)
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn('the JSON was not written to "/dev/full"', out.stderr)
        self.assert_nothing_left()

    def fault(self, inject, expected):
        """A run of a minute or so, `inject`ed 5 s in: it must end within --timeout and 15 s,
        non-zero, with a line matching `expected`, and leave nothing behind."""
        p = self.job("-r", 15, "-n", 34, "-t", 1, "-k", 400, "--timeout", TIMEOUT, launcher=[KALVEX_MPIRUN])
        time.sleep(5)
        self.assertIsNone(p.poll(), "the run is still going when the fault comes")
        injected = time.monotonic()
        undo = inject()
        try:
            out, err = p.communicate(timeout=TIMEOUT + 60)
        finally:
            if p.poll() is None:
                p.kill()
            if undo:
                undo()
        ended = time.monotonic() - injected
        self.assertNotEqual(p.returncode, 0, err)
        self.assertLessEqual(ended, TIMEOUT + 15, err)
        self.assertRegex(err, expected)
        self.assert_nothing_left()
        self.assertEqual(self.kept(), [], "nothing half-kept")
        self.assertEqual(self.cluster.session_dirs(), [], "no session directory of Open MPI's left")
        print(f"\n{err.strip()}", file=sys.stderr)
        return ended, err

    def test_a_slow_link_completes_exact_and_slower(self):
        h3 = self.cluster.hosts[2]
        args = ("-r", 10, "-n", 30, "-t", 1, "-k", 3, "--verify", "--json", "--no-save", "--timeout", 60)
        fast = self.job(*args)
        out, err = fast.communicate(timeout=300)
        self.assertEqual(fast.returncode, 0, err)
        before = json.loads(out)
        undo = self.cluster.slow_link(h3, 50)
        try:
            slow = self.job(*args)
            out, err = slow.communicate(timeout=300)
        finally:
            undo()
        self.assertEqual(slow.returncode, 0, err)
        after = json.loads(out)
        self.assertEqual((after["verified"]["ok"], after["total"]), (True, before["total"]))
        # A barrier crosses the slow link both ways: 100 ms and more.
        print(f"\nbarrier round trip: {before['barrierRoundTripNs'] / 1e6:.2f} ms, over a 50 ms link "
              f"{after['barrierRoundTripNs'] / 1e6:.1f} ms; median repetition {before['statistics']['medianNs'] / 1e6:.1f} "
              f"ms, then {after['statistics']['medianNs'] / 1e6:.1f} ms", file=sys.stderr)
        # How long it took before is the machine's (16 ms with six processes on 2 busy processors);
        # the link adds its 100 ms to it.
        self.assertGreater(after["barrierRoundTripNs"], 100e6)
        self.assertGreater(after["barrierRoundTripNs"], before["barrierRoundTripNs"] + 80e6)
        self.assertGreater(after["statistics"]["medianNs"], before["statistics"]["medianNs"])
        self.assert_nothing_left()

    def rank_on(self, host):
        pids = host.pids(("kalvex-bench-mp",))
        self.assertTrue(pids, f"a process of the job on {host.name}")
        return pids[0]

    def test_a_cut_off_host_ends_the_job(self):
        h3 = self.cluster.hosts[2]

        def cut():
            self.cluster.partition(h3)
            return lambda: self.cluster.heal(h3)
        ended, err = self.fault(cut, r"(process \d+ on h\d: .* did not complete within 8 s|lost communication)")
        if "lost communication" in err:
            self.assertIn("kalvex-mpirun: h3 stopped answering", err)
        print(f"\npartition of h3: the job ended {ended:.1f} s after it", file=sys.stderr)

    def test_a_stopped_process_ends_the_job(self):
        h2 = self.cluster.hosts[1]

        def stop():
            pid = self.rank_on(h2)
            os.kill(pid, signal.SIGSTOP)
            return lambda: _kill_quietly(pid, signal.SIGCONT)
        ended, _ = self.fault(stop, r"process \d+ on h\d: .* did not complete within 8 s \(--timeout\); ending the job")
        print(f"\nSIGSTOP of a process on h2: the job ended {ended:.1f} s after it", file=sys.stderr)

    def test_a_killed_process_ends_the_job(self):
        h2 = self.cluster.hosts[1]
        ended, _ = self.fault(lambda: os.kill(self.rank_on(h2), signal.SIGKILL),
                              r"(exited on signal 9|killed|did not complete)")
        print(f"\nSIGKILL of a process on h2: the job ended {ended:.1f} s after it", file=sys.stderr)

    def test_a_killed_ssh_session_ends_the_job(self):
        h2 = self.cluster.hosts[1]

        def cut_session():
            sessions = h2.pids(("sshd",))
            with open(os.path.join(self.cluster.dir, "h2_sshd.pid")) as f:
                listener = int(f.read())
            for pid in sessions:
                if pid != listener:
                    _kill_quietly(pid, signal.SIGKILL)
        ended, err = self.fault(cut_session, r"(ORTE|daemon|did not complete|lost)")
        # Open MPI blames daemons that could not start; the launcher says what happened.
        if "did not complete" not in err:
            self.assertRegex(err, r"kalvex-mpirun: (the job's ssh session to h2 was closed while the job ran|h2 "
                                  r"stopped answering)")
        print(f"\nthe job's ssh session to h2 killed: the job ended {ended:.1f} s after it", file=sys.stderr)


class SlurmTest(unittest.TestCase):
    """The same hosts as a Slurm cluster: srun and sbatch --wait of the job script users copy."""

    @classmethod
    def setUpClass(cls):
        skip_without_cluster()
        missing = [p for p in ("slurmctld", "slurmd", "srun", "sbatch") if shutil.which(p) is None]
        if missing:
            raise unittest.SkipTest(f"{', '.join(missing)} missing: scripts/install-deps installs Slurm")
        cls.cluster = Cluster(3)
        started = time.monotonic()
        cls.env = cls.cluster.start_slurm(cpus=SLOTS)
        print(f"\nSlurm: up in {time.monotonic() - started:.2f} s", file=sys.stderr)
        # Open MPI's own settings for a direct launch: TCP on the test subnet; kalvex-bench-mpi on PATH.
        cls.env_args = [f"SLURM_CONF={cls.env['SLURM_CONF']}", "OMPI_MCA_btl=tcp,self",
                        "OMPI_MCA_btl_tcp_if_include=10.77.0.0/24", f"PATH={os.path.dirname(BENCH_MPI)}:{os.environ['PATH']}",
                        f"KALVEX_RESULTS_DB={os.path.join(cls.cluster.dir, 'slurm-results.sqlite')}"]

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()

    def on_first(self, *args, **kw):
        return self.cluster.hosts[0].run("env", *self.env_args, *map(str, args), check=False, **kw)

    def test_srun_and_sbatch_give_exact_verified_results(self):
        n_tasks = SLOTS * len(self.cluster.hosts)
        started = time.monotonic()
        out = self.on_first("srun", "-N", len(self.cluster.hosts), "-n", n_tasks, "--mpi=pmix", BENCH_MPI, "run", "-r", 10,
                            "-n", 30, "-t", 1, "-k", 2, "--verify", "--json", "--no-save", timeout=120)
        print(f"\nfirst srun: {time.monotonic() - started:.2f} s", file=sys.stderr)
        self.assertEqual(out.returncode, 0, out.stderr)
        doc = json.loads(out.stdout)
        self.assertEqual((int(doc["total"]), doc["verified"]["ok"]), (math.comb(30, 10), True))
        self.assertEqual(sorted({p["host"] for p in doc["processes"]}), [h.name for h in self.cluster.hosts])
        # The job script, as a user submits it, with a check far longer than its --timeout.
        output = os.path.join(self.cluster.dir, "job.out")
        started = time.monotonic()
        out = self.on_first("sbatch", "--wait", "--nodes", len(self.cluster.hosts), "--ntasks-per-node", SLOTS,
                            "--chdir", self.cluster.dir, "--output", output, os.path.join(HERE, "kalvex-bench-mpi.sbatch"),
                            "-r", 17, "-n", 34, "-k", 1, "--timeout", 2, timeout=600)
        seconds = time.monotonic() - started
        with open(output) as f:
            text = f.read()
        self.assertEqual(out.returncode, 0, out.stderr + text)
        self.assertRegex(text, rf"Verified: {math.comb(34, 17)} combinations")
        job = re.search(r"Submitted batch job (\d+)", out.stdout).group(1)
        with open(os.path.join(self.cluster.dir, f"kalvex-{job}.json")) as f:
            doc = json.load(f)
        self.assertEqual((int(doc["total"]), doc["verified"]["ok"], doc["processCount"]),
                         (math.comb(34, 17), True, n_tasks))
        self.assertEqual(doc["launch"]["slurmJobId"], job)
        print(f"\nsbatch with --verify and --timeout 2: {seconds:.1f} s\n{text.strip()}", file=sys.stderr)
        # Kept under the job's id; and a sweep over process counts in one allocation.
        kept = subprocess.run([BENCH, "results", "list", "--json", "--limit", "1", "--results-db",
                               os.path.join(self.cluster.dir, "slurm-results.sqlite")], capture_output=True, text=True)
        self.assertEqual(kept.returncode, 0, kept.stderr)
        self.assertEqual(json.loads(kept.stdout)[0]["label"], f"slurm-{job}")
        out = self.on_first("env", "KALVEX_PROCESSES=1,3", "sbatch", "--wait", "--nodes", len(self.cluster.hosts),
                            "--ntasks-per-node", SLOTS, "--chdir", self.cluster.dir, "--output", output,
                            os.path.join(HERE, "kalvex-bench-mpi.sbatch"), "-r", 8, "-n", 24, "-k", 2, "--no-save",
                            timeout=300)
        with open(output) as f:
            text = f.read()
        self.assertEqual(out.returncode, 0, out.stderr + text)
        job = re.search(r"Submitted batch job (\d+)", out.stdout).group(1)
        for count in (1, 3):
            self.assertIn(f"== {count} processes\n", text)
            with open(os.path.join(self.cluster.dir, f"kalvex-{job}-p{count}.json")) as f:
                self.assertEqual(json.load(f)["processCount"], count)

    def test_a_cut_off_node_ends_the_srun_within_the_bound(self):
        h3 = self.cluster.hosts[2]
        first = self.cluster.hosts[0]
        job = first.popen("env", *self.env_args, "srun", "-N", len(self.cluster.hosts), "-n", SLOTS * 3, "--mpi=pmix",
                          "--kill-on-bad-exit=1", BENCH_MPI, "run", "-r", 15, "-n", 34, "-t", 1, "-k", 400,
                          "--timeout", TIMEOUT, "--no-save", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(5)
        self.assertIsNone(job.poll())
        injected = time.monotonic()
        self.cluster.partition(h3)
        try:
            _, err = job.communicate(timeout=TIMEOUT + 60)
        finally:
            if job.poll() is None:
                job.kill()
            self.cluster.heal(h3)
        ended = time.monotonic() - injected
        print(f"\npartition of h3 under srun: ended {ended:.1f} s after it\n{err.strip()}", file=sys.stderr)
        self.assertNotEqual(job.returncode, 0)
        self.assertLessEqual(ended, TIMEOUT + 15)
        self.assertRegex(err, r"process \d+ on h\d: .* did not complete within 8 s \(--timeout\); ending the job")


def _kill_quietly(pid, number):
    try:
        os.kill(pid, number)
    except OSError:
        pass


if __name__ == "__main__":
    unittest.main(verbosity=2)
