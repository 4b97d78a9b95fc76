#!/usr/bin/env python3
"""kalvex-bench as a user runs it, checked against Python's math.comb and itertools."""
import itertools
import json
import math
import subprocess
import sys
import unittest

sys.set_int_max_str_digits(0)
# Arguments: the emulator that runs the program ("" for none), then the program.
RUNNER = [sys.argv.pop(1)] if len(sys.argv) > 2 else []
RUNNER = [r for r in RUNNER if r]
BENCH = sys.argv.pop(1) if len(sys.argv) > 1 else "build/cli/kalvex-bench"


def bench(*args):
    out = subprocess.run([*RUNNER, BENCH, *map(str, args)], capture_output=True, text=True, timeout=300)
    out.stdout = out.stdout.replace("\r\n", "\n")
    out.stderr = out.stderr.replace("\r\n", "\n")
    return out


class Commands(unittest.TestCase):
    def test_count_prints_every_digit(self):
        for r, n in [(0, 0), (15, 30), (3, 2000), (50000, 100000)]:
            out = bench("count", r, n)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout, f"{math.comb(n, r)}\n")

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
                 (20, 200, 2**64 + 7), (1000, 1001, 999), (7000, 7001, None), (2000, 9000, None)]
        for r, n, rank in cases:
            rank = rng.randrange(math.comb(n, r)) if rank is None else rank
            out = bench("unrank", r, n, rank)
            self.assertEqual(out.returncode, 0, (r, n, out.stderr))
            comb = list(map(int, out.stdout.split()))
            self.assertEqual(len(comb), r)
            self.assertTrue(all(a < b for a, b in zip(comb, comb[1:])) and 0 <= comb[0] and comb[-1] < n)
            self.assertEqual(rank_of(n, comb), rank, (r, n))
        # The last ranks of a count of 10,000 digits, m = n - r: (m - 1, m, m + 2 .. n - 1),
        # (m - 1, m + 1 .. n - 1), (m .. n - 1), as itertools gives for any n and r.
        r, n = 16612, 33224
        total, m = math.comb(n, r), n - r
        lines = bench("walk", r, n, total - 3, total).stdout.splitlines()
        expected = [[m - 1, m, *range(m + 2, n)], [m - 1, *range(m + 1, n)], list(range(m, n))]
        self.assertEqual([list(map(int, line.split())) for line in lines], expected)

    def test_bad_input_is_one_line_and_exit_2(self):
        cases = [
            ("count", "x", 5), ("count", -1, 5), ("count", 6, 5), ("count", 5), ("unrank", 2, 5, 10),
            ("unrank", 2, 5, "-1"), ("walk", 2, 5, 3, 11), ("walk", 2, 5, 4, 3), ("count", 4294967296, 5),
            ("frobnicate",), (), ("run", "-r", 3), ("run", "-r", 6, "-n", 5, "-t", 2), ("count", 1700000, 3400000),
            ("run", "-r", 2, "-n", 5, "-t", 0), ("run", "-r", 2, "-n", 5, "--auto-threads", "-k", 0),
        ]
        for args in cases:
            out = bench(*args)
            self.assertEqual(out.returncode, 2, (args, out.stdout, out.stderr))
            self.assertEqual(out.stdout, "", args)
            self.assertEqual(len(out.stderr.splitlines()), 1, (args, out.stderr))
            self.assertTrue(out.stderr.startswith("kalvex-bench: "), out.stderr)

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
        self.assertIn("usage: kalvex-bench count R N", bench("--help").stdout)
        self.assertEqual(bench("--version").stdout, "kalvex-bench 1.0.0.1\n")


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

    def test_the_thread_field_refusal_is_the_dialogs(self):
        out = bench("run", "-r", 2, "-n", 5, "-t", 2000)
        self.assertEqual(out.stderr, "kalvex-bench: Invalid number of threads to use!\n")

    def test_json_and_verify(self):
        out = bench("run", "-r", 6, "-n", 18, "--auto-threads", "-k", 3, "--json", "--verify")
        self.assertEqual(out.returncode, 0, out.stderr)
        result = json.loads(out.stdout)
        self.assertEqual(result["schemaVersion"], 1)
        self.assertEqual((result["r"], result["n"], result["times"]), (6, 18, 3))
        self.assertEqual(result["total"], str(math.comb(18, 6)))
        self.assertEqual(result["threads"], result["processors"])
        for key in ("durationMs", "durationNs", "combinationsPerSecond"):
            self.assertIn(key, result)
        self.assertIn(f"Verified: {math.comb(18, 6)} combinations", out.stderr)
        for n in range(0, 9):
            for r in range(0, n + 1):
                out = bench("run", "-r", r, "-n", n, "-t", 7, "--verify")
                self.assertEqual(out.returncode, 0, (r, n, out.stderr))
                self.assertIn(f"element sum {math.comb(n, r) * r * max(n - 1, 0) // 2} ", out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=1)
