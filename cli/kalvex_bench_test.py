#!/usr/bin/env python3
"""kalvex-bench as a user runs it, checked against Python's math.comb and itertools."""
import csv
import itertools
import json
import math
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

sys.set_int_max_str_digits(0)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_test_support import BENCH, RUNNER, host_path, schema  # noqa: E402

# Windows limits a whole command line to 32,767 characters.
LONG_ARG = 20000 if RUNNER else 131000
# A Debug or sanitizer build: it walks tens of times slower.
_VERSION = "" if RUNNER else subprocess.run([BENCH, "--version"], capture_output=True, text=True).stdout
UNOPTIMISED = "-fsanitize" in _VERSION or ", Debug (" in _VERSION


# Results are kept in stores of the test's own, never in the user's: a new one for each command,
# so that no run prints a comparison with an earlier one (results_test.py tests those).
_STORE_DIR = tempfile.TemporaryDirectory(prefix="kalvex-test-store-")
_STORES = itertools.count()
os.environ["KALVEX_RESULTS_DB"] = host_path(os.path.join(_STORE_DIR.name, "results.sqlite"))


def fresh_store_env():
    return {**os.environ, "KALVEX_RESULTS_DB": host_path(os.path.join(_STORE_DIR.name, f"{next(_STORES)}.sqlite"))}


def bench(*args):
    out = subprocess.run([*RUNNER, BENCH, *map(str, args)], capture_output=True, text=True, timeout=300,
                         env=fresh_store_env())
    out.stdout = out.stdout.replace("\r\n", "\n")
    out.stderr = out.stderr.replace("\r\n", "\n")
    return out


