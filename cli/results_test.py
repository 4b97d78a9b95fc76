#!/usr/bin/env python3
"""The results store and compare, as a user reaches them: the statistics against scipy, the store
against a real SQLite file (concurrent writers, a kill), and comparisons of real runs."""
import json
import math
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import time
import unittest

import jsonschema
import numpy
import scipy.stats

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_test_support import BENCH, RUNNER, host_path, schema  # noqa: E402
from results_support import TESTDATA, Store, StoreTest, optimised_build, run_document, without_warnings  # noqa: E402


class Statistics(StoreTest):
    """compare's figures on documents of known times, against scipy and numpy."""

    def compare(self, base, new, *options):
        files = []
        for name, times in (("base", base), ("new", new)):
            path = os.path.join(self.store.dir, name + ".json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(run_document(times), f)
            files.append(host_path(path))
        out = self.ok("compare", *files, "--json", *options)
        result = json.loads(out.stdout)
        jsonschema.validate(result, schema("kalvex-bench.compare.v2.schema.json"))
        return result

    def test_mann_whitney_and_medians_match_scipy(self):
        rng = random.Random(5)
        cases = {
            "separate": (list(range(1000, 1070, 10)), list(range(900, 970, 10))),
            "overlapping": ([101, 105, 99, 110, 103], [104, 108, 112, 100, 109, 111]),
            "tied": ([100, 100, 101, 102, 102], [101, 101, 103, 104, 100]),
            "one each": ([100], [120]),
            "two and three": ([100, 130], [90, 95, 125]),
            "all equal": ([500] * 6, [500] * 4),
            "eight and nine": (rng.sample(range(10000), 8), rng.sample(range(10000), 9)),
            "nine and nine": (rng.sample(range(10000), 9), rng.sample(range(10000), 9)),
            "eight and 300": (rng.sample(range(10**6), 8), rng.sample(range(10**6), 300)),
            "large": ([int(rng.gauss(10**7, 2 * 10**5)) for _ in range(40)],
                      [int(rng.gauss(9.9 * 10**6, 2 * 10**5)) for _ in range(30)]),
            "large, tied": ([rng.randrange(50) for _ in range(60)], [rng.randrange(55) for _ in range(45)]),
        }
        for name, (base, new) in cases.items():
            with self.subTest(name):
                pair = self.compare(base, new)["pairs"][0]
                expected = scipy.stats.mannwhitneyu(new, base, alternative="two-sided", method="auto")
                self.assertAlmostEqual(pair["pValue"], expected.pvalue, delta=1e-9 * max(expected.pvalue, 1e-300) + 1e-15)
                ties = len(set(base + new)) < len(base + new)
                self.assertEqual(pair["pMethod"], "exact" if min(len(base), len(new)) <= 8 and not ties else "normal")
                self.assertEqual(pair["base"]["medianNs"], statistics.median(base))
                self.assertEqual(pair["new"]["medianNs"], statistics.median(new))
                self.assertEqual((pair["base"]["count"], pair["new"]["count"]), (len(base), len(new)))
                self.assertAlmostEqual(pair["ratio"], statistics.median(new) / statistics.median(base), delta=1e-12)
                self.assertLessEqual(pair["ratioLow"], pair["ratioHigh"])

    def test_interval_matches_an_independent_bootstrap(self):
        # numpy resamples every value; compare draws each resample's median from its order
        # statistics. Odd and even sizes, and a side of few distinct, much-tied values.
        rng = random.Random(11)
        base = [int(rng.gauss(10**7, 3 * 10**5)) for _ in range(25)]
        new = [int(rng.gauss(9.6 * 10**6, 3 * 10**5)) for _ in range(20)]
        tied = [rng.choice((9 * 10**6, 10**7, 11 * 10**6, 12 * 10**6)) for _ in range(1001)]
        for base, new in ((base, new), (tied, new)):
            pair = self.compare(base, new)["pairs"][0]
            draw = numpy.random.default_rng(3)
            b = draw.choice(base, (20000, len(base)))
            n = draw.choice(new, (20000, len(new)))
            ratios = numpy.median(n, axis=1) / numpy.median(b, axis=1)
            low, high = numpy.percentile(ratios, [2.5, 97.5])
            self.assertAlmostEqual(pair["ratioLow"], low, delta=0.006)
            self.assertAlmostEqual(pair["ratioHigh"], high, delta=0.006)
        again = self.compare(base, new)["pairs"][0]
        self.assertEqual((again["ratioLow"], again["ratioHigh"]), (pair["ratioLow"], pair["ratioHigh"]), "a fixed seed")

    def test_verdict_alpha_threshold_and_fail_if_slower(self):
        base = list(range(1000, 1070, 10))       # 7 values
        slower = [t + 100 for t in base]         # about 10% slower, fully separate: p = 2 / C(14, 7)
        slightly = [t + 5 for t in base]         # 0.5% slower: below the 2% threshold
        self.assertEqual(self.compare(base, slower)["pairs"][0]["verdict"], "slower")
        self.assertEqual(self.compare(slower, base)["pairs"][0]["verdict"], "faster")
        self.assertEqual(self.compare(base, slightly)["pairs"][0]["verdict"], "no change")
        self.assertEqual(self.compare(base, slower, "--alpha", "0.0001")["pairs"][0]["verdict"], "no change")
        self.assertEqual(self.compare(base, slower, "--threshold", "15")["pairs"][0]["verdict"], "no change")
        paths = [host_path(os.path.join(self.store.dir, n + ".json")) for n in ("base", "new")]
        self.compare(base, slower)
        self.assertEqual(self.bench("compare", *paths, "--fail-if-slower", "5").returncode, 1)
        self.assertEqual(self.bench("compare", *paths, "--fail-if-slower", "12").returncode, 0)
        out = self.ok("compare", *paths)
        self.assertRegex(out.stdout, r"\n1 thread: \d+\.\d% slower \[\d+\.\d%, \d+\.\d%\], p = 0\.00058\n")
        few = self.compare([100, 101, 102], [100, 101, 102, 103, 104])
        self.assertTrue(any("only 3 repetitions" in w for w in few["warnings"]), few["warnings"])


class CompareInput(StoreTest):
    def test_bad_input_is_one_line_exit_2_and_nothing_on_stdout(self):
        d = self.store.dir
        good = os.path.join(d, "good.json")
        with open(good, "w") as f:
            json.dump(run_document([10, 11, 12, 13, 14]), f)
        files = {
            "text.json": "this is not JSON\n",
            "slices.json": json.dumps({"schema": "kalvex-bench.mpi-slices", "schemaVersion": 1}),
            "future.json": json.dumps({**run_document([1, 2]), "schemaVersion": 99}),
            "broken.json": json.dumps({**run_document([1, 2]), "threads": 0}),
            "v1.json": json.dumps({"schema": "kalvex-bench.run", "schemaVersion": 1, "r": 3, "n": 10, "threads": 1,
                                   "times": 1, "processors": 4, "durationMs": 1, "durationNs": 5, "total": "120",
                                   "combinationsPerSecond": 2.4e10}),
            "other.json": json.dumps(run_document([10, 11, 12], r=4, total=str(math.comb(10, 4)))),
            "zero.json": json.dumps(run_document([0, 0, 0, 5, 6])),
        }
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
        g = host_path(good)
        cases = [
            ((g, host_path(os.path.join(d, "missing.json"))), "no such file"),
            ((g, host_path(os.path.join(d, "text.json"))), "not JSON"),
            ((g, host_path(os.path.join(d, "slices.json"))), "\"kalvex-bench.mpi-slices\" document"),
            ((g, host_path(os.path.join(d, "future.json"))), "version 99"),
            ((g, host_path(os.path.join(d, "broken.json"))), "at /threads: 0 is less than the minimum 1"),
            ((g, host_path(os.path.join(d, "v1.json"))), "has no repetition times"),
            ((g, host_path(os.path.join(d, "other.json"))), "compare results of one workload"),
            ((g, "12345"), "there is no results store"),  # nothing kept yet, and none made
            ((g,), None),
            ((g, g, "--alpha", "1.5"), "--alpha must be a number between 0 and 1"),
            ((g, g, "--alpha", "1e"), "--alpha must be a number between 0 and 1, not \"1e\""),
            ((g, host_path(os.path.join(d, "zero.json"))), "NEW's median repetition at 1 thread is 0 ns"),
            ((g, g, "--json", "--markdown"), "at most one of --json and --markdown"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.refused("compare", *args, message=message)
        self.ok("compare", g, g, "--alpha", "1e-300")  # a number between 0 and 1, however written


    def test_documents_out_of_range_inconsistent_or_too_large_are_refused(self):
        good = run_document([10, 11, 12, 13, 14])
        two_threads = run_document([10, 11, 12], threads=2, workers=[])
        cases = [
            ({"times": 2 ** 32 + 5}, "at /times: 4294967301 is more than the maximum 2147483647"),
            ({"processors": 2 ** 32 + 1}, "at /processors: 4294967297 is more than the maximum 4294967295"),
            ({"r": 11, "total": "5"}, "C(n, r) is 0 when r > n"),
            ({"total": "121"}, 'its total "121" is not C(10, 3)'),
            ({"times": 5, "repetitionsNs": [10, 11]}, "2 repetition times for times 5"),
            ({"repetitionsNs": [2 ** 64 - 1] * 5, "times": 5}, "longer than its whole duration"),
            ({"machine": {**good["machine"], "os": "x" * 5000}}, "its text at /machine/os is longer than the 4096"),
            ({"schemaVersion": "4"}, 'its "schemaVersion" is "4", not a version number'),
        ]
        texts = [(json.dumps({**good, **change}), message) for change, message in cases]
        texts += [(json.dumps(two_threads), "0 workers for 2 threads"), ("", "it is empty"),
                  (" " * ((256 << 20) + 1), "larger than the 256 MiB")]
        for i, (text, message) in enumerate(texts):
            with self.subTest(message=message):
                path = os.path.join(self.store.dir, f"bad-{i}.json")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                self.refused("results", "import", host_path(path), message=message)
                os.remove(path)
        self.assertFalse(os.path.exists(self.store.path) and self.store.ids())


class Keeping(StoreTest):
    def test_run_is_kept_whole_and_said_again(self):
        out = self.ok("run", "-r", 6, "-n", 20, "-t", 2, "-k", 5, "--json", "--label", "first try")
        printed = out.stdout
        self.assertEqual(out.stderr, "", "the first run has nothing to compare with")
        listed = json.loads(self.ok("results", "list", "--json").stdout)
        self.assertEqual(len(listed), 1)
        entry = listed[0]
        doc = json.loads(printed)
        self.assertEqual((entry["kind"], entry["r"], entry["n"], entry["label"], entry["startTime"]),
                         ("run", 6, 20, "first try", doc["startTime"]))
        self.assertEqual(entry["configurations"][0]["medianNs"], statistics.median(doc["repetitionsNs"]))
        self.assertEqual(self.ok("results", "export", entry["id"]).stdout, printed, "exactly the printed document")
        text = self.ok("run", "-r", 6, "-n", 20, "-t", 2, "-k", 5).stdout
        lines = text.splitlines()
        self.assertRegex(lines[-1], rf"^Since #{entry['id']} \(20\d\d-\d\d-\d\d \d\d:\d\d, same build\): "
                                    r"(\d+\.\d% (faster|slower) \[|no change \()")
        second = self.store.ids()[0]
        shown = self.ok("results", "show", f"#{second}").stdout
        self.assertTrue(shown.startswith("\n".join(lines[:-1]) + "\n"), (shown, text))
        self.assertIn("\nRepetitions: ", shown)
        self.assertEqual(self.ok("results", "list", "-r", 6, "-n", 20, "--limit", 1).stdout.count("\n#"), 1)
        table = self.ok("results", "list").stdout.splitlines()
        self.assertEqual(table[0].split()[:3], ["id", "when", "(UTC)"])
        self.assertTrue(table[2].startswith(f"#{entry['id']} ") and "first try" in table[2], table)
        # After a result of another build, the line says so.
        other_build = json.loads(printed)
        other_build["build"]["compiler"] = "Another Compiler 1.0"
        other_build["startTime"] = "2099-01-01T00:00:00Z"
        path = os.path.join(self.store.dir, "other-build.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(other_build, f)
        self.ok("results", "import", host_path(path))
        imported = self.store.ids()[0]
        text = self.ok("run", "-r", 6, "-n", 20, "-t", 2, "-k", 5).stdout
        self.assertRegex(text.splitlines()[-1], rf"^Since #{imported} \(2099-01-01 00:00, another build\): ")
        # Not kept, not compared.
        quiet = self.ok("run", "-r", 6, "-n", 20, "-t", 2, "-k", 5, "--no-compare")
        self.assertNotIn("Since", quiet.stdout)
        self.ok("run", "-r", 6, "-n", 20, "-t", 2, "-k", 5, "--no-save")
        self.assertEqual(len(self.store.ids()), 5)
        self.refused("run", "-r", 6, "-n", 20, "-t", 2, "--no-save", "--label", "x", message="--no-save")

    def test_documents_of_earlier_versions_are_read_beside_new_ones(self):
        # Before run v4 and sweep v3 a warning was a text alone; such files still import, show and compare.
        for name in ("run-v3.json", "sweep-v2.json"):
            self.ok("results", "import", host_path(os.path.join(TESTDATA, name)))
        old_sweep, old_run = self.store.ids()
        self.assertIn("\nRepetitions: ", self.ok("results", "show", old_run).stdout)
        self.assertIn("threads", self.ok("results", "show", old_sweep).stdout)
        fresh = json.loads(self.ok("run", "-r", 3, "-n", 12, "-t", 16, "-k", 5, "--json").stdout)
        self.assertEqual(fresh["schemaVersion"], 4)
        self.assertTrue(all(set(w) == {"code", "text"} for w in fresh["warnings"]), fresh["warnings"])
        compared = json.loads(self.ok("compare", old_run, self.store.ids()[0], "--json").stdout)
        self.assertEqual(len(compared["pairs"]), 1)
        self.assertEqual(len(json.loads(self.ok("compare", old_sweep, old_run, "--json").stdout)["pairs"]), 1)

    def test_a_text_mode_run_keeps_the_document_json_prints(self):
        # Whole nanoseconds are written as integers, never as 2.6804e+05, however the run printed.
        self.ok("run", "-r", 6, "-n", 20, "-t", 2, "-k", 5)
        kept = self.ok("results", "export", self.store.ids()[0]).stdout
        stats = json.loads(kept)["statistics"]
        for key in ("minNs", "maxNs", "madNs"):
            self.assertIsInstance(stats[key], int, (key, stats))

    def test_sweeps_are_kept_and_compared_per_configuration(self):
        args = ("sweep", "-r", 7, "-n", 22, "-t", "1,2", "-m", 2, "-k", 3, "--kernel", "successor,table")
        first = self.ok(*args).stdout
        second = self.ok(*args).stdout
        self.assertNotIn("Since", first)
        since = [l for l in second.splitlines() if l.startswith("Since")]
        self.assertEqual(len(since), 4, second)
        self.assertRegex(since[0], r"^Since #\d+ \(.*same build\), 1 thread \(successor, static\): ")
        ids = self.store.ids()
        shown = self.ok("results", "show", ids[1]).stdout
        self.assertEqual(shown, first)
        result = json.loads(self.ok("compare", ids[1], ids[0], "--json").stdout)
        self.assertEqual([(p["kernel"], p["threads"]) for p in result["pairs"]],
                         [("successor", 1), ("successor", 2), ("table", 1), ("table", 2)])
        self.assertEqual(result["differences"][0]["field"] if result["differences"] else "date", "date")
        for p in result["pairs"]:
            self.assertEqual((p["base"]["count"], p["new"]["count"]), (6, 6), "every round's repetitions")
        # Two sweeps of other thread counts: what one side has alone is listed as unmatched.
        self.ok("sweep", "-r", 7, "-n", 22, "-t", "1,3", "-m", 1, "-k", 5)
        other = json.loads(self.ok("compare", ids[1], self.store.ids()[0], "--json").stdout)
        self.assertEqual([(p["kernel"], p["threads"]) for p in other["pairs"]], [("successor", 1)])
        self.assertEqual(sorted((u["side"], u["kernel"], u["threads"]) for u in other["unmatched"]),
                         [("base", "successor", 2), ("base", "table", 1), ("base", "table", 2), ("new", "successor", 3)])

    def test_import_export_and_delete(self):
        self.ok("run", "-r", 5, "-n", 16, "-t", 1, "-k", 5)
        self.ok("sweep", "-r", 5, "-n", 16, "-t", "1,2", "-m", 1, "-k", 2)
        exported = []
        for i, id_ in enumerate(sorted(self.store.ids())):
            path = os.path.join(self.store.dir, f"export{i}.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(self.ok("results", "export", id_).stdout)
            exported.append(path)
        other = Store()
        self.addCleanup(other.close)
        out = other.bench("results", "import", *map(host_path, exported))
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(len(out.stdout.splitlines()), 2)
        self.assertTrue(all(l.startswith("Imported ") for l in out.stdout.splitlines()), out.stdout)
        # The same document again, laid out otherwise: kept once.
        pretty = os.path.join(self.store.dir, "pretty.json")
        with open(exported[0], encoding="utf-8") as f, open(pretty, "w", encoding="utf-8") as g:
            json.dump(json.load(f), g, indent=2)
        again = other.bench("results", "import", host_path(pretty))
        self.assertRegex(again.stdout, r"^Already kept .* as #\d+\n$")
        self.assertEqual(len(other.ids()), 2)
        with open(exported[0], encoding="utf-8") as f:
            self.assertEqual(other.bench("results", "export", min(other.ids())).stdout, f.read())
        # A bad document among good ones: nothing is imported.
        bad = os.path.join(self.store.dir, "bad.json")
        with open(bad, "w") as f:
            f.write('{"schema": "kalvex-bench.run", "schemaVersion": 2, "r": 5}')
        third = Store()
        self.addCleanup(third.close)
        out = third.bench("results", "import", host_path(exported[0]), host_path(bad))
        self.assertEqual(out.returncode, 2, out.stderr)
        self.assertIn("bad.json", out.stderr)
        self.assertIn("nothing was imported", out.stderr)
        self.assertEqual(len(out.stderr.splitlines()), 1)
        self.assertEqual(third.ids(), [])
        # Delete: an unknown id deletes nothing; known ones go, and their ids are not given again.
        ids = sorted(self.store.ids())
        self.refused("results", "delete", ids[0], 999, message="no result #999")
        self.assertEqual(sorted(self.store.ids()), ids)
        self.assertEqual(self.ok("results", "delete", *ids, ids[0]).stdout, f"Deleted #{ids[0]}, #{ids[1]}.\n")
        self.assertEqual(self.store.ids(), [])
        self.ok("run", "-r", 5, "-n", 16, "-t", 1)
        self.assertGreater(self.store.ids()[0], ids[1])
        for args in (("results", "show", 999), ("results", "export", 999), ("results", "show", "x1")):
            self.refused(*args)
        self.refused("results", "show", "#" + "9" * 20, message="there is no result #99999999999999999999: ids go up to")

    def test_concurrent_writers_are_all_kept(self):
        self.ok("run", "-r", 2, "-n", 5, "-t", 1)  # the store exists; the writers below race to add to it
        env = {**os.environ, "KALVEX_RESULTS_DB": host_path(self.store.path)}
        procs = [subprocess.Popen([*RUNNER, BENCH, "run", "-r", "10", "-n", "24", "-t", "1", "-k", "3", "--label", str(i)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
                 for i in range(8)]
        for p in procs:
            _, err = p.communicate(timeout=300)
            self.assertEqual(p.returncode, 0, err)
            self.assertNotIn("not kept", err)
        labels = sorted(r["label"] for r in json.loads(self.ok("results", "list", "--json", "--limit", 0).stdout)
                        if r["label"] is not None)
        self.assertEqual(labels, [str(i) for i in range(8)])


    def test_a_store_locked_for_a_while_is_waited_for(self):
        self.ok("run", "-r", 2, "-n", 5, "-t", 1)
        holder = sqlite3.connect(self.store.path, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        env = {**os.environ, "KALVEX_RESULTS_DB": host_path(self.store.path)}
        run = subprocess.Popen([*RUNNER, BENCH, "run", "-r", "2", "-n", "5", "-t", "1"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
        time.sleep(2)
        holder.execute("COMMIT")
        holder.close()
        _, err = run.communicate(timeout=120)
        self.assertEqual((run.returncode, without_warnings(err)), (0, ""))
        self.assertEqual(len(self.store.ids()), 2)

    def test_a_reader_never_makes_a_save_wait_or_fail(self):
        self.ok("run", "-r", 2, "-n", 5, "-t", 1)
        with sqlite3.connect(self.store.path) as db:
            self.assertEqual(db.execute("PRAGMA journal_mode").fetchone(), ("wal",))
        reader = sqlite3.connect(self.store.path, isolation_level=None)
        reader.execute("BEGIN")
        reader.execute("SELECT count(*) FROM results").fetchall()  # a read transaction, held open
        out = self.ok("run", "-r", 2, "-n", 5, "-t", 1)  # without WAL: 30 s of waiting, then "not kept"
        reader.execute("COMMIT")
        reader.close()
        self.assertEqual(out.stderr, "")
        self.assertEqual(len(self.store.ids()), 2)


class BusyMachine(StoreTest):
    def write_documents(self, docs):
        """Each result document of docs (name: document) in a file of the store's folder; their paths."""
        paths = []
        for name, doc in docs.items():
            paths.append(os.path.join(self.store.dir, name + ".json"))
            with open(paths[-1], "w", encoding="utf-8") as f:
                json.dump(doc, f)
        return paths

    def assert_the_machine_not_the_work(self, paths):
        result = json.loads(self.ok("compare", *paths, "--json", "--threshold", 10).stdout)
        jsonschema.validate(result, schema("kalvex-bench.compare.v2.schema.json"))
        pair, = result["pairs"]
        self.assertEqual((pair["verdict"], pair["cpu"]["verdict"]), ("slower", "no change"), pair)
        text = self.ok("compare", *paths, "--threshold", 10).stdout
        self.assertRegex(text, r"\n1 thread, processor time: no change \(.*\): the machine, not the work\n")
        self.assertEqual(self.bench("compare", *paths, "--threshold", 10, "--fail-if-slower", 20).returncode, 1)
        self.assertEqual(self.bench("compare", *paths, "--threshold", 10, "--fail-if-slower", 20, "--on", "cpu")
                         .returncode, 0)

    def test_processor_time_tells_a_slower_machine_from_slower_work(self):
        # A run whose processor times are its wall times, and the same run with its wall times
        # raised by three times the longest: what compare makes of them hangs neither on this
        # machine's load, nor on the build, nor on the processor clock's grain (10 ms under wine).
        doc = json.loads(self.ok("run", "-r", 10, "-n", 24, "-t", 1, "-k", 9, "--json", "--no-save").stdout)
        doc["repetitionsCpuNs"] = list(doc["repetitionsNs"])
        slow = json.loads(json.dumps(doc))
        slow["repetitionsNs"] = [3 * max(doc["repetitionsNs"]) + ns for ns in doc["repetitionsNs"]]
        slow["durationNs"] = sum(slow["repetitionsNs"])
        slow["durationMs"] = slow["durationNs"] // 1000000
        paths = self.write_documents({"quiet": doc, "busy": slow})
        self.assert_the_machine_not_the_work([host_path(p) for p in paths])

    @unittest.skipIf(RUNNER or not sys.platform.startswith("linux"), "taskset is Linux's")
    def test_a_busy_processor_slows_the_wall_time_not_the_processor_time(self):
        # The instrumented walk of a sanitizer's Debug build works out of memory, and a process
        # sharing its processor costs it processor time too: 1.09 times on an idle machine, 1.39
        # under CI's parallel load, where an optimised build's stays within 0.98-1.02.
        if not optimised_build(self):
            self.skipTest("an unoptimised or sanitizer build's processor time takes a co-runner's share of the caches")
        cpu = sorted(os.sched_getaffinity(0))[-1]
        run = ["taskset", "-c", str(cpu), BENCH, "run", "-r", "12", "-n", "28", "-t", "1", "-k", "3", "--json",
               "--no-save"]
        # Quiet and busy runs in turn, three of each, each side's repetitions then put together:
        # whatever else this shared machine does in the meantime falls on both sides alike.
        docs = {"quiet": None, "busy": None}
        crowded = False  # a quiet side that the run found busy all the same
        for _ in range(3):
            for name, busy in (("quiet", False), ("busy", True)):
                spinner = subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, "-c", "while True: pass"]) \
                    if busy else None
                try:
                    out = subprocess.run(run, capture_output=True, text=True, timeout=300)
                finally:
                    if spinner:
                        spinner.kill()
                        spinner.wait()
                self.assertEqual(out.returncode, 0, out.stderr)
                doc = json.loads(out.stdout)
                crowded = crowded or (not busy and "busy-machine" in [w["code"] for w in doc["warnings"]])
                if docs[name] is None:
                    docs[name] = doc
                else:
                    kept = docs[name]
                    for key in ("repetitionsNs", "repetitionsCpuNs", "repetitionsStealFraction"):
                        kept[key] += doc[key]
                    kept["times"] += doc["times"]
                    kept["durationNs"] += doc["durationNs"]
                    kept["durationMs"] = kept["durationNs"] // 1000000
        paths = self.write_documents(docs)
        if crowded:
            # Every processor already busy: the quiet side shares its processor too, and the wall
            # times need not differ (the case of controlled times above holds compare's verdict).
            self.skipTest("the machine was busy: the quiet runs shared their processor as well")
        # The spinner takes half the processor: the wall time about doubles, the work's own time
        # stays (a 10% threshold leaves room for what sharing a processor's caches costs).
        self.assert_the_machine_not_the_work(paths)


class RealRuns(StoreTest):
    def test_table_kernel_is_faster_than_the_successor(self):
        # C(36, 27): about twice as fast in an optimised build (0.54 of the time on 15 idle
        # processors), so that the 7 and 7 times seldom overlap even on a busy machine (p = 0.00058
        # when they do not); on C(30, 15) the successor now comes within 0.7 of it. The
        # sanitizers' unoptimised build takes the kernels' speeds apart unevenly.
        if not optimised_build(self):
            self.skipTest("an unoptimised or sanitizer build does not time the kernels as they run")
        self.ok("run", "-r", 27, "-n", 36, "-t", 1, "-k", 7)
        self.ok("run", "-r", 27, "-n", 36, "-t", 1, "-k", 7, "--kernel", "table")
        new, base = self.store.ids()
        result = json.loads(self.ok("compare", base, new, "--json").stdout)
        self.assertEqual([(d["field"], d["base"], d["new"]) for d in result["differences"] if d["field"] == "kernel"],
                         [("kernel", "successor", "table")])
        pair, = result["pairs"]
        if pair["verdict"] != "faster":
            # The kernels' speeds are the machine's: held where neither run found it busy.
            warned = [w["code"] for i in (base, new) for w in json.loads(self.ok("results", "export", i).stdout)
                      .get("warnings", [])]
            if "busy-machine" in warned:
                self.skipTest(f"the machine was busy (the table kernel came out {pair['verdict']})")
        self.assertEqual(pair["verdict"], "faster")
        self.assertLess(pair["pValue"], 0.01)
        text = self.ok("compare", base, new).stdout
        self.assertIn("Differs: kernel successor → table", text)
        self.assertRegex(text, r"\n1 thread: \d+\.\d% faster \[\d+\.\d%, \d+\.\d%\], p = 0\.00\d+\n")


if __name__ == "__main__":
    unittest.main()
