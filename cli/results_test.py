#!/usr/bin/env python3
"""The results store and compare, as a user reaches them: the statistics against scipy, the store
against a real SQLite file (concurrent writers, a kill, unwritable and foreign files), and
comparisons of real runs."""
import json
import math
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema
import numpy
import scipy.stats

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_test_support import BENCH, RUNNER, host_path, schema  # noqa: E402


TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")


def without_warnings(stderr):
    """A run's stderr without its warnings about the machine and the build (a busy CI machine, a
    sanitizer's Debug build): these tests are about the store's own messages."""
    return "".join(line for line in stderr.splitlines(keepends=True) if not line.startswith("kalvex-bench: warning: "))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def optimised_build(test):
    """Whether kalvex-bench was built to be timed: not a Debug build, not under a sanitizer."""
    version = test.ok("--version").stdout
    return "-fsanitize" not in version and ", Debug (" not in version


class Store:
    """A store of the test's own, in a folder that goes with it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kalvex-results-test-")
        self.path = os.path.join(self.dir, "results.sqlite")

    def bench(self, *args, env=None, timeout=300):
        environment = {**os.environ, "KALVEX_RESULTS_DB": host_path(self.path), **(env or {})}
        out = subprocess.run([*RUNNER, BENCH, *map(str, args)], capture_output=True, text=True, timeout=timeout,
                             env=environment)
        out.stdout = out.stdout.replace("\r\n", "\n")
        out.stderr = without_warnings(out.stderr.replace("\r\n", "\n"))
        return out

    def ids(self):
        out = self.bench("results", "list", "--json", "--limit", 0)
        assert out.returncode == 0, out.stderr
        return [r["id"] for r in json.loads(out.stdout)]

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.store = Store()
        self.addCleanup(self.store.close)

    def bench(self, *args, **kw):
        return self.store.bench(*args, **kw)

    def ok(self, *args, **kw):
        out = self.bench(*args, **kw)
        self.assertEqual(out.returncode, 0, (args, out.stderr))
        return out

    def refused(self, *args, message=None):
        out = self.bench(*args)
        self.assertEqual(out.returncode, 2, (args, out.stdout, out.stderr))
        self.assertEqual(out.stdout, "", args)
        self.assertEqual(len(out.stderr.splitlines()), 1, (args, out.stderr))
        self.assertTrue(out.stderr.startswith("kalvex-bench: "), out.stderr)
        if message:
            self.assertIn(message, out.stderr, args)
        return out


_TEMPLATE = None


def run_document(times, **fields):
    """A run document as kalvex-bench writes it, with other repetition times: its statistics are
    left as they were, wrong on purpose, since compare must take every figure from the times."""
    global _TEMPLATE
    if _TEMPLATE is None:
        out = subprocess.run([*RUNNER, BENCH, "run", "-r", "3", "-n", "10", "-t", "1", "-k", "3", "--json", "--no-save"],
                             capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr
        _TEMPLATE = json.loads(out.stdout)
    doc = json.loads(json.dumps(_TEMPLATE))
    doc["repetitionsNs"] = list(times)
    doc["times"] = len(times)
    doc["durationNs"] = max(doc["durationNs"], sum(times))  # each repetition lies within the whole run
    doc["durationMs"] = doc["durationNs"] // 1000000
    doc.update(fields)
    return doc


def v3_document(times):
    """A run as kalvex-bench wrote it before it measured processor time, with these repetition times."""
    with open(os.path.join(TESTDATA, "run-v3.json"), encoding="utf-8") as f:
        doc = json.load(f)
    doc["repetitionsNs"] = list(times)
    doc["times"] = len(times)
    doc["repetitionsStealFraction"] = [None] * len(times)
    doc["durationNs"] = max(doc["durationNs"], sum(times))
    doc["durationMs"] = doc["durationNs"] // 1000000
    return doc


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


class HostileText(StoreTest):
    EVIL = "Evil\x1b]0;pwned\x07\x1b[2J\nforged row\u009b"

    def test_control_characters_from_documents_and_labels_never_reach_the_terminal(self):
        path = os.path.join(self.store.dir, "evil.json")
        with open(path, "w", encoding="utf-8") as f:
            doc = run_document([100, 200, 300])
            doc["machine"]["cpuModel"] = self.EVIL
            json.dump(doc, f)
        clean = os.path.join(self.store.dir, "clean.json")
        with open(clean, "w", encoding="utf-8") as f:
            json.dump(run_document([100, 200, 300]), f)
        self.ok("results", "import", host_path(path))
        self.ok("run", "-r", 3, "-n", 8, "-t", 1, "--label", "lab\x1b[31mred\nrow\x07")
        outputs = [self.ok("results", "list").stdout, self.ok("results", "show", self.store.ids()[-1]).stdout,
                   self.ok("compare", host_path(clean), host_path(path)).stdout,
                   self.ok("compare", host_path(clean), host_path(path), "--markdown").stdout]
        for out in outputs:
            controls = (set(map(chr, range(32))) - {"\n"}) | {"\x7f", "\x9b"}
            self.assertFalse(set(out) & controls, out)
        listed = outputs[0].splitlines()
        self.assertEqual(len(listed), 3, outputs[0])  # the header and two rows: no forged one
        self.assertIn("lab\\x1b[31mred\\nrow\\x07", outputs[0])
        self.assertIn("Evil\\x1b]0;pwned\\x07\\x1b[2J\\nforged row\\u009b", outputs[2])

    def test_list_json_is_valid_utf8_whatever_the_label(self):
        if RUNNER:
            self.skipTest("a Windows command line is UTF-16: it has no invalid bytes to give")
        out = subprocess.run([BENCH, "run", "-r", "2", "-n", "4", "-t", "1", "--label", b"caf\xe9"], capture_output=True,
                             env={**os.environ, "KALVEX_RESULTS_DB": self.store.path})
        self.assertEqual(out.returncode, 0, out.stderr)
        listed = subprocess.run([BENCH, "results", "list", "--json"], capture_output=True,
                                env={**os.environ, "KALVEX_RESULTS_DB": self.store.path})
        self.assertEqual(json.loads(listed.stdout.decode("utf-8"))[0]["label"], "caf\ufffd")


class Failures(StoreTest):
    def assert_not_kept_but_printed(self, env=None):
        """A run whose store cannot keep it: the result printed, and its document written to a file of
        its own that `results import` then keeps."""
        out = self.bench("run", "-r", 4, "-n", 12, "-t", 1, env=env)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Total Combinations: 495", out.stdout)
        self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
        written = re.match(r'^kalvex-bench: the result was not kept in the results store .*\(.+\); it was written to '
                           r'"([^"]+)" instead, which kalvex-bench results import "\1" keeps$', out.stderr)
        self.assertTrue(written, out.stderr)
        aside = written.group(1)
        self.addCleanup(lambda: os.path.exists(aside) and os.remove(aside))
        elsewhere = os.path.join(self.store.dir, "elsewhere.sqlite")
        self.ok("results", "import", aside, "--results-db", elsewhere)
        kept, = json.loads(self.ok("results", "list", "--json", "--results-db", elsewhere).stdout)
        self.assertEqual((kept["r"], kept["n"]), (4, 12))
        os.remove(elsewhere)
        return out.stderr

    def test_a_foreign_corrupt_or_newer_file_is_left_as_it_is(self):
        with open(self.store.path, "wb") as f:
            f.write(b"my notes, not a database\n" * 40)
        before = read_bytes(self.store.path)
        self.assertIn("not an SQLite file", self.assert_not_kept_but_printed())
        self.assertEqual(read_bytes(self.store.path), before)
        self.refused("results", "list", message="not an SQLite file")
        # An SQLite file of another program.
        os.remove(self.store.path)
        with sqlite3.connect(self.store.path) as db:
            db.execute("CREATE TABLE mine (x)")
        self.assertIn("another program", self.assert_not_kept_but_printed())
        with sqlite3.connect(self.store.path) as db:
            self.assertEqual(db.execute("SELECT name FROM sqlite_master").fetchall(), [("mine",)])
        # A store of a newer Kalvex.
        os.remove(self.store.path)
        self.ok("run", "-r", 2, "-n", 4, "-t", 1)
        with sqlite3.connect(self.store.path) as db:
            db.execute("PRAGMA user_version = 7")
        self.assertIn("newer Kalvex (store version 7", self.assert_not_kept_but_printed())
        # A damaged store: SQLite's own words, and the file is not touched.
        os.remove(self.store.path)
        self.ok("run", "-r", 2, "-n", 4, "-t", 1)
        with sqlite3.connect(self.store.path) as db:
            db.execute("PRAGMA journal_mode = DELETE")
        with open(self.store.path, "r+b") as f:
            f.seek(100)
            f.write(b"\xff" * 3000)
        damaged = read_bytes(self.store.path)
        self.assert_not_kept_but_printed()
        self.assertEqual(read_bytes(self.store.path), damaged)

    def test_a_store_of_a_foreign_version_or_not_a_file_is_refused_in_one_line(self):
        self.ok("run", "-r", 2, "-n", 4, "-t", 1)
        with sqlite3.connect(self.store.path) as db:
            db.execute("PRAGMA user_version = -3")
        self.assertIn("another program", self.assert_not_kept_but_printed())
        self.refused("results", "list", message="another program")
        self.refused("results", "list", "--results-db", "", message="--results-db: needs a file name")
        if not RUNNER:  # a FIFO: refused at once, where reading its header would wait for ever
            os.remove(self.store.path)
            os.mkfifo(self.store.path)
            for args in (("results", "list"), ("results", "export", "1")):
                self.refused(*args, message="not a regular file")
            self.assertIn("not a regular file", self.assert_not_kept_but_printed())

    def test_exports_never_replace_the_store_and_write_through_links(self):
        self.ok("run", "-r", 2, "-n", 4, "-t", 1)
        before = read_bytes(self.store.path)
        sweep = ("sweep", "-r", 4, "-n", 8, "-t", 1, "-k", 1, "-m", 1)
        for option in ("--json", "--csv", "--markdown"):
            self.refused(*sweep, option, host_path(self.store.path), message="it is the results store")
        if not RUNNER:
            link = os.path.join(self.store.dir, "store-link.json")
            os.symlink(self.store.path, link)
            self.refused(*sweep, "--json", link, message="it is the results store")
            self.assertEqual(read_bytes(self.store.path), before)
            # A link to another file: the file is written, the link stays a link.
            target = os.path.join(self.store.dir, "exports", "sweep.json")
            os.mkdir(os.path.dirname(target))
            link = os.path.join(self.store.dir, "sweep-link.json")
            os.symlink(target, link)
            self.ok(*sweep, "--json", link, "--no-save")
            self.assertTrue(os.path.islink(link))
            self.assertEqual(json.loads(read_bytes(target))["schema"], "kalvex-bench.sweep")
        self.assertEqual(len(self.store.ids()), 1)

    def test_an_interrupted_sweep_of_a_million_digit_total_is_read(self):
        # C(3321936, 1660968) has 1,000,000 digits (by lgamma); the schema's pattern check once
        # overflowed the stack between 20,000 and 30,000 (and Windows's main thread has 1 MiB).
        r, n = 1660968, 3321936
        total = self.ok("count", r, n).stdout.strip()
        digits = (math.lgamma(n + 1) - math.lgamma(r + 1) - math.lgamma(n - r + 1)) / math.log(10)
        self.assertEqual(len(total), int(digits) + 1)
        self.assertEqual(len(total), 10 ** 6)
        path = os.path.join(self.store.dir, "huge.json")
        self.ok("sweep", "-r", 4, "-n", 8, "-t", 1, "-k", 2, "-m", 1, "--json", host_path(path), "--no-save")
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        doc.update(r=r, n=n, total=total, complete=False)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        self.ok("compare", host_path(path), host_path(path))
        self.ok("results", "import", host_path(path))
        shown = self.ok("results", "show", self.store.ids()[0]).stdout
        self.assertIn(total[:40], shown)

    @unittest.skipIf(RUNNER or os.geteuid() != 0, "mounting a tmpfs needs root")
    def test_a_full_disk_leaves_no_empty_store_and_the_result_in_a_file(self):
        full = os.path.join(self.store.dir, "full")
        os.mkdir(full)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", full], capture_output=True).returncode:
            self.skipTest("this machine lets no tmpfs be mounted")
        self.addCleanup(subprocess.run, ["umount", full], capture_output=True)
        with open(os.path.join(full, "filler"), "wb") as f:
            try:
                f.write(b"\0" * 65536)
            except OSError:
                pass
        err = self.assert_not_kept_but_printed({"KALVEX_RESULTS_DB": os.path.join(full, "results.sqlite")})
        self.assertIn("disk is full", err)
        self.assertFalse(os.path.exists(os.path.join(full, "results.sqlite")), "no empty store left behind")

    @unittest.skipIf(RUNNER, "POSIX permissions")
    def test_a_folder_that_cannot_be_made_or_written(self):
        blocker = os.path.join(self.store.dir, "a-file")
        open(blocker, "w").close()
        err = self.assert_not_kept_but_printed({"KALVEX_RESULTS_DB": os.path.join(blocker, "sub", "results.sqlite")})
        self.assertIn("cannot be made", err)
        if os.geteuid() != 0:  # root writes anywhere
            locked = os.path.join(self.store.dir, "locked")
            os.mkdir(locked, 0o500)
            self.assert_not_kept_but_printed({"KALVEX_RESULTS_DB": os.path.join(locked, "results.sqlite")})
        out = self.bench("run", "-r", 4, "-n", 12, "-t", 1, env={"KALVEX_RESULTS_DB": "", "HOME": "",
                                                                   "XDG_DATA_HOME": ""})
        self.assertEqual(out.returncode, 0)
        self.assertIn("$HOME is not set", out.stderr)

    @unittest.skipIf(RUNNER, "XDG paths are Linux's")
    def test_default_place(self):
        data = os.path.join(self.store.dir, "xdg")
        self.ok("run", "-r", 2, "-n", 4, "-t", 1, env={"KALVEX_RESULTS_DB": "", "XDG_DATA_HOME": data})
        self.assertTrue(os.path.isfile(os.path.join(data, "kalvex", "results.sqlite")))
        home = os.path.join(self.store.dir, "home")
        self.ok("run", "-r", 2, "-n", 4, "-t", 1, env={"KALVEX_RESULTS_DB": "", "XDG_DATA_HOME": "", "HOME": home})
        self.assertTrue(os.path.isfile(os.path.join(home, ".local", "share", "kalvex", "results.sqlite")))
        given = os.path.join(self.store.dir, "given.sqlite")
        self.ok("run", "-r", 2, "-n", 4, "-t", 1, "--results-db", given)
        self.ok("results", "list", "--results-db", given)
        self.assertEqual(len(json.loads(self.ok("results", "--results-db", given, "list", "--json").stdout)), 1)

    @unittest.skipIf(RUNNER, "signals")
    def test_a_kill_during_a_sweep_leaves_the_store_whole(self):
        self.ok("run", "-r", 3, "-n", 9, "-t", 1)
        env = {**os.environ, "KALVEX_RESULTS_DB": self.store.path}
        for delay in (0.3, 1.0):
            sweep = subprocess.Popen([BENCH, "sweep", "-r", "14", "-n", "30", "-t", "1,2", "-m", "50"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            time.sleep(delay)
            sweep.send_signal(signal.SIGKILL)
            sweep.wait()
        with sqlite3.connect(self.store.path) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchall(), [("ok",)])
        self.assertEqual(len(self.store.ids()), 1)
        self.ok("run", "-r", 3, "-n", 9, "-t", 1)
        self.assertEqual(len(self.store.ids()), 2)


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


class HostilePaths(StoreTest):
    """Exports and the store where a hostile or careless user aims them."""

    def setUp(self):
        super().setUp()
        self.ok("run", "-r", 3, "-n", 9, "-t", 1, "-k", 2)
        self.ok("run", "-r", 3, "-n", 9, "-t", 1, "-k", 2)

    def file(self, name, text=None):
        path = os.path.join(self.store.dir, name)
        if text is not None:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return path

    @unittest.skipIf(RUNNER, "links are planted by the Linux side")
    def test_a_planted_link_or_a_file_of_the_temporary_name_is_left_alone(self):
        victim = self.file("victim.txt", "a user's notes\n")
        for option in ("--gbench", "--json", "--csv"):
            with self.subTest(option=option):
                out = self.file("out" + option)
                planted = out + ".kalvex-tmp"
                if os.path.lexists(planted):
                    os.remove(planted)
                os.symlink(victim, planted)
                own = out + ".kalvex-tmp-00000000"
                with open(own, "w", encoding="utf-8") as f:
                    f.write("mine\n")
                command = ("run", "-r", 3, "-n", 9, "-t", 1) if option == "--gbench" else ("sweep", "-r", 3, "-n", 9,
                                                                                         "-t", "1", "-m", 1)
                self.ok(*command, option, out, "--no-save")
                self.assertEqual(read_bytes(victim), b"a user's notes\n")
                self.assertEqual(read_bytes(own), b"mine\n")
                self.assertTrue(os.path.islink(planted))
                self.assertGreater(os.path.getsize(out), 0)
                self.assertEqual(sorted(n for n in os.listdir(self.store.dir) if n.startswith("out" + option)),
                                 sorted(os.path.basename(p) for p in (out, planted, own)))

    def test_the_store_and_its_companion_files_are_never_an_export(self):
        reader = sqlite3.connect(self.store.path)  # a reader keeps -wal and -shm beside the store
        self.addCleanup(reader.close)
        reader.execute("BEGIN")
        reader.execute("SELECT count(*) FROM results").fetchall()
        for suffix in ("", "-wal", "-shm", "-journal"):
            with self.subTest(suffix=suffix):
                self.refused("run", "-r", 3, "-n", 9, "-t", 1, "--no-save", "--gbench", host_path(self.store.path + suffix),
                             message="it is the results store")
                self.refused("sweep", "-r", 3, "-n", 9, "-t", "1", "-m", 1, "--no-save", "--csv",
                             host_path(self.store.path + suffix), message="it is the results store")
        reader.rollback()
        self.assertEqual(len(self.store.ids()), 2)

    def test_standard_output_aimed_at_the_store_is_refused(self):
        before = read_bytes(self.store.path)
        for command in (("results", "export", "1", "--format", "gbench"), ("results", "export", "1"),
                        ("results", "list"), ("results", "show", "1"), ("run", "-r", 3, "-n", 9, "-t", 1, "--no-save"),
                        ("walk", 3, 9, 0, 84), ("compare", "1", "2")):
            with self.subTest(command=command):
                with open(self.store.path, "r+b") as store:
                    out = subprocess.run([*RUNNER, BENCH, *map(str, command)], stdout=store, stderr=subprocess.PIPE,
                                         text=True, env={**os.environ, "KALVEX_RESULTS_DB": host_path(self.store.path)},
                                         timeout=120)
                self.assertEqual(out.returncode, 2, out.stderr)
                self.assertIn("standard output is the results store", out.stderr)
                self.assertEqual(read_bytes(self.store.path), before)
        self.assertEqual(len(self.store.ids()), 2)

    # The commands that read the store by a result's id.
    BY_ID = (("results", "show", "1"), ("results", "export", "1"), ("results", "export", "1", "--format", "gbench"),
             ("compare", "1", "2"), ("results", "delete", "1"))

    def one_line_failure(self, command, store, code):
        """The command on that store: exit `code`, nothing on stdout, one line on stderr (returned)."""
        out = self.bench(*command, "--results-db", host_path(store))
        self.assertEqual(out.returncode, code, out.stderr)
        self.assertEqual(out.stdout, "")
        self.assertEqual(len(out.stderr.splitlines()), 1, out.stderr)
        return out.stderr

    def test_a_damaged_store_is_one_line_for_every_command_that_reads_it(self):
        damaged = self.file("damaged.sqlite")
        shutil.copy(self.store.path, damaged)
        with open(damaged, "r+b") as f:
            f.seek(4096)
            f.write(b"\0" * 8192)
        for command in (("results", "list"), *self.BY_ID):
            with self.subTest(command=command):
                stderr = self.one_line_failure(command, damaged, 1)
                self.assertRegex(stderr, "the results store could not be read|nothing was deleted from .*malformed")

    def test_a_store_that_is_not_there_is_one_line_and_is_not_made(self):
        typo = os.path.join(self.store.dir, "typo", "results.sqlite")
        out = self.ok("results", "list", "--results-db", host_path(typo))
        self.assertEqual(out.stdout, f"No results kept in {host_path(typo)}: there is no store there.\n")
        self.assertEqual(self.ok("results", "list", "--json", "--results-db", host_path(typo)).stdout, "[]\n")
        for command in self.BY_ID:
            with self.subTest(command=command):
                self.assertIn("there is no results store", self.one_line_failure(command, typo, 2))
                self.assertFalse(os.path.exists(os.path.dirname(typo)))

    @unittest.skipUnless(os.path.exists("/dev/full") and not RUNNER, "a full device is Linux's /dev/full")
    def test_an_export_that_cannot_be_written_fails_the_command(self):
        for command in (("run", "-r", 3, "-n", 9, "-t", 1, "--no-save", "--gbench", "/dev/full"),
                        ("sweep", "-r", 3, "-n", 9, "-t", "1", "-m", 1, "--no-save", "--gbench", "/dev/full")):
            with self.subTest(command=command[0]):
                out = self.bench(*command)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertIn('could not write "/dev/full" (No space left on device)', out.stderr)


class NonAsciiPaths(StoreTest):
    """A user whose folders are named in letters no code page holds: the default store in their
    profile's data folder, exports, imports and checks there (under wine, the Windows build)."""

    def in_profile(self, *args):
        """kalvex-bench with the default store in the profile folder: $XDG_DATA_HOME, or under wine
        %LOCALAPPDATA% (which wine sets itself, so cmd sets it for the program)."""
        if RUNNER:
            command = " ".join(f'"{a}"' if " " in a else a for a in map(str, args))
            line = (f"set LOCALAPPDATA={host_path(self.data)}&& set KALVEX_RESULTS_DB=&& "
                    f"{host_path(os.path.abspath(BENCH))} {command}")
            argv = [*RUNNER, "cmd", "/c", line]
        else:
            argv = [BENCH, *map(str, args)]
        env = {k: v for k, v in os.environ.items() if k != "KALVEX_RESULTS_DB"}
        env.update(XDG_DATA_HOME=self.data, LANG="C.UTF-8")
        out = subprocess.run(argv, capture_output=True, env=env, timeout=300)
        out.stdout = out.stdout.decode("utf-8").replace("\r\n", "\n")
        out.stderr = without_warnings(out.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))
        self.assertEqual(out.returncode, 0, (args, out.stderr))
        return out

    def test_the_store_exports_and_checks_in_a_folder_named_juergen_omega(self):
        profile = os.path.join(self.store.dir, "Jürgen-Ωμέγα")
        self.data = os.path.join(profile, "AppData")
        os.makedirs(self.data)
        exported = os.path.join(profile, "Ergebnisse-αβγ.gbench.json")
        self.in_profile("run", "-r", 3, "-n", 10, "-t", 1, "-k", 3, "--label", "Ωμέγα", "--gbench", host_path(exported))
        where = self.in_profile("results", "where").stdout.strip()
        store = os.path.join(self.data, "Kalvex" if RUNNER else "kalvex", "results.sqlite")
        self.assertEqual(where, host_path(store))
        self.assertTrue(os.path.isfile(store), os.listdir(self.data))
        self.assertIn("Ωμέγα", self.in_profile("results", "list").stdout)
        with open(exported, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["benchmarks"][0]["run_name"], "C(10,3)/successor/static/threads:1")
        document = os.path.join(profile, "Lauf-Ωμέγα.json")
        with open(document, "w", encoding="utf-8") as f:
            f.write(self.in_profile("results", "export", "1").stdout)
        self.assertIn("a run of C(10, 3)", self.in_profile("results", "check", host_path(document)).stdout)
        self.assertIn("Already kept", self.in_profile("results", "import", host_path(document)).stdout)
        self.in_profile("results", "export", host_path(document), "--format", "gbench")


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
