"""The Python module against the tools it replaces: math.comb, itertools.combinations and
more_itertools' nth_combination and combination_index. Run with the built package on
PYTHONPATH (CTest sets it)."""
import ast
import itertools
import math
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import more_itertools
import numpy as np

import kalvex

HERE = os.path.dirname(os.path.abspath(__file__))


def next_combination(c, n):
    """The lexicographic successor of c among the combinations of range(n), or None."""
    c = list(c)
    r = len(c)
    i = r - 1
    while i >= 0 and c[i] == n - r + i:
        i -= 1
    if i < 0:
        return None
    c[i] += 1
    for j in range(i + 1, r):
        c[j] = c[j - 1] + 1
    return c


def at_every_store_width(test):
    """Runs a test once for each width of store the batch kernels may take on this processor:
    16 bytes (SSE2), 32 (AVX2), 64 (AVX-512)."""
    def run(self):
        widest = kalvex._core._limit_stores(0)
        try:
            for width in (w for w in (16, 32, 64) if w <= widest):
                with self.subTest(store_bytes=width):
                    self.assertEqual(kalvex._core._limit_stores(width), width)
                    test(self)
        finally:
            kalvex._core._limit_stores(0)
    return run


def rows(n, r, **kwargs):
    """Every row kalvex.combinations gives, with the arrays' shapes and types checked."""
    out = []
    for batch in kalvex.combinations(n, r, **kwargs):
        assert isinstance(batch, np.ndarray) and batch.ndim == 2 and batch.shape[1] == r, batch.shape
        assert batch.flags.c_contiguous and batch.dtype.kind == "u"
        assert np.iinfo(batch.dtype).max >= n - 1
        assert batch.shape[0] >= 1
        if "batch" in kwargs:
            assert batch.shape[0] <= kwargs["batch"]
        out.extend(map(tuple, batch.tolist()))
    return out


class Counts(unittest.TestCase):
    def test_counts_equal_math_comb(self):
        for n, r in [(0, 0), (1, 0), (1, 1), (5, 3), (5, 0), (5, 5), (3, 5), (64, 32), (100, 3),
                     (1000, 500), (2**32 - 1, 1), (2**32 - 1, 2), (40000, 20000), (40000, 39990)]:
            self.assertEqual(kalvex.count(n, r), math.comb(n, r), (n, r))
        # A count of more than 10^4 digits crosses as an int, not as a decimal text.
        self.assertGreater(kalvex.count(40000, 20000).bit_length(), 10**4 * math.log2(10))

    def test_integers_of_any_kind_and_nothing_else(self):
        self.assertEqual(kalvex.count(np.int64(10), True), 10)
        for bad in [(5.0, 2), ("5", 2), (5, None), (5, 2.5)]:
            with self.assertRaises(TypeError, msg=bad):
                kalvex.count(*bad)
        for bad in [(-1, 0), (5, -1), (2**32, 1), (2**70, 1)]:
            with self.assertRaises(ValueError, msg=bad):
                kalvex.count(*bad)