class Commands(unittest.TestCase):
    def test_count_prints_every_digit(self):
        for r, n in [(0, 0), (15, 30), (3, 2000), (50000, 100000)]:
            out = bench("count", r, n)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, f"{math.comb(n, r)}\n")

    def test_the_readmes_first_run_prints_what_it_shows(self):
        # Its commands as written; the run's duration and processors are the machine's own.
        here = os.path.dirname(os.path.abspath(__file__))
        block = lambda kind: subprocess.run([sys.executable, os.path.join(here, "..", "scripts", "readme-example"),
                                            kind, "first-run"], capture_output=True, text=True, check=True).stdout
        printed = ""
        for line in block("example").splitlines():
            words = line.split()
            self.assertEqual(words[0], "kalvex-bench")
            out = bench(*words[1:])
            self.assertEqual(out.returncode, 0, out.stderr)
            printed += out.stdout
        shown = block("output")
        self.assertEqual(printed.splitlines()[:-7], shown.splitlines()[:-7])
        machine = lambda text: re.sub(r"(detected|Taken): \d+", r"\1: ?", text)
        self.assertEqual(machine(printed).splitlines()[-7:], machine(shown).splitlines()[-7:])

    def test_unrank_and_walk_follow_itertools(self):
        out = bench("unrank", 20, 40, 4294967296)
        self.assertEqual(out.stdout, "0 1 2 3 5 7 9 10 12 13 14 15 18 21 22 31 32 35 36 38\n")
        for r, n in [(1, 6), (3, 7), (4, 9), (9, 9)]:
            expected = [" ".join(map(str, c)) for c in itertools.combinations(range(n), r)]
            out = bench("walk", r, n, 0, math.comb(n, r))
            self.assertEqual(out.stdout.splitlines(), expected)
            out = bench("walk", r, n, 1, len(expected) - 1 if len(expected) > 2 else 1)
            self.assertEqual(out.stdout.splitlines(), expected[1:max(1, len(expected) - 1)])
        big = math.comb(100, 50) - 1
        self.assertEqual(bench("unrank", 50, 100, big).stdout.split(), [str(v) for v in range(50, 100)])

    def test_unrank_of_huge_sets_matches_python(self):
        # Python ranks what kalvex-bench unranks: at position j the values base .. c_j - 1
        # are skipped, C(n - base, r - j) - C(n - c_j, r - j) combinations by the hockey stick.
        def rank_of(n, comb):
            r, rank, base = len(comb), 0, 0
            for j, c in enumerate(comb):
                rank += math.comb(n - base, r - j) - math.comb(n - c, r - j)
                base = c + 1
            return rank

        rng = __import__("random").Random(9)
        cases = [(2, 4000000000, 7999999997999999999), (1, 4294967295, 4294967294), (2, 4000000000, 0),
                 (3, 4294967295, math.comb(4294967295, 3) - 1), (1500, 3000, None), (40, 3000000000, None),
                 (20, 200, 2**64 + 7), (1000, 1001, 999), (7000, 7001, None), (2000, 9000, None),
                 # Ranks that fit a word, beside counts of many words: walked from the first combination.
                 (1500, 3000, 5), (1500, 3000, 2**62 + 12345), (1500, 3000, 2**63 - 1), (1500, 3000, 2**63)]
        for r, n, rank in cases:
            rank = rng.randrange(math.comb(n, r)) if rank is None else rank
            out = bench("unrank", r, n, rank)
            self.assertEqual(out.returncode, 0, (r, n, out.stderr))
            comb = list(map(int, out.stdout.split()))
            self.assertEqual(len(comb), r)
            self.assertTrue(all(a < b for a, b in zip(comb, comb[1:])) and 0 <= comb[0] and comb[-1] < n)
            self.assertEqual(rank_of(n, comb), rank, (r, n))
            # rank is unrank's inverse; a long combination is given in a file (a Windows command
            # line holds 32,767 characters).
            if r > 1000:
                listed = os.path.join(tempfile.gettempdir(), f"kalvex-rank-{os.getpid()}.txt")
                with open(listed, "w") as f:
                    f.write("\n".join(map(str, comb)) + "\n")
                ranked = bench("rank", r, n, "@" + host_path(listed))
                os.remove(listed)
            else:
                ranked = bench("rank", r, n, *comb)
            self.assertEqual((ranked.returncode, ranked.stdout), (0, f"{rank}\n"), (r, n, ranked.stderr))
        # Every combination of small sets, in itertools' order, has its place as its rank.
        for n, r in [(1, 0), (1, 1), (7, 3), (6, 6), (9, 1)]:
            for expected, comb in enumerate(itertools.combinations(range(n), r)):
                self.assertEqual(bench("rank", r, n, *comb).stdout, f"{expected}\n", (n, r, comb))
        # The last ranks of a count of 10,000 digits, m = n - r: (m - 1, m, m + 2 .. n - 1),
        # (m - 1, m + 1 .. n - 1), (m .. n - 1), as itertools gives for any n and r.
        r, n = 16612, 33224
        total, m = math.comb(n, r), n - r
        lines = bench("walk", r, n, total - 3, total).stdout.splitlines()
        expected = [[m - 1, m, *range(m + 2, n)], [m - 1, *range(m + 1, n)], list(range(m, n))]
        self.assertEqual([list(map(int, line.split())) for line in lines], expected)
        # A rank from standard input (-) or from a file (@FILE), as one past a command line's length
        # would be given; white space around it is no matter. Python ranks the answers again.
        rank = rng.randrange(math.comb(3000, 1500))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "rank.txt")
            with open(path, "w") as f:
                f.write(f"  {rank}\n" + " " * 200000)
            given = subprocess.run([*RUNNER, BENCH, "unrank", "1500", "3000", "@" + host_path(path)], capture_output=True,
                                   text=True, timeout=300)
            piped = subprocess.run([*RUNNER, BENCH, "unrank", "1500", "3000", "-"], input=f"{rank}\n",
                                   capture_output=True, text=True, timeout=300)
            for out in (given, piped):
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(rank_of(3000, list(map(int, out.stdout.split()))), rank)
            walked = subprocess.run([*RUNNER, BENCH, "walk", "3", "10", "@" + host_path(path), "-"], input="5\n",
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(walked.returncode, 2, "FIRST above LAST")
            for args, stdin, message in [(("unrank", 3, 10, "@" + host_path(os.path.join(d, "none"))), "", "cannot read RANK"),
                                         (("unrank", 3, 10, "-"), "x1\n", "RANK from standard input must be a whole"),
                                         (("walk", 3, 10, "-", "-"), "1\n", "cannot both come from standard input")]:
                out = subprocess.run([*RUNNER, BENCH, *map(str, args)], input=stdin, capture_output=True, text=True,
                                     timeout=60)
                self.assertEqual(out.returncode, 2, args)
                self.assertIn(message, out.stderr)

    def test_bad_input_is_one_line_and_exit_2(self):
        cases = [
            ("count", "x", 5), ("count", -1, 5), ("count", 6, 5), ("count", 5), ("unrank", 2, 5, 10),
            ("rank", 2, 5, 1), ("rank", 2, 5, 3, 1), ("rank", 2, 5, 1, 5), ("rank", 2, 5, 1, "x"), ("rank", 6, 5),
            ("unrank", 2, 5, "-1"), ("walk", 2, 5, 3, 11), ("walk", 2, 5, 4, 3), ("count", 4294967296, 5),
            ("frobnicate",), (), ("run", "-r", 3), ("run", "-r", 6, "-n", 5, "-t", 2), ("count", 1700000, 3400000),
            ("run", "-r", 2, "-n", 5, "-t", 0), ("run", "-r", 2, "-n", 5, "--auto-threads", "-k", 0),
            ("count", "x" * LONG_ARG, 5), ("unrank", 2, 5, "0" * LONG_ARG + "x"),
        ]
        for args in cases:
            out = bench(*args)
            shown = [str(a)[:50] for a in args]
            self.assertEqual(out.returncode, 2, (shown, out.stdout, out.stderr))
            self.assertEqual(out.stdout, "", shown)
            self.assertEqual(len(out.stderr.splitlines()), 1, (args, out.stderr))
            self.assertTrue(out.stderr.startswith("kalvex-bench: "), out.stderr)
            self.assertLess(len(out.stderr), 300, shown)
        self.assertIn('there is no command "frobnicate"; the commands are', bench("frobnicate").stderr)
        self.assertIn('-r has no value: the word after it, "-n", is an option', bench("run", "-r", "-n", 5, "-t", 1).stderr)
        # An argument's control characters are shown escaped: they can neither break the line
        # nor retitle the terminal.
        out = bench("count", "\x1b]0;x\x07", 5)
        self.assertEqual(out.stderr, 'kalvex-bench: R must be a whole number from 0 to 4,294,967,295, not "\\x1b]0;x\\x07"\n')

    def test_every_number_option_takes_whole_decimals_in_range_only(self):
        # (command before the option, option forms, accepted range text, good values, what follows)
        run = ["run", "-r", 2, "-n", 6, "-t", 2, "-k", 1]
        options = [
            (["-r", "--choose"], "from 0 to 2,147,483,647", ["0", "3", "0003"]),
            (["-n", "--from"], "from 0 to 2,147,483,647", ["6", "06"]),
            (["-t", "--threads"], "from 1 to 1,024", ["1", "4", "1024"]),
            (["-k", "--times"], "from 1 to 2,147,483,647", ["1", "2"]),
            (["-w", "--warmup"], "from 0 to 2,147,483,647", ["0", "1"]),
        ]
        bad = ["abc", "12abc", "0x10", "1e3", "1.5", " 4", "-1", "", "+3", "2147483648"]
        for forms, range_text, good in options:
            for form in forms:
                def with_value(value):
                    args = [a for a in run]
                    if forms[0] in args:
                        args[args.index(forms[0])] = form
                        args[args.index(form) + 1] = value
                    else:
                        args += [form, value]
                    return args
                for value in good:
                    out = bench(*with_value(value))
                    self.assertEqual(out.returncode, 0, (form, value, out.stderr))
                for value in bad:
                    out = bench(*with_value(value))
                    self.assertEqual(out.returncode, 2, (form, value, out.stdout))
                    self.assertEqual(out.stderr, f"kalvex-bench: {forms[0]}/{forms[1]} must be a whole number "
                                                 f"{range_text}, not \"{value}\"\n", (form, value))
        # The sweep's own options, and a list.
        sweep = ["sweep", "-r", 2, "-n", 6]
        for args, message in [(["-m", "0"], "-m/--rounds must be a whole number from 1 to 1,000,000, not \"0\""),
                              (["--rounds", "1e3"], "-m/--rounds must be a whole number from 1 to 1,000,000"),
                              (["-t", "1,x"], "-t/--threads must be a comma-separated list of whole numbers from 1 "
                                              "to 1,024, not \"1,x\""),
                              (["--threads", "2,2000"], "-t/--threads must be a comma-separated list"),
                              (["-k", "-1"], "-k/--times must be a whole number from 1 to 2,147,483,647")]:
            out = bench(*sweep, *args)
            self.assertEqual(out.returncode, 2, args)
            self.assertTrue(out.stderr.startswith("kalvex-bench: " + message), out.stderr)
        # A repeated option is an error, not "the last one wins".
        for args, name in [(run + ["-r", 3], "--choose"), (run + ["--choose", 3], "--choose"),
                           (sweep + ["-m", 1, "-m", 2], "--rounds")]:
            out = bench(*args)
            self.assertEqual(out.returncode, 2, args)
            self.assertRegex(out.stderr, f"^kalvex-bench: {name} was given twice; give it once \\(see ", args)
        # Sizes and ranks of count, unrank and walk follow the same rule; leading zeros are fine.
        self.assertEqual(bench("count", "00000000002", "05").stdout, "10\n")
        for args in [("count", "2 ", 5), ("count", "0x2", 5), ("unrank", 2, 5, "1e1"), ("walk", 2, 5, "+0", 3)]:
            self.assertEqual(bench(*args).returncode, 2, args)

    @unittest.skipIf(sys.platform == "win32" or RUNNER, "an address-space limit is a POSIX shell's")
    def test_memory_bound_is_checked_before_anything_runs(self):
        # Under a 1 GB address-space limit, 2 GB of combination is refused at once, 0.4 GB is not.
        def limited(*args):
            return subprocess.run(["sh", "-c", 'ulimit -v 1000000 && exec "$0" "$@"', BENCH, *map(str, args)],
                                  capture_output=True, text=True, timeout=60)
        if "AddressSanitizer" in limited("count", 1, 1).stderr:
            self.skipTest("a sanitizer build cannot start under an address-space limit")
        for args in [("run", "-r", 500000000, "-n", 500000000, "-t", 1), ("unrank", 500000000, 500000000, 0),
                     ("walk", 500000000, 500000000, 0, 1), ("run", "-r", 60000000, "-n", 60000000, "-t", 10)]:
            out = limited(*args)
            self.assertEqual(out.returncode, 2, (args, out.stderr))
            self.assertRegex(out.stderr, r"^kalvex-bench: The run needs \d+\.\d GB of memory to hold .* but this "
                                         r"computer can give only \d+\.\d (GB|MB)! Choose a smaller R")
        out = limited("run", "-r", 100000000, "-n", 100000000, "-t", 1)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Total Combinations: 1", out.stdout)

    def test_help_and_version(self):
        out = bench("--help")
        self.assertEqual(out.returncode, 0)
        for command in ("count", "unrank", "walk", "run", "sweep"):
            self.assertIn(command, out.stdout)
            sub = bench(command, "--help")
            self.assertEqual(sub.returncode, 0, command)
            self.assertIn(f"Usage: kalvex-bench {command}", sub.stdout)
        self.assertNotIn("ceiling-worker", out.stdout)
        self.assertIn("-r,--choose", bench("run", "--help").stdout)
        lines = bench("--version").stdout.splitlines()
        self.assertEqual(lines[0], "kalvex-bench 1.0.0.1")
        self.assertRegex(lines[1], r"^built with (GCC|Clang) .*, GMP \d+\.\d+\.\d+$")


class LostOutput(unittest.TestCase):
    @unittest.skipIf(RUNNER or not os.path.exists("/dev/full"), "needs a full disk and a closed output as Linux has them")
    def test_a_full_or_closed_output_is_a_failure_named_in_one_line(self):
        commands = [("count", 5, 10), ("unrank", 3, 10, 5), ("walk", 3, 10, 0, 5), ("run", "-r", 3, "-n", 10, "-t", 2),
                    ("run", "-r", 3, "-n", 10, "-t", 2, "--json"), ("run", "-r", 3, "-n", 10, "-t", 2, "--verify"),
                    ("sweep", "-r", 3, "-n", 10, "-t", 1, "-m", 1), ("--version",), ("--help",), ("run", "--help")]
        for args in commands:
            with open("/dev/full", "w") as full:
                out = subprocess.run([BENCH, *map(str, args)], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(out.returncode, 1, (args, out.stderr))
            self.assertRegex(out.stderr, r"^kalvex-bench: could not write the \w+ to standard output "
                                         r"\(No space left on device\)\n$", args)
            closed = subprocess.run([BENCH, *map(str, args)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    text=True, timeout=60, preexec_fn=lambda: os.close(1))
            self.assertEqual(closed.returncode, 1, (args, closed.stderr))
            self.assertIn("to standard output (Bad file descriptor)", closed.stderr, args)
            # A pipe whose reader is gone, with SIGPIPE ignored: the write's own reason.
            reader, writer = os.pipe()
            os.close(reader)
            broken = subprocess.run([BENCH, *map(str, args)], stdout=writer, stderr=subprocess.PIPE, text=True, timeout=60,
                                    preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
            os.close(writer)
            self.assertEqual(broken.returncode, 1, (args, broken.stderr))
            self.assertIn("to standard output (Broken pipe)", broken.stderr, args)
        # A walk whose output is gone stops at once instead of walking 847 million combinations.
        start = time.monotonic()
        closed = subprocess.run([BENCH, "walk", "10", "40", "0", "847660528"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, timeout=60, preexec_fn=lambda: os.close(1))
        self.assertEqual(closed.returncode, 1, closed.stderr)
        self.assertLess(time.monotonic() - start, 5)

    @unittest.skipIf(RUNNER or not os.path.exists("/dev/full"), "needs a full disk as Linux has it")
    def test_a_sweep_whose_table_is_lost_still_writes_its_exports(self):
        with tempfile.TemporaryDirectory() as tmp, open("/dev/full", "w") as full:
            path = os.path.join(tmp, "sweep.json")
            out = subprocess.run([BENCH, "sweep", "-r", "3", "-n", "10", "-t", "1", "-m", "1", "--json", path], stdout=full,
                                 stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(out.returncode, 1, out.stderr)
            with open(path, encoding="utf-8") as f:
                self.assertTrue(json.load(f)["complete"])


class Run(unittest.TestCase):
    def test_results_text_line_for_line(self):
        out = bench("run", "-r", 5, "-n", 20, "-t", 3, "-k", 2)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[:4], ["R: 5,", "N: 20,", "Number of Threads: 3,", "Number of Times: 2,"])
        self.assertRegex(lines[4], r"^Number of processor detected: \d+,$")
        self.assertRegex(lines[5], r"^Total Duration Taken: \d+msec,$")
        self.assertEqual(lines[6], f"Total Combinations: {math.comb(20, 5)}")
        self.assertEqual(len(lines), 7)

    def test_what_the_fields_mean_is_checked_with_the_dialogs_texts(self):
        for args, text in [(("-r", 6, "-n", 5, "-t", 1), "The number of R elements is greater than the N elements!"),
                           (("-r", 2, "-n", 5, "-t", 1, "-k", 0), "The number of times to loop is zero or less!"),
                           (("-r", 2, "-n", 5, "-t", 0), "Invalid number of threads to use! Give -t/--threads a "
                                                         "whole number from 1 to 1,024.")]:
            out = bench("run", *args)
            self.assertEqual((out.returncode, out.stderr), (2, f"kalvex-bench: {text}\n"), args)

    def test_stats_and_warmup(self):
        out = bench("run", "-r", 8, "-n", 24, "-t", 2, "-k", 4, "--warmup", 2, "--stats")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[3], "Number of Times: 4,", "the warm-up is not counted")
        self.assertEqual(lines[6], f"Total Combinations: {math.comb(24, 8)}")
        self.assertEqual(lines[7], "")
        self.assertRegex(lines[8], r"^Repetitions: ([\d.]+ (ns|µs|ms|s)(, |$)){4}")
        self.assertRegex(lines[9], r"^Min [\d.]+ \S+, median [\d.]+ \S+, mean [\d.]+ \S+ ± [\d.]+ \S+, max [\d.]+ \S+$")
        self.assertRegex(lines[10], r"^Rate: [\d.e+]+ combinations per second, [\d.e+-]+ ns per combination per "
                                    r"thread \(median repetition\)$")
        rest = lines[11:]
        if rest and rest[0].startswith("Warning: the repetitions vary by"):
            rest = rest[1:]
        self.assertRegex(rest[0], r"^Last to end:        worker [12] of 2, [\d.]+ x the median worker's time")
        self.assertRegex(rest[1], r"^Lowest CPU share:   worker [12], \d+% of its time on a processor")
        # Steal follows where the system counted it over repetitions this short (its unit is 10 ms).
        self.assertTrue(len(rest) == 2 or rest[2].startswith("Steal:"), rest)

    def test_json_and_verify(self):
        out = bench("run", "-r", 6, "-n", 18, "--auto-threads", "-k", 3, "--json", "--verify")
        self.assertEqual(out.returncode, 0, out.stderr)
        result = json.loads(out.stdout)
        jsonschema.validate(result, schema("kalvex-bench.run.v4.schema.json"))
        self.assertEqual(result["schemaVersion"], 4)
        self.assertEqual((result["r"], result["n"], result["times"]), (6, 18, 3))
        self.assertEqual(result["total"], str(math.comb(18, 6)))
        self.assertEqual(result["threads"], result["processors"])
        for key in ("durationMs", "durationNs", "combinationsPerSecond"):  # version 1's fields
            self.assertIn(key, result)
        reps = result["repetitionsNs"]
        self.assertEqual(len(reps), 3)
        self.assertLessEqual(sum(reps), result["durationNs"])
        stats = result["statistics"]
        self.assertEqual(stats["medianNs"], statistics.median(reps))
        self.assertEqual((stats["minNs"], stats["maxNs"]), (min(reps), max(reps)))
        self.assertAlmostEqual(stats["stddevNs"], statistics.stdev(reps), delta=1e-6 * stats["stddevNs"] + 1e-9)
        self.assertAlmostEqual(stats["combinationsPerSecond"], math.comb(18, 6) / (statistics.median(reps) / 1e9),
                               delta=1e-9 * stats["combinationsPerSecond"])
        self.assertAlmostEqual(result["combinationsPerSecond"], math.comb(18, 6) * 3 / (result["durationNs"] / 1e9),
                               delta=1e-9 * result["combinationsPerSecond"])
        self.assertEqual(result["machine"]["usableProcessors"], result["processors"])
        self.assertGreater(result["machine"]["memoryBytes"], 0)
        self.assertRegex(result["startTime"], r"^20\d\d-")
        self.assertIn(f"Verified: {math.comb(18, 6)} combinations", out.stderr)
        # Every kernel and schedule makes every combination once.
        for options in (["--kernel", "table"], ["--schedule", "dynamic:5"], ["--kernel", "table", "--schedule", "dynamic"]):
            out = bench("run", "-r", 7, "-n", 19, "-t", 3, "--verify", "--json", *options)
            self.assertEqual(out.returncode, 0, (options, out.stderr))
            result = json.loads(out.stdout)
            jsonschema.validate(result, schema("kalvex-bench.run.v4.schema.json"))
            self.assertEqual(result["kernel"], "table" if "table" in options else "successor")
            self.assertIn(f"Verified: {math.comb(19, 7)} combinations (expected {math.comb(19, 7)})", out.stderr)
        # The table member names what the workers used: the scalar copy below r = 8, else the path
        # that --version names for this processor, with its suffix length.
        path = re.search(r"table kernel on this processor: (\w+)", bench("--version").stdout).group(1)
        for r, n, expected in ((7, 19, ("scalar", 4)), (9, 22, (path, 2 if path in ("avx2", "avx512") else 4))):
            out = bench("run", "-r", r, "-n", n, "-t", 3, "--verify", "--json", "--kernel", "table")
            self.assertEqual(out.returncode, 0, out.stderr)
            result = json.loads(out.stdout)
            jsonschema.validate(result, schema("kalvex-bench.run.v4.schema.json"))
            self.assertEqual((result["table"]["path"], result["table"]["suffixLength"]), expected, (r, n))
            self.assertIn(f"Verified: {math.comb(n, r)} combinations (expected {math.comb(n, r)})", out.stderr)
        self.assertNotIn("table", json.loads(bench("run", "-r", 9, "-n", 22, "-t", 1, "--json").stdout))
        # Far more chunks than threads: verified by the run's own threads, not one thread a chunk.
        out = bench("run", "-r", 3, "-n", 5, "-t", 1, "--schedule", "dynamic:50000", "--verify")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Verified: 10 combinations (expected 10), element sum 60 (expected 60)", out.stdout)
        for n in range(0, 9):
            for r in range(0, n + 1):
                out = bench("run", "-r", r, "-n", n, "-t", 7, "--verify")
                self.assertEqual(out.returncode, 0, (r, n, out.stderr))
                self.assertIn(f"element sum {math.comb(n, r) * r * max(n - 1, 0) // 2} ", out.stdout)


class Sweep(unittest.TestCase):
    def test_sweep_with_ceiling_tabulates_and_exports(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = {kind: os.path.join(tmp, "sweep." + kind) for kind in ("json", "csv", "md")}
            out = bench("sweep", "-r", 9, "-n", 24, "-t", "4,2", "-k", 2, "--rounds", 2, "--ceiling",
                        "--json", host_path(files["json"]), "--csv", host_path(files["csv"]),
                        "--markdown", host_path(files["md"]))
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(files["json"], encoding="utf-8") as f:
                result = json.load(f)
            with open(files["csv"], encoding="utf-8") as f:
                rows = list(csv.DictReader(f))
            with open(files["md"], encoding="utf-8") as f:
                markdown = f.read().splitlines()
        jsonschema.validate(result, schema("kalvex-bench.sweep.v4.schema.json"))
        self.assertEqual((result["complete"], result["roundsCompleted"], result["total"]), (True, 2, str(math.comb(24, 9))))
        self.assertEqual([r["threads"] for r in result["results"]], [1, 2, 4], "sorted, with the 1-thread base")
        base = statistics.median(result["results"][0]["repetitionsNs"])
        ceiling_base = statistics.median(result["results"][0]["ceiling"]["repetitionsNs"])
        for r, row in zip(result["results"], rows):
            self.assertEqual(len(r["repetitionsNs"]), 4, "2 rounds of 2 repetitions")
            self.assertEqual(len(r["ceiling"]["repetitionsNs"]), 4)
            median = statistics.median(r["repetitionsNs"])
            speedup = base / median
            ceiling = ceiling_base / statistics.median(r["ceiling"]["repetitionsNs"])
            self.assertAlmostEqual(r["speedup"], speedup, delta=1e-9)
            self.assertAlmostEqual(r["efficiency"], speedup / r["threads"], delta=1e-9)
            self.assertAlmostEqual(r["ceiling"]["speedup"], ceiling, delta=1e-9)
            of_ceiling = statistics.median(r["ceiling"]["repetitionsNs"]) / median
            self.assertAlmostEqual(r["ofCeiling"], of_ceiling, delta=1e-9)
            self.assertEqual(int(row["threads"]), r["threads"])
            self.assertAlmostEqual(float(row["median"]), median / 1e9, delta=1e-8 * median / 1e9)
            self.assertAlmostEqual(float(row["of_ceiling"]), of_ceiling, delta=1e-7)
        self.assertEqual(markdown[0].split("|")[3].strip(), "Threads")
        self.assertEqual(len(markdown), 2 + 3)
        self.assertEqual(markdown[2].split("|")[1:4], [" successor ", " static ", " 1 "])
        text = out.stdout.splitlines()
        self.assertEqual(text[0], f"C(24, 9) = {math.comb(24, 9)} combinations; 2 rounds of 2 repetitions at each "
                                  "thread count, interleaved")
        self.assertEqual(text[1], "successor kernel, static schedule")
        # A steal column follows when the hypervisor took time from this guest during the sweep.
        header = text[2].split()
        self.assertEqual(header[:12], ["threads", "median", "min", "–", "max", "comb/s", "ns/comb/thr",
                                       "speed-up", "efficiency", "ceiling", "of", "ceiling"])
        self.assertIn(header[12:], [[], ["steal"]])
        self.assertEqual([line.split()[0] for line in text[3:6]], ["1", "2", "4"])
        self.assertEqual({(r["kernel"], r["schedule"]) for r in result["results"]}, {("successor", "static")})

    def test_kernels_and_schedules_are_rows_of_their_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s.json")
            out = bench("sweep", "-r", 7, "-n", 20, "-t", "2", "--rounds", 1, "--ceiling", "--kernel", "successor,table",
                        "--schedule", "static,dynamic:3", "--json", host_path(path))
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(path, encoding="utf-8") as f:
                result = json.load(f)
        jsonschema.validate(result, schema("kalvex-bench.sweep.v4.schema.json"))
        modes = [(r["kernel"], r["schedule"], r["threads"]) for r in result["results"]]
        self.assertEqual(modes, [(k, s, t) for k in ("successor", "table") for s in ("static", "dynamic:3") for t in (1, 2)])
        for r in result["results"]:
            # The ceiling of each row's own kernel and schedule: a dynamic one's processes take the
            # chunks from one queue (the sweep fails if any is left unwalked).
            self.assertEqual(r["ceiling"]["schedule"], r["schedule"])
            self.assertEqual(len(r["ceiling"]["repetitionsNs"]), 1, "each mode's ceiling, once a round")
        if not RUNNER:
            self.assertEqual([f for f in os.listdir("/dev/shm") if f.startswith("kalvex-")], [],
                             "the dynamic ceiling's queues are removed")
        self.assertIn("dynamic: its chunks, taken from one queue they share", out.stdout)
        headings = [line for line in out.stdout.splitlines() if line.endswith(" schedule")]
        self.assertEqual(headings, ["successor kernel, static schedule", "successor kernel, dynamic:3 schedule",
                                    "table kernel, static schedule", "table kernel, dynamic:3 schedule"])
        for args, text in [(("--kernel", "fast"), "--kernel must be successor or table, not \"fast\""),
                           (("--schedule", "dynamic:x"), "the K of --schedule dynamic:K must be a whole number"),
                           (("--schedule", "guided"), "--schedule must be static, dynamic or dynamic:K")]:
            for command in (["sweep", "-r", 2, "-n", 6], ["run", "-r", 2, "-n", 6, "-t", 1]):
                out = bench(*command, *args)
                self.assertEqual(out.returncode, 2, (command, args))
                self.assertTrue(out.stderr.startswith("kalvex-bench: " + text), out.stderr)

    def test_default_thread_counts_end_at_the_processors(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s.json")
            out = bench("sweep", "-r", 3, "-n", 12, "--rounds", 1, "--json", host_path(path))
            self.assertEqual(out.returncode, 0, out.stderr)
            with open(path, encoding="utf-8") as f:
                result = json.load(f)
        counts = [r["threads"] for r in result["results"]]
        processors = result["machine"]["usableProcessors"]
        self.assertEqual(counts[-1], processors)
        self.assertEqual(counts[:-1], [2 ** i for i in range(len(counts) - 1)])
        self.assertIsNone(result["results"][0]["ceiling"])

    def test_an_export_that_cannot_be_written_is_refused_before_the_sweep(self):
        with tempfile.TemporaryDirectory() as tmp:
            same = os.path.join(tmp, "a")
            for options, message in [(["--csv", host_path("/nonexistent/dir/x.csv")], "cannot write --csv "),
                                     (["--json", host_path(tmp)], "(it is a folder)"),
                                     (["--json", ""], "--json needs a file name"),
                                     (["--json", host_path(same), "--csv", host_path(same)], "name the same file"),
                                     (["-t", ""], "-t/--threads must be"),
                                     (["--kernel", "successor,successor"], "ask for successor with static twice"),
                                     (["--schedule", "dynamic,dynamic:8"], "ask for successor with dynamic:8 twice")]:
                out = bench("sweep", "-r", 2, "-n", 6, "--rounds", 1, *(["-t", 1] if "-t" not in options else []), *options)
                self.assertEqual(out.returncode, 2, (options, out.stderr))
                self.assertIn(message, out.stderr, options)
                self.assertEqual(out.stdout, "", "nothing was measured")
                self.assertEqual(out.stderr.count("\n"), 1, "one line")

    @unittest.skipIf(RUNNER or not os.path.exists("/dev/full"), "needs a full disk as Linux has it")
    def test_a_failed_export_gives_the_systems_reason(self):
        out = bench("sweep", "-r", 2, "-n", 6, "--rounds", 1, "-t", 1, "--json", "/dev/full")
        self.assertEqual(out.returncode, 1)
        self.assertIn('could not write "/dev/full" (No space left on device)', out.stderr)

    @unittest.skipIf(sys.platform == "win32" or RUNNER, "Ctrl+C is sent as a POSIX signal here")
    def test_ctrl_c_exits_130_at_once_and_keeps_what_was_measured(self):
        # SIGTERM and SIGHUP stop a sweep as Ctrl+C does, with 128 + the signal.
        for ceiling, sig in [([], signal.SIGINT), (["--ceiling"], signal.SIGINT), (["--ceiling"], signal.SIGTERM),
                             ([], signal.SIGHUP)]:
            with tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "s.json")
                # At least a round before the signal, and far from all 1000: an optimised build walks
                # C(30, 12) in some 20 ms a round here (C(26, 10) took 1 ms, and its 1000 rounds ended
                # before the signal); a sanitizer's Debug build walks C(26, 10) in about 0.1 s a round
                # (C(30, 12) took more than the 1.5 s on 2 processors).
                r, n = ("10", "26") if UNOPTIMISED else ("12", "30")
                proc = subprocess.Popen([BENCH, "sweep", "-r", r, "-n", n, "-t", "1,2", "--rounds", "1000",
                                         *ceiling, "--json", path],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                time.sleep(1.5)
                proc.send_signal(sig)
                sent = time.monotonic()
                stdout, stderr = proc.communicate(timeout=30)
                self.assertLess(time.monotonic() - sent, 2.0, "ends at once")
                self.assertEqual(proc.returncode, 128 + sig, (sig, stderr))
                self.assertEqual(stdout, "")
                self.assertRegex(stderr, r"interrupted after \d+ of 1000 rounds")
                with open(path, encoding="utf-8") as f:
                    result = json.load(f)
                jsonschema.validate(result, schema("kalvex-bench.sweep.v4.schema.json"))
                self.assertFalse(result["complete"])
                self.assertGreaterEqual(result["roundsCompleted"], 1)
                self.assertGreaterEqual(len(result["results"][0]["repetitionsNs"]), result["roundsCompleted"])
                if ceiling:
                    left = subprocess.run(["pgrep", "-f", "ceiling-worker 10 26 "], capture_output=True, text=True)
                    self.assertEqual(left.stdout, "", "no ceiling process is left behind")


def affinity():
    """The processors kalvex-bench may use, as it lists them (under wine, all of them)."""
    return sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else list(range(os.cpu_count()))


class Explained(unittest.TestCase):
    def run_json(self, *args):
        out = bench("run", *args, "--json")
        self.assertEqual(out.returncode, 0, out.stderr)
        result = json.loads(out.stdout)
        jsonschema.validate(result, schema("kalvex-bench.run.v4.schema.json"))
        return result

    def test_every_worker_is_accounted_for(self):
        for schedule, threads in (("static", 3), ("dynamic:4", 2)):
            with self.subTest(schedule=schedule):
                result = self.run_json("-r", 9, "-n", 24, "-t", threads, "-k", 2, "--schedule", schedule)
                workers = result["workers"]
                self.assertEqual([w["index"] for w in workers], list(range(1, threads + 1)))
                self.assertEqual(sum(int(w["combinations"]) for w in workers), 2 * math.comb(24, 9))
                if schedule == "static":
                    share = math.comb(24, 9) // threads
                    self.assertEqual([(int(w["first"]), int(w["last"])) for w in workers],
                                     [(i * share, math.comb(24, 9) if i == threads - 1 else (i + 1) * share)
                                      for i in range(threads)])
                    self.assertEqual([w["chunks"] for w in workers], [2] * threads, "one slice a repetition")
                else:
                    self.assertEqual([(w["first"], w["last"]) for w in workers], [(None, None)] * threads)
                    self.assertEqual(sum(w["chunks"] for w in workers), 2 * 4 * threads)
                for w in workers:
                    self.assertGreater(w["wallNs"], 0)
                    self.assertLessEqual(w["cpuNs"], w["wallNs"] * 1.02 + 2e6, "a thread's processor time within its wall time")
                    self.assertTrue(set(w["cpus"]) <= set(range(os.cpu_count())), w["cpus"])
                    self.assertEqual(w["involuntarySwitches"] is None, bool(RUNNER), "counted on Linux only")
                straggler = result["straggler"]
                self.assertIn(straggler["index"], range(1, threads + 1))
                self.assertGreaterEqual(straggler["overMedian"], 0)
                self.assertEqual(len(result["repetitionsStealFraction"]), 2)
                self.assertIsNone(result["counters"], "nothing counted unless asked")
                env = result["environment"]
                self.assertEqual(env["affinity"], affinity() if not RUNNER else env["affinity"])
                self.assertTrue(env["timer"]["name"])
                self.assertEqual(result["pin"], "none")

    def test_pinned_workers_stay_where_they_were_put(self):
        cpus = affinity()
        threads = min(3, len(cpus))
        for mode in ("compact", "spread"):
            with self.subTest(mode=mode):
                result = self.run_json("-r", 10, "-n", 24, "-t", threads, "-k", 2, "--pin", mode)
                self.assertEqual(result["pin"], mode)
                seen = [w["cpus"] for w in result["workers"]]
                if mode == "compact":
                    self.assertEqual(seen, [[cpus[i % len(cpus)]] for i in range(threads)])
                else:
                    self.assertEqual(len({tuple(c) for c in seen}), threads, "each on a processor of its own")
                    self.assertTrue(all(len(c) == 1 for c in seen), seen)
        out = bench("run", "-r", 3, "-n", 9, "-t", 1, "--pin", "tight")
        self.assertEqual((out.returncode, out.stderr),
                         (2, "kalvex-bench: --pin must be none, compact or spread, not \"tight\"\n"))

    def test_counters_say_what_was_counted_and_why_not(self):
        result = self.run_json("-r", 10, "-n", 24, "-t", 2, "-k", 2, "--counters")
        counters = result["counters"]
        hardware = ("cycles", "instructions", "branchMisses")
        if counters["available"]:
            self.assertIsNone(counters["reason"])
            self.assertGreater(counters["instructions"], 0.5, "a combination takes some instructions")
            self.assertEqual(counters["totals"]["cycles"] > 0, True)
        else:
            self.assertTrue(counters["reason"])
            self.assertEqual([counters[k] for k in hardware], [None] * 3, "never a made-up number")
        if sys.platform == "linux" and not RUNNER:
            for k in ("contextSwitches", "cpuMigrations", "pageFaults"):
                self.assertIsInstance(counters["totals"][k], int, k)
        out = bench("run", "-r", 10, "-n", 24, "-t", 2, "--counters", "--stats")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"\nPer combination:    \S+ cycles, \S+ instructions, \S+ branch misses")

    @unittest.skipIf(RUNNER or not sys.platform.startswith("linux") or os.geteuid() != 0,
                     "needs root to run as nobody, and Linux's perf_event_paranoid")
    def test_counters_as_an_ordinary_user_fall_back_to_rusage_and_say_why(self):
        with open("/proc/sys/kernel/perf_event_paranoid") as f:
            paranoid = int(f.read())
        if paranoid < 2:
            self.skipTest("this kernel lets every user count the system's events")
        try:
            out = subprocess.run([BENCH, "run", "-r", "10", "-n", "24", "-t", "2", "--counters", "--json", "--no-save"],
                                 capture_output=True, text=True, timeout=60, cwd="/", preexec_fn=lambda: os.setuid(65534))
        except PermissionError:
            self.skipTest("nobody cannot reach the program in this checkout")
        self.assertEqual(out.returncode, 0, out.stderr)
        counters = json.loads(out.stdout)["counters"]
        self.assertIsInstance(counters["totals"]["contextSwitches"], int)
        self.assertIsInstance(counters["totals"]["pageFaults"], int)
        self.assertIsNone(counters["totals"]["cpuMigrations"])
        self.assertIn(f"not permitted (perf_event_paranoid = {paranoid})", counters["reason"])

    @unittest.skipIf(RUNNER or not sys.platform.startswith("linux"), "taskset and /proc are Linux's")
    def test_a_worker_whose_processor_is_busy_is_named_the_straggler(self):
        cpus = affinity()
        if len(cpus) < 2:
            self.skipTest("needs two processors")
        threads = min(4, len(cpus))
        busy = cpus[threads - 1]  # where --pin compact puts the last worker
        spinner = subprocess.Popen(["taskset", "-c", str(busy), sys.executable, "-c", "while True: pass"])
        try:
            time.sleep(0.3)
            result = self.run_json("-r", 15, "-n", 31, "-t", threads, "-k", 3, "--pin", "compact")
        finally:
            spinner.kill()
            spinner.wait()
        straggler = result["straggler"]
        shares = [w["cpuNs"] / w["wallNs"] for w in result["workers"]]
        walls = [w["wallNs"] for w in result["workers"]]
        # What the code decides: the straggler is the worker of the longest wall time, its figures
        # that worker's. Which worker that is, and by how much, is the machine's: a processor that
        # other work shares (a CI job pinned to processors 0 and 1 made worker 2 as slow as the
        # spinner's) makes its worker as slow, and no test can tell the spinner from the rest.
        self.assertEqual(straggler["index"], max(range(threads), key=lambda i: walls[i]) + 1, walls)
        self.assertAlmostEqual(straggler["overMedian"], walls[straggler["index"] - 1] / statistics.median(walls))
        self.assertAlmostEqual(straggler["cpuShare"], shares[straggler["index"] - 1], places=3)
        self.assertEqual(result["workers"][threads - 1]["cpus"], [busy])
        self.assertGreater(result["workers"][threads - 1]["involuntarySwitches"], 0)

    def test_warnings_are_in_the_json_and_on_stderr_in_text_mode(self):
        cpus = len(affinity()) if not RUNNER else os.cpu_count()
        result = self.run_json("-r", 3, "-n", 12, "-t", cpus + 1)
        expected = f"{cpus + 1} threads on {cpus} processors this process may use"
        self.assertIn("oversubscribed", [w["code"] for w in result["warnings"] if w["text"].startswith(expected)],
                      result["warnings"])
        out = bench("run", "-r", 3, "-n", 12, "-t", cpus + 1)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn(f"kalvex-bench: warning: {expected}", out.stderr)
        self.assertNotIn("warning", out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=1)
