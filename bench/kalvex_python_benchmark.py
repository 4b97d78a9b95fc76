#!/usr/bin/python3
"""The Python module beside the tools it replaces, side by side in one process:
    PYTHONPATH=BUILD/python python3 bench/kalvex_python_benchmark.py [--quick]

Each pair runs in turn, ROUNDS times, and the figures are the medians with the ratio of each
round's pair, so that the machine's noise falls on both sides alike. The combinations are
consumed as each is used: kalvex's arrays summed with numpy, itertools' tuples drained (and
the other two pairings beside them, to show what the summing costs).
"""
import collections
import itertools
import math
import os
import random
import statistics
import sys
import time

import more_itertools
import numpy as np

import kalvex

QUICK = "--quick" in sys.argv
ROUNDS = 3 if QUICK else 7


def per_item(f, items, least=0.2):
    """Seconds per item of f(), repeated until a round takes at least `least` seconds."""
    calls = 0
    start = time.perf_counter()
    while True:
        f()
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= least:
            return elapsed / (calls * items)


def side_by_side(cases, items):
    """{name: [seconds per item of each round]}, the cases taking turns within each round."""
    times = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, f in cases.items():
            times[name].append(per_item(f, items))
    return times


def sum_arrays(n, r, last):
    total = 0
    for batch in kalvex.combinations(n, r, last=last):
        total += int(batch.sum())
    return total


def drain_arrays(n, r, last):
    for _ in kalvex.combinations(n, r, last=last):
        pass


def drain_tuples(n, r, last):
    collections.deque(itertools.islice(itertools.combinations(range(n), r), last), maxlen=0)


def sum_tuples(n, r, last):
    return sum(map(sum, itertools.islice(itertools.combinations(range(n), r), last)))


def write_rows(n, r, last, batch=65536):
    """The floor of handing rows over: numpy writing the same bytes into fresh arrays."""
    dtype = np.uint8 if n <= 256 else np.uint16 if n <= 65536 else np.uint32
    left = last
    while left:
        k = min(batch, left)
        np.empty((k, r), dtype).fill(1)
        left -= k


def numpy_sum(n, r, last, batch=65536):
    """What numpy's sum of the rows costs by itself: one batch of them, summed over and over."""
    rows = next(kalvex.combinations(n, r, last=min(batch, last)))
    left = last
    while left:
        k = min(batch, left)
        int(rows[:k].sum())
        left -= k


def ns(seconds):
    return f"{seconds * 1e9:.2f} ns"


def report_walks():
    rows = []
    shapes = [(30, 15, 10**7 if QUICK else 10**8), (100, 3, math.comb(100, 3))]
    for n, r, last in shapes:
        cases = {
            "kalvex, summed": lambda: sum_arrays(n, r, last),
            "itertools, drained": lambda: drain_tuples(n, r, last),
            "kalvex, drained": lambda: drain_arrays(n, r, last),
            "itertools, summed": lambda: sum_tuples(n, r, last),
            "numpy writing the rows": lambda: write_rows(n, r, last),
            "numpy summing the rows": lambda: numpy_sum(n, r, last),
        }
        times = side_by_side(cases, last)
        med = {name: statistics.median(t) for name, t in times.items()}
        pair = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
        rows.append((f"C({n}, {r}), first {last:,}", med,
                     pair("itertools, drained", "kalvex, summed"), pair("itertools, drained", "kalvex, drained"),
                     pair("itertools, summed", "kalvex, summed")))
    print("kalvex.combinations against itertools.combinations (ns per combination, medians of "
          f"{ROUNDS} rounds)")
    for shape, med, used, drained, summed in rows:
        print(f"  {shape}")
        for name, value in med.items():
            print(f"    {name:<24} {ns(value)}")
        print(f"    as each is used (kalvex summed, itertools drained): {used:.1f}x faster")
        print(f"    both drained: {drained:.1f}x; both summed: {summed:.1f}x")
    return rows


def report_ranks():
    n, r = 1000, 500
    rng = random.Random(1)
    ranks = [rng.randrange(math.comb(n, r)) for _ in range(64)]
    combs = [kalvex.unrank(n, r, k) for k in ranks]
    cases = {
        "kalvex.unrank": lambda: [kalvex.unrank(n, r, k) for k in ranks],
        "more_itertools.nth_combination": lambda: [more_itertools.nth_combination(range(n), r, k) for k in ranks],
        "kalvex.rank": lambda: [kalvex.rank(n, c) for c in combs],
        "more_itertools.combination_index": lambda: [more_itertools.combination_index(c, range(n)) for c in combs],
    }
    times = side_by_side(cases, len(ranks))
    med = {name: statistics.median(t) for name, t in times.items()}
    pair = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
    print(f"\nUnranking and ranking in C({n}, {r}), 64 random ranks (one call, medians of {ROUNDS} rounds)")
    for name, value in med.items():
        print(f"    {name:<34} {value * 1e6:.1f} µs")
    unrank = pair("more_itertools.nth_combination", "kalvex.unrank")
    rank = pair("more_itertools.combination_index", "kalvex.rank")
    print(f"    unrank {unrank:.1f}x faster, rank {rank:.1f}x faster")
    return unrank, rank