class UnrankAndRank(unittest.TestCase):
    SHAPES = [(1, 1), (5, 3), (5, 5), (10, 1), (30, 15), (70, 35), (100, 3), (200, 199), (1000, 500), (5000, 60)]

    def test_unrank_and_rank_agree_with_more_itertools(self):
        rng = random.Random(7)
        for n, r in self.SHAPES:
            total = math.comb(n, r)
            ranks = {0, total - 1, total // 2, min(total - 1, 2**63 - 1), min(total - 1, 2**63)}
            ranks |= {rng.randrange(total) for _ in range(5)}
            for k in sorted(ranks):
                expected = more_itertools.nth_combination(range(n), r, k)
                got = kalvex.unrank(n, r, k)
                self.assertEqual(got, expected, (n, r, k))
                self.assertIsInstance(got, tuple)
                self.assertEqual(kalvex.rank(n, got), more_itertools.combination_index(got, range(n)), (n, r, k))
                self.assertEqual(kalvex.rank(n, list(got)), k)
                self.assertEqual(kalvex.rank(n, np.array(got, dtype=np.uint32)), k)

    def test_rank_of_large_dense_and_sparse_combinations(self):
        # The walk steps through short gaps and forms the binomial anew across long ones; the
        # check is the hockey-stick sum, two math.comb a position: the combinations before comb
        # with comb[:j] and a smaller j-th index are C(n - prev - 1, r - j) - C(n - comb[j], r - j).
        def rank_by_hockey_stick(n, comb):
            r, prev, total = len(comb), -1, 0
            for j, c in enumerate(comb):
                total += math.comb(n - prev - 1, r - j) - math.comb(n - c, r - j)
                prev = c
            return total

        rng = random.Random(11)
        for n, r in [(5000, 2500), (3000, 2990), (20000, 2000), (100000, 300), (2**32 - 1, 50), (8000, 7900)]:
            for comb in (sorted(rng.sample(range(n), r)), list(range(n - r, n)), list(range(r))):
                self.assertEqual(kalvex.rank(n, comb), rank_by_hockey_stick(n, comb), (n, r, comb[:3]))
        comb = tuple(sorted(rng.sample(range(5000), 2500)))
        self.assertEqual(kalvex.rank(5000, comb), more_itertools.combination_index(comb, range(5000)))

    def test_every_rank_of_small_shapes_against_itertools(self):
        for n in range(0, 8):
            for r in range(0, n + 1):
                for k, comb in enumerate(itertools.combinations(range(n), r)):
                    self.assertEqual(kalvex.unrank(n, r, k), comb, (n, r, k))
                    self.assertEqual(kalvex.rank(n, comb), k, (n, r, comb))

    def test_a_negative_rank_counts_from_the_end_as_more_itertools_does(self):
        for k in [-1, -2, -10]:
            self.assertEqual(kalvex.unrank(5, 3, k), more_itertools.nth_combination(range(5), 3, k))
        self.assertEqual(kalvex.unrank(0, 0, 0), ())
        self.assertEqual(kalvex.unrank(4, 0, -1), ())

    def test_counts_of_ten_thousand_digits(self):
        n, r = 40000, 20000
        k = kalvex.count(n, r) // 3 + 12345
        comb = kalvex.unrank(n, r, k)
        self.assertEqual(len(comb), r)
        self.assertTrue(all(a < b for a, b in zip(comb, comb[1:])) and comb[-1] < n)
        self.assertEqual(kalvex.rank(n, comb), k)
        self.assertEqual(kalvex.unrank(n, r, k + 1), tuple(next_combination(comb, n)))

    def test_bad_input_raises_what_python_raises(self):
        cases = [
            (IndexError, kalvex.unrank, (5, 3, 10)), (IndexError, kalvex.unrank, (5, 3, -11)),
            (IndexError, kalvex.unrank, (5, 3, 2**100)),
            (ValueError, kalvex.unrank, (3, 5, 0)), (ValueError, kalvex.unrank, (-1, 0, 0)),
            (ValueError, kalvex.unrank, (5, -1, 0)),
            (TypeError, kalvex.unrank, (5, 3, 1.0)), (TypeError, kalvex.unrank, (5.0, 3, 1)),
            (ValueError, kalvex.rank, (5, (3, 1))), (ValueError, kalvex.rank, (5, (1, 1))),
            (ValueError, kalvex.rank, (5, (1, 5))), (ValueError, kalvex.rank, (5, (-1, 2))),
            (TypeError, kalvex.rank, (5, (1, "2"))), (TypeError, kalvex.rank, (5, 3)),
            (ValueError, kalvex.rank, (-1, ())),
        ]
        for error, function, args in cases:
            with self.assertRaises(error, msg=(function.__name__, args)):
                function(*args)
        # The peers agree on the kinds.
        with self.assertRaises(IndexError):
            more_itertools.nth_combination(range(5), 3, 10)
        with self.assertRaises(ValueError):
            more_itertools.combination_index((3, 1), range(5))
        with self.assertRaisesRegex(ValueError, "must increase"):
            kalvex.rank(5, (3, 1))
        # The one combination of no elements has rank 0 alone, as in more_itertools.
        self.assertEqual(kalvex.unrank(7, 0, 0), ())
        self.assertEqual(kalvex.unrank(7, 0, -1), ())
        for rank in (1, 2, -2, 2**70):
            with self.assertRaises(IndexError, msg=rank):
                kalvex.unrank(7, 0, rank)
            with self.assertRaises(IndexError, msg=rank):
                more_itertools.nth_combination(range(7), 0, rank)
        # An iterator without end is refused as soon as it stops increasing, or leaves range(n).
        with self.assertRaisesRegex(ValueError, "must increase, and 0 follows 0"):
            kalvex.rank(10, itertools.repeat(0))
        with self.assertRaisesRegex(ValueError, "element 10 is not in 0 .. n - 1"):
            kalvex.rank(10, itertools.count())

    def run_python(self, code, limit_bytes=None):
        """The code in a Python of its own (under an address-space limit), as a user runs it."""
        def limit():
            if limit_bytes is not None:
                import resource
                resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
        return subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, preexec_fn=limit, env={**os.environ})

    @unittest.skipUnless(sys.platform.startswith("linux"), "an address-space limit is set with setrlimit")
    def test_a_count_too_large_for_memory_is_memory_error_not_an_abort(self):
        # GMP ends the process when an allocation fails; the module judges a count's size first.
        code = (
            "import kalvex\n"
            "for f in (lambda: kalvex.count(2**32 - 1, 2**31), lambda: kalvex.unrank(2**32 - 1, 2**31, 5),\n"
            "          lambda: kalvex.combinations(2**32 - 1, 2**31)):\n"
            "    try:\n"
            "        f()\n"
            "    except MemoryError as e:\n"
            "        print('MemoryError:', e)\n"
            "print(kalvex.count(1000, 500) % 1000)\n")
        out, err = self.run_python(code, limit_bytes=2 << 30).communicate(timeout=300)
        lines = out.splitlines()
        self.assertEqual(len(lines), 4, (out, err))
        for line in lines[:3]:
            self.assertRegex(line, r"^MemoryError: C\(4294967295, 2147483648\) has about 1.29e\+09 digits: it needs "
                                   r"about .* GB of memory, and this process can use .* GB$")
        self.assertEqual(int(lines[3]), math.comb(1000, 500) % 1000)

    @unittest.skipUnless(hasattr(signal, "SIGINT") and sys.platform != "win32", "Ctrl+C is sent as SIGINT")
    def test_ctrl_c_interrupts_a_long_count_and_unranking_at_once(self):
        cases = [
            "kalvex.count(2**31, 2**28)",  # 46 s of GMP on this machine
            "kalvex.unrank(2**22, 2**21, kalvex.count(2**22, 2**21) // 3)",  # a 1.26-million-digit count
        ]
        for call in cases:
            with self.subTest(call=call):
                code = ("import kalvex, sys, time\nprint('ready', flush=True)\nstart = time.monotonic()\n"
                        f"try:\n    {call}\n    print('finished')\n"
                        "except KeyboardInterrupt:\n    print('interrupted')\n")
                process = self.run_python(code)
                self.assertEqual(process.stdout.readline(), "ready\n")
                time.sleep(0.5)
                process.send_signal(signal.SIGINT)
                sent = time.monotonic()
                out, err = process.communicate(timeout=300)
                # What the module decides: KeyboardInterrupt, raised while the work went on. The
                # seconds are said only in the message: a busy machine may take one to answer.
                self.assertEqual((out, process.returncode), ("interrupted\n", 0), err)
                self.assertLess(time.monotonic() - sent, 30, "the work ran to its end before the interrupt")


