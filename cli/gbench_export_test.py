#!/usr/bin/env python3
"""Google Benchmark's JSON from kalvex-bench: read by its own compare.py, and its figures (the
aggregates, the context, processor times) checked against Python's statistics."""
import json
import math
import os
import socket
import statistics
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_test_support import BENCH, RUNNER, host_path  # noqa: E402
from results_support import StoreTest, run_document, v3_document  # noqa: E402


COMPARE_PY = "/usr/share/benchmark/compare.py"  # Debian's libbenchmark-tools


class GoogleBenchmarkExport(StoreTest):
    """results export --format gbench, read by Google Benchmark's own compare.py."""

    def gbench_of(self, source, name):
        """results export SOURCE --format gbench, written to a file of its own: its path and JSON."""
        text = self.ok("results", "export", source, "--format", "gbench").stdout
        path = os.path.join(self.store.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path, json.loads(text)

    @unittest.skipUnless(os.path.exists(COMPARE_PY), "libbenchmark-tools is missing: scripts/install-deps installs it")
    def test_compare_py_reads_runs_and_sweeps_and_agrees_with_compare(self):
        base = os.path.join(self.store.dir, "successor.json")
        with open(base, "w", encoding="utf-8") as f:
            f.write(self.ok("run", "-r", 13, "-n", 28, "-t", 2, "-k", 9, "--json", "--no-save").stdout)
        self.ok("run", "-r", 13, "-n", 28, "-t", 2, "-k", 9, "--kernel", "table")  # kept: exported by its id
        new_id = self.store.ids()[0]
        gbase, doc = self.gbench_of(host_path(base), "successor.gbench.json")
        gnew, _ = self.gbench_of(str(new_id), "table.gbench.json")
        # The keys Google Benchmark 1.7 writes, as the project's own benchmark programs write them.
        real = os.path.join(os.path.dirname(BENCH), "..", "bench", "compare_benchmark")
        if os.path.exists(real) and not RUNNER:
            out = subprocess.run([real, "--benchmark_filter=BM_comparePair/1000$", "--benchmark_repetitions=2",
                                  "--benchmark_format=json"], capture_output=True, text=True, timeout=120)
            theirs = json.loads(out.stdout)
            self.assertLessEqual({"date", "host_name", "num_cpus", "mhz_per_cpu", "caches", "library_build_type"},
                                 set(doc["context"]))
            for kind in ("iteration", "aggregate"):
                mine = next(b for b in doc["benchmarks"] if b["run_type"] == kind)
                model = next(b for b in theirs["benchmarks"] if b["run_type"] == kind)
                self.assertLessEqual(set(model) - {"reps/side"}, set(mine), kind)
        names = {b["run_name"] for b in doc["benchmarks"]}
        self.assertEqual(names, {"C(28,13)/successor/static/threads:2"})
        self.assertEqual([b["aggregate_name"] for b in doc["benchmarks"] if b["run_type"] == "aggregate"],
                         ["mean", "median", "stddev", "cv"])
        # The same pair through compare.py (the kernels' names filtered out of the names) and compare.
        dumped = os.path.join(self.store.dir, "compare.json")
        out = subprocess.run([sys.executable, COMPARE_PY, "--no-color", "-d", dumped, "benchmarksfiltered", gbase,
                              "successor", gnew, "table"], capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("U Test, Repetitions: 9 vs 9", out.stdout)
        with open(dumped, encoding="utf-8") as f:
            rows = json.load(f)
        pair, = [r for r in rows if r["run_type"] == "iteration"]
        median, = [r for r in rows if r["run_type"] == "aggregate" and r["aggregate_name"] == "median"]
        ours = json.loads(self.ok("compare", host_path(base), str(new_id), "--json").stdout)["pairs"][0]
        # The medians move the same way (an optimised build's table kernel is faster; a sanitizer's
        # need not be), and the two U tests are the same test.
        self.assertEqual(median["measurements"][0]["time"] < 0, ours["ratio"] < 1, (median, ours))
        self.assertAlmostEqual(pair["utest"]["time_pvalue"], ours["pValue"], delta=1e-9)
        # Two sweeps pair configuration by configuration under their own names.
        # The sweep's and run's own --gbench exports are the same as results export's.
        sweep, gsweep = (os.path.join(self.store.dir, name) for name in ("sweep.json", "sweep.gbench.json"))
        self.ok("sweep", "-r", 12, "-n", 26, "-t", "1,2", "-k", 5, "-m", 2, "--json", host_path(sweep), "--gbench",
                host_path(gsweep), "--no-save")
        _, exported = self.gbench_of(host_path(sweep), "sweep.exported.json")
        with open(gsweep, encoding="utf-8") as f:
            own = json.load(f)
        # The sweep names its host; the document it wrote does not keep the name.
        self.assertEqual(own["context"].pop("host_name").lower(), socket.gethostname().lower())
        self.assertEqual(exported["context"].pop("host_name"), "")
        self.assertEqual(own, exported)
        grun = os.path.join(self.store.dir, "run.gbench.json")
        self.ok("run", "-r", 5, "-n", 12, "-t", 1, "-k", 3, "--gbench", host_path(grun), "--no-save")
        with open(grun, encoding="utf-8") as f:
            self.assertEqual({b["run_name"] for b in json.load(f)["benchmarks"]}, {"C(12,5)/successor/static/threads:1"})
        self.refused("run", "-r", 5, "-n", 12, "-t", 1, "--gbench", host_path(self.store.path),
                     message="it is the results store")
        out = subprocess.run([sys.executable, COMPARE_PY, "--no-color", "benchmarks", gsweep, gsweep],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        for threads in (1, 2):
            self.assertIn(f"C(26,12)/successor/static/threads:{threads}_pvalue", out.stdout)


class GoogleBenchmarkFigures(StoreTest):
    """The export's figures, from documents of known times, against Python's statistics module
    (Google Benchmark 1.7: the sample's deviation, a median of two their mean, rates aggregated
    as rates, an aggregate's iterations the repetitions)."""

    def export(self, doc, name="doc.json"):
        path = os.path.join(self.store.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        out = self.ok("results", "export", host_path(path), "--format", "gbench")
        return json.loads(out.stdout), out.stderr

    def test_aggregates_are_google_benchmarks(self):
        cases = [  # (wall times, processor times)
            ([1000000, 3000000], [900000, 2500000]),
            ([4000000, 1000000, 2000000, 9000000], [3000000, 700000, 1500000, 8000000]),
            ([5000000, 5000000, 7000000, 2000000, 3000000], [4000000, 4500000, 6000000, 1000000, 2900000]),
        ]
        for wall, cpu in cases:
            with self.subTest(wall=wall):
                doc = run_document(wall)
                doc["repetitionsCpuNs"] = cpu
                exported, stderr = self.export(doc)
                self.assertEqual(stderr, "")
                combinations = math.comb(doc["n"], doc["r"])
                rates = [combinations / (ns / 1e9) for ns in wall]
                entries = exported["benchmarks"]
                self.assertEqual([(b["real_time"], b["cpu_time"], b["iterations"]) for b in entries[:len(wall)]],
                                 [(w, c, 1) for w, c in zip(wall, cpu)])
                expected = {
                    "mean": statistics.mean,
                    "median": lambda v: statistics.median(v),
                    "stddev": statistics.stdev,
                    "cv": lambda v: statistics.stdev(v) / statistics.mean(v),
                }
                aggregates = {b["aggregate_name"]: b for b in entries if b["run_type"] == "aggregate"}
                self.assertEqual(list(aggregates), ["mean", "median", "stddev", "cv"])
                for name, of in expected.items():
                    b = aggregates[name]
                    self.assertEqual(b["iterations"], len(wall), name)
                    self.assertAlmostEqual(b["real_time"], of(wall), delta=1e-9 * of(wall), msg=name)
                    self.assertAlmostEqual(b["cpu_time"], of(cpu), delta=1e-9 * of(cpu), msg=name)
                    self.assertAlmostEqual(b["combinations_per_second"], of(rates), delta=1e-9 * of(rates), msg=name)
                    self.assertEqual("time_unit" in b, name != "cv", name)
        # One repetition: no aggregates, as Google Benchmark writes none.
        exported, _ = self.export(run_document([2000000]))
        self.assertEqual([b["run_type"] for b in exported["benchmarks"]], ["iteration"])

    def test_the_context_names_the_host_and_says_what_was_not_measured(self):
        doc = v3_document([1000000, 2000000, 1500000])
        exported, stderr = self.export(doc)
        context = exported["context"]
        self.assertEqual(context["host_name"], "")  # a run does not record its host's name
        self.assertTrue(context["kalvex_machine"].startswith(doc["machine"]["cpuModel"]), context)
        self.assertEqual(context["kalvex_cpu_time"], "not measured: cpu_time repeats real_time")
        self.assertTrue(all(b["cpu_time_measured"] is False for b in exported["benchmarks"]))
        self.assertRegex(stderr, r"^kalvex-bench: the result has no processor times: .*kalvex_cpu_time says\n$")
        # A fresh run's export names this host, and its processor times are measured.
        path = os.path.join(self.store.dir, "run.gbench.json")
        self.ok("run", "-r", 4, "-n", 12, "-t", 1, "-k", 2, "--gbench", host_path(path), "--no-save")
        with open(path, encoding="utf-8") as f:
            fresh = json.load(f)
        if not RUNNER:
            self.assertEqual(fresh["context"]["host_name"], socket.gethostname())
        self.assertEqual(fresh["context"]["kalvex_cpu_time"], "measured")
        self.assertNotIn("cpu_time_measured", fresh["benchmarks"][0])
        # An interrupted sweep says so.
        path = os.path.join(self.store.dir, "sweep.json")
        self.ok("sweep", "-r", 3, "-n", 10, "-t", "1,2", "-k", 2, "-m", 1, "--json", host_path(path), "--no-save")
        with open(path, encoding="utf-8") as f:
            sweep = json.load(f)
        sweep["complete"] = False
        exported, stderr = self.export(sweep, "sweep.json")
        self.assertIs(exported["context"]["kalvex_complete"], False)
        self.assertIn("the sweep was interrupted", stderr)

    def test_processor_time_is_not_judged_where_it_was_not_measured_nor_believed_past_its_threads(self):
        base = v3_document([1000000, 1100000, 1050000, 990000, 1020000])  # version 3 had no processor times
        fresh = v3_document([3000000, 3100000, 3050000, 2990000, 3020000])
        paths = []
        for name, doc in (("base", base), ("new", fresh)):
            paths.append(os.path.join(self.store.dir, name + ".json"))
            with open(paths[-1], "w", encoding="utf-8") as f:
                json.dump(doc, f)
        out = self.bench("compare", *map(host_path, paths), "--fail-if-slower", 10, "--on", "cpu")
        self.assertEqual(out.returncode, 1, out.stderr)
        self.assertIn("either side has no processor times, so --on cpu judges its wall time", out.stderr)
        # 1000 times the processor time one thread has in its wall time.
        impossible = run_document([20000000, 21000000])
        impossible["repetitionsCpuNs"] = [20000000000, 21000000000]
        path = os.path.join(self.store.dir, "impossible.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(impossible, f)
        self.refused("results", "import", host_path(path), message="more than its 1 threads can use")
        self.assertEqual(self.store.ids(), [])


if __name__ == "__main__":
    unittest.main()