def loop_over(iterable):
    """A for loop that does nothing with what it gets: it holds each until the next."""
    for _ in iterable:
        pass


def report_tuples():
    """kalvex.tuples against itertools.combinations: drained (deque), looped over (a for loop that
    does nothing) and summed by their last element."""
    print(f"\nkalvex.tuples against itertools.combinations (ns per tuple, medians of {ROUNDS} rounds)")
    for n, r in [(26, 8), (40, 4), (22, 11)]:
        items = math.comb(n, r)
        cases = {
            "itertools, drained": lambda: collections.deque(itertools.combinations(range(n), r), maxlen=0),
            "kalvex.tuples, drained": lambda: collections.deque(kalvex.tuples(n, r), maxlen=0),
            "itertools, looped": lambda: loop_over(itertools.combinations(range(n), r)),
            "kalvex.tuples, looped": lambda: loop_over(kalvex.tuples(n, r)),
            "itertools, summed": lambda: sum(c[-1] for c in itertools.combinations(range(n), r)),
            "kalvex.tuples, summed": lambda: sum(c[-1] for c in kalvex.tuples(n, r)),
        }
        times = side_by_side(cases, items)
        pair = lambda a, b: statistics.median(x / y for x, y in zip(times[a], times[b]))
        print(f"  C({n}, {r}): " + ", ".join(f"{name} {ns(statistics.median(t))}" for name, t in times.items()) +
              f"; drained {pair('itertools, drained', 'kalvex.tuples, drained'):.2f}x, looped "
              f"{pair('itertools, looped', 'kalvex.tuples, looped'):.2f}x, summed "
              f"{pair('itertools, summed', 'kalvex.tuples, summed'):.2f}x (goal 1.5x)")


def report_arrays():
    """Array unrank, rank and sample against a loop of the one-at-a-time calls and the peers."""
    k = 10**4 if QUICK else 10**5
    print(f"\nArrays of {k:,} ranks (seconds, medians of {ROUNDS} rounds)")
    for n, r in [(70, 35), (1000, 500)]:
        rng = random.Random(1)
        ranks = [rng.randrange(math.comb(n, r)) for _ in range(k)]
        rows = kalvex.unrank(n, r, ranks)
        listed = rows.tolist()
        cases = {
            "unrank array": lambda: kalvex.unrank(n, r, ranks),
            "unrank loop": lambda: [kalvex.unrank(n, r, x) for x in ranks],
            "nth_combination loop": lambda: [more_itertools.nth_combination(range(n), r, x) for x in ranks[:k // 100]],
            "rank array": lambda: kalvex.rank(n, rows),
            "rank loop": lambda: [kalvex.rank(n, c) for c in listed],
        }
        times = side_by_side(cases, 1)
        med = {name: statistics.median(t) for name, t in times.items()}
        print(f"  C({n}, {r}): unrank array {med['unrank array']:.3f}, loop {med['unrank loop']:.3f}, "
              f"more_itertools {med['nth_combination loop'] * 100:.2f} (from {k // 100:,}); rank array "
              f"{med['rank array']:.3f}, loop {med['rank loop']:.3f}")
    cases = {
        "kalvex.sample": lambda: kalvex.sample(70, 35, k, seed=1),
        "random.sample + sorted": lambda: [sorted(random.sample(range(70), 35)) for _ in range(k)],
    }
    times = side_by_side(cases, 1)
    pair = statistics.median(x / y for x, y in zip(times["random.sample + sorted"], times["kalvex.sample"]))
    print(f"  sample C(70, 35) x {k:,}: " + ", ".join(f"{name} {statistics.median(t):.3f}" for name, t in times.items())
          + f" ({pair:.1f}x)")


def main():
    print(f"{os.cpu_count()} processors; Python {sys.version.split()[0]}, numpy {np.__version__}, "
          f"more_itertools {more_itertools.__version__}, kalvex {kalvex.__version__}\n")
    walks = report_walks()
    unrank, rank = report_ranks()
    report_tuples()
    report_arrays()
    print("\nTargets")
    for shape, med, used, drained, _ in walks:
        # Summed by numpy, no generator can do better than itertools over numpy's sum alone.
        bound = med["itertools, drained"] / med["numpy summing the rows"]
        print(f"  {shape}: {drained:.1f}x drained (target 20x): {'met' if drained >= 20 else 'not met'}; "
              f"{used:.1f}x as used, where numpy's sum of the rows by itself allows at most {bound:.1f}x")
    print(f"  unrank and rank in C(1000, 500): unrank {unrank:.1f}x, rank {rank:.1f}x (target 10x): "
          f"{'met' if min(unrank, rank) >= 10 else 'not met'}")


if __name__ == "__main__":
    main()