class Combinations(unittest.TestCase):
    @at_every_store_width
    def test_whole_orders_against_itertools_across_batches(self):
        # Rows of bytes, 16-bit and 32-bit values; rows in one vector, two, four and longer.
        for n, r in [(1, 1), (2, 1), (6, 2), (7, 3), (12, 6), (20, 16), (20, 17), (21, 19), (36, 33),
                     (66, 64), (67, 65), (8, 8), (16, 1), (100, 3), (30, 28), (257, 2), (300, 2)]:
            expected = list(itertools.combinations(range(n), r))
            for batch in [1, 3, 64, 1000, 65536]:
                if batch < 64 and len(expected) > 20000:
                    continue
                self.assertEqual(rows(n, r, batch=batch), expected, (n, r, batch))

    @at_every_store_width
    def test_whole_orders_that_a_table_walks_to_the_last_combination(self):
        # Long enough for a table of suffixes, so that its walk reaches the end: rows packed
        # several to a store, one a store, and in two and four vectors, at every width.
        for n, r in [(100, 3), (22, 11), (30, 25), (40, 36), (26, 20)]:
            expected = np.array(list(itertools.combinations(range(n), r)), dtype=np.uint8)
            for batch in [4099, 1 << 20]:
                got = np.concatenate(list(kalvex.combinations(n, r, batch=batch)))
                self.assertTrue(np.array_equal(got, expected), (n, r, batch))

    @at_every_store_width
    def test_slices_from_any_rank_to_any_rank(self):
        rng = random.Random(3)
        for n, r in [(12, 5), (40, 20), (9, 9), (300, 4), (70, 65), (70000, 3)]:
            total = math.comb(n, r)
            for _ in range(6):
                first = rng.randrange(total + 1)
                last = min(total, first + rng.randrange(3000))
                got = rows(n, r, first=first, last=last, batch=rng.choice([1, 7, 500, 65536]))
                self.assertEqual(len(got), last - first)
                if got:
                    self.assertEqual(got[0], more_itertools.nth_combination(range(n), r, first), (n, r, first))
                    for a, b in zip(got, got[1:]):
                        self.assertEqual(list(b), next_combination(a, n), (n, r, first))
                    self.assertEqual(got[-1], more_itertools.nth_combination(range(n), r, last - 1))
            # The end: the last combination, and nothing after it.
            self.assertEqual(rows(n, r, first=total - 1), [tuple(range(n - r, n))])
            self.assertEqual(rows(n, r, first=total), [])

    @at_every_store_width
    def test_long_slices_from_anywhere(self):
        # Long enough for a table of suffixes, which they start and end inside of.
        rng = random.Random(5)
        for n, r in [(30, 15), (40, 20), (60, 50), (100, 3), (34, 29)]:
            total = math.comb(n, r)
            for _ in range(3):
                first = rng.randrange(total - 30000)
                got = rows(n, r, first=first, last=first + 30000, batch=rng.choice([777, 65536]))
                self.assertEqual(got[0], more_itertools.nth_combination(range(n), r, first), (n, r, first))
                self.assertEqual(got[-1], more_itertools.nth_combination(range(n), r, first + 29999), (n, r, first))
                for a, b in zip(got, got[1:]):
                    self.assertEqual(list(b), next_combination(a, n), (n, r, first))

    @at_every_store_width
    def test_slices_across_two_to_the_63_and_in_counts_of_ten_thousand_digits(self):
        for n, r, first, k in [(70, 35, 2**63 - 1500, 3000), (70, 35, 2**64 - 7, 3000),
                               (40000, 20000, math.comb(40000, 20000) // 2, 200)]:
            got = rows(n, r, first=first, last=first + k, batch=64)
            self.assertEqual(len(got), k)
            self.assertEqual(got[0], kalvex.unrank(n, r, first))
            self.assertEqual(kalvex.rank(n, got[-1]), first + k - 1)
            for a, b in zip(got, got[1:]):
                self.assertEqual(list(b), next_combination(a, n))
        self.assertEqual(rows(70, 35, first=2**63 - 1, last=2**63 + 1)[1], more_itertools.nth_combination(range(70), 35, 2**63))

    def test_types_fit_the_largest_value(self):
        for n, dtype in [(256, np.uint8), (257, np.uint16), (65536, np.uint16), (65537, np.uint32), (2**32 - 1, np.uint32)]:
            total = math.comb(n, 2)
            batch = next(kalvex.combinations(n, 2, first=total - 3))
            self.assertEqual(batch.dtype, dtype, n)
            self.assertEqual(batch.tolist(), [[n - 3, n - 2], [n - 3, n - 1], [n - 2, n - 1]])

    def test_r_zero_and_empty_slices(self):
        for n in [0, 1, 5]:
            batches = list(kalvex.combinations(n, 0))
            self.assertEqual([b.shape for b in batches], [(1, 0)])
        self.assertEqual(list(kalvex.combinations(5, 3, first=4, last=4)), [])
        self.assertEqual(list(kalvex.combinations(5, 0, first=1)), [])

    def test_bad_input(self):
        cases = [(ValueError, (3, 5)), (ValueError, (-1, 0)), (ValueError, (5, 2), {"batch": 0}),
                 (ValueError, (5, 2), {"batch": -3}), (IndexError, (5, 2), {"first": 11}),
                 (IndexError, (5, 2), {"first": -1}), (IndexError, (5, 2), {"first": 3, "last": 2}),
                 (IndexError, (5, 2), {"last": 11}), (TypeError, (5, 2), {"first": 1.5}),
                 (TypeError, (5.0, 2))]
        for error, args, *kwargs in cases:
            with self.assertRaises(error, msg=(args, kwargs)):
                kalvex.combinations(*args, **(kwargs[0] if kwargs else {}))

    def test_iterators_on_threads_at_once(self):
        expected = [np.array(list(itertools.combinations(range(24), 6)), dtype=np.uint8)]
        results = [None] * 6

        def work(i):
            results[i] = np.concatenate(list(kalvex.combinations(24, 6, batch=4096)))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for got in results:
            np.testing.assert_array_equal(got, expected[0])


class Arrays(unittest.TestCase):
    """The calls that take and give arrays, against the one-at-a-time calls and more_itertools."""

    def test_unrank_and_rank_of_arrays_agree_with_more_itertools(self):
        rng = random.Random(7)
        for n, r in [(70, 35), (1000, 500), (12, 5), (300, 2)]:
            with self.subTest(n=n, r=r):
                total = math.comb(n, r)
                ranks = [0, total - 1, -1] + [rng.randrange(total) for _ in range(50)]
                rows = kalvex.unrank(n, r, ranks)
                self.assertEqual(rows.shape, (len(ranks), r))
                expected = [more_itertools.nth_combination(range(n), r, k) for k in ranks]
                self.assertEqual([tuple(row) for row in rows.tolist()], expected)
                back = kalvex.rank(n, rows)
                self.assertEqual([int(v) for v in back], [k % total for k in ranks])
                self.assertEqual(back.dtype, np.uint64 if total <= 2**64 else object)
        small = np.array([3, 0, 9], dtype=np.int16)
        self.assertEqual(kalvex.unrank(5, 3, small).tolist(), [list(kalvex.unrank(5, 3, int(k))) for k in small])
        self.assertEqual(kalvex.unrank(5, 3, np.array([], dtype=np.uint64)).shape, (0, 3))
        self.assertEqual(kalvex.rank(5, [[0, 1, 2], [2, 3, 4]]).tolist(), [0, 9])

    def test_bad_arrays_raise_what_python_raises(self):
        cases = [
            (IndexError, lambda: kalvex.unrank(5, 3, [1, 10])), (IndexError, lambda: kalvex.unrank(5, 3, np.array([-11]))),
            (ValueError, lambda: kalvex.rank(5, np.array([[0, 1, 2], [2, 1, 4]]))),
            (ValueError, lambda: kalvex.rank(5, np.array([[0, 1, 5]]))), (ValueError, lambda: kalvex.rank(5, np.array([[-1, 1, 2]]))),
            (TypeError, lambda: kalvex.rank(5, np.array([[0.0, 1.0]]))), (TypeError, lambda: kalvex.unrank(5, 3, [1.5])),
            (TypeError, lambda: kalvex.unrank(5, 3, [1], dtype=np.float64)), (ValueError, lambda: kalvex.unrank(300, 3, [1], dtype=np.uint8)),
            (ValueError, lambda: kalvex.sample(3, 5, 1)), (ValueError, lambda: kalvex.sample(5, 3, -1)),
        ]
        for error, call in cases:
            with self.assertRaises(error):
                call()

    def test_dtype_is_what_is_asked_and_the_small_default_is_said(self):
        rows = kalvex.unrank(10, 3, [0, 119])
        self.assertEqual(rows.dtype, np.uint8)  # the smallest that holds n - 1
        self.assertEqual(int(rows[0, 0] - rows[0, 1]), 255)  # as the docstring says: ask for a signed type
        signed = kalvex.unrank(10, 3, [0, 119], dtype=np.int64)
        self.assertEqual((signed.dtype, int(signed[0, 0] - signed[0, 1])), (np.int64, -1))
        batch = next(kalvex.combinations(10, 3, dtype=np.int32))
        self.assertEqual((batch.dtype, batch.shape), (np.int32, (120, 3)))
        self.assertEqual(kalvex.sample(10, 3, 4, seed=1, dtype="int16").dtype, np.int16)

    def test_sample_is_uniform_reproducible_and_of_any_size(self):
        a, b = kalvex.sample(20, 4, 1000, seed=42), kalvex.sample(20, 4, 1000, seed=np.random.default_rng(42))
        self.assertTrue(np.array_equal(a, b))
        self.assertFalse(np.array_equal(a, kalvex.sample(20, 4, 1000, seed=43)))
        self.assertTrue(np.all(np.diff(a, axis=1) > 0) and a.max() < 20)
        # C(6, 2) = 15 combinations, 15,000 draws: a chi-square test of uniformity at 0.1%.
        counts = np.bincount(kalvex.rank(6, kalvex.sample(6, 2, 15000, seed=5)).astype(np.int64), minlength=15)
        self.assertLess(float(((counts - 1000) ** 2 / 1000).sum()), 36.1, counts)
        huge = kalvex.sample(1000, 500, 3, seed=9)  # ranks past 2**63, drawn from bytes by rejection
        self.assertEqual(huge.shape, (3, 500))
        self.assertTrue(np.array_equal(huge, kalvex.sample(1000, 500, 3, seed=9)))
        self.assertEqual(len({tuple(row) for row in huge.tolist()}), 3)
        # C(66, 33) = 7.2e18 < 2**63 < C(68, 34) = 2.8e19: both sides of the switch draw each
        # first element about as often as the combinations that start with it (within 5 sigma).
        for n in (66, 68):
            firsts = np.bincount(kalvex.sample(n, n // 2, 20000, seed=3)[:, 0], minlength=n)
            share = math.comb(n - 1, n // 2 - 1) / math.comb(n, n // 2)
            self.assertLess(abs(firsts[0] - 20000 * share), 5 * math.sqrt(20000 * share * (1 - share)), (n, firsts[:3]))
        self.assertTrue(all(0 <= kalvex.rank(1000, row) < math.comb(1000, 500) for row in huge.tolist()))
        self.assertEqual(kalvex.sample(5, 0, 2).shape, (2, 0))

    def test_tuples_are_itertools_combinations_from_any_rank_of_any_pool(self):
        for n, r in [(0, 0), (5, 0), (5, 1), (6, 3), (7, 7), (12, 6), (20, 3)]:
            with self.subTest(n=n, r=r):
                expected = list(itertools.combinations(range(n), r))
                self.assertEqual(list(kalvex.tuples(n, r)), expected)
                # Held and dropped alike: a tuple given is never changed after.
                self.assertEqual([t for t in kalvex.tuples(n, r)], expected)
                self.assertEqual([sum(t) for t in kalvex.tuples(n, r)], [sum(t) for t in expected])
                total = len(expected)
                first, last = total // 3, total - total // 4
                self.assertEqual(list(kalvex.tuples(n, r, first, last)), expected[first:last])
                it = kalvex.tuples(n, r, first)
                self.assertEqual(it.__length_hint__(), total - first)
                self.assertEqual(operator_length_hint(it), total - first)
        pool = ["α", None, 3.5, b"x", ("t",)]
        self.assertEqual(list(kalvex.tuples(5, 2, pool=pool)), list(itertools.combinations(pool, 2)))
        self.assertEqual(kalvex.tuples(100, 50).__length_hint__(), sys.maxsize)
        with self.assertRaises(ValueError):
            kalvex.tuples(5, 2, pool="abc")
        with self.assertRaises(IndexError):
            kalvex.tuples(5, 2, 11)

    def test_tuples_held_and_let_go_in_any_pattern_stay_what_they_were(self):
        # The iterator refills a tuple nobody holds, the last given or the one before it: each
        # pattern of holding below reaches another of its ways, and every tuple kept must keep
        # its value. Past 65,536 the ints are made, not shared (a made one is freed when let go).
        rng = random.Random(7)
        patterns = {
            "let go at once": lambda i: 0,
            "held until the next (a for loop)": lambda i: 1,
            "two held": lambda i: 2,
            "now and then kept for good": lambda i: 10**9 if i % 5 == 3 else 1,
            "at random": lambda i: rng.choice([0, 0, 1, 2, 10**9]),
        }
        shapes = [(22, 11, 0, 3000), (40, 4, 0, 3000), (7, 7, 0, 1), (9, 1, 0, 9),
                  (70000, 2, math.comb(70000, 2) - math.comb(70000 - 65530, 2) - 5, 200)]
        for n, r, first, k in shapes:
            expected = list(itertools.islice(itertools.combinations(range(n), r), first, first + k)) if n < 100 else \
                [more_itertools.nth_combination(range(n), r, first + i) for i in range(k)]
            for name, hold in patterns.items():
                with self.subTest(n=n, r=r, pattern=name):
                    it = kalvex.tuples(n, r, first, first + k)
                    held, kept = [], []  # (step to let go at, tuple), (index, tuple, its values)
                    for i in range(k):
                        t = next(it)
                        self.assertEqual(t, expected[i])
                        held = [(at, h) for at, h in held if at > i]
                        if hold(i) >= 10**9:
                            kept.append((i, t, tuple(v for v in t)))
                        elif hold(i):
                            held.append((i + hold(i), t))
                        del t
                    self.assertEqual(next(it, None), None)
                    for i, t, values in kept:
                        self.assertEqual(t, values, (i, name))

    def test_the_default_batch_is_a_few_mebibytes(self):
        first = next(kalvex.combinations(100000, 5000))
        self.assertLessEqual(first.nbytes, 4 << 20)
        self.assertGreater(first.nbytes, 2 << 20)
        self.assertEqual(next(kalvex.combinations(20, 3)).shape, (1140, 3))


def operator_length_hint(it):
    import operator
    return operator.length_hint(it)


class Package(unittest.TestCase):
    def test_version_docstrings_and_stubs(self):
        with open(os.path.join(HERE, "..", "CMakeLists.txt")) as f:
            version = re.search(r"project\(Kalvex VERSION ([0-9.]+)", f.read()).group(1)
        self.assertEqual(kalvex.__version__, version)
        import inspect
        for name in ["count", "unrank", "rank", "combinations", "tuples", "sample"]:
            function = getattr(kalvex, name)
            self.assertTrue(function.__doc__.strip())
            self.assertEqual(list(inspect.signature(function).parameters)[:2], ["n", "r"] if name != "rank" else
                             ["n", "combination"])
            self.assertNotIn("handle", str(inspect.signature(function)))
        for kind in (kalvex.Combinations, kalvex.Tuples):
            with self.assertRaises(TypeError):
                kind()
        stub_path = os.path.join(os.path.dirname(kalvex.__file__), "__init__.pyi")
        with open(stub_path) as f:
            stub = ast.parse(f.read())
        stubbed = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
        self.assertEqual(stubbed, {"count", "unrank", "rank", "combinations", "Combinations", "tuples", "Tuples",
                                   "sample"})
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(kalvex.__file__), "py.typed")))

    def test_the_readme_example_prints_what_the_readme_says(self):
        import contextlib
        import io
        import subprocess
        script = os.path.join(HERE, "..", "scripts", "readme-example")
        code = subprocess.run([sys.executable, script, "example", "python"], capture_output=True, text=True, check=True).stdout
        expected = subprocess.run([sys.executable, script, "output", "python"], capture_output=True, text=True, check=True).stdout
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(code, "README example", "exec"), {})
        self.assertEqual(printed.getvalue(), expected)

    def test_the_module_docstring_example_runs(self):
        import doctest
        failures, _ = doctest.testmod(kalvex, verbose=False)
        self.assertEqual(failures, 0)


if __name__ == "__main__":
    unittest.main()
