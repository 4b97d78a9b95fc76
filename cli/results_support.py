"""What the results tests share: a store of a test's own and the commands against it, and run
documents with the repetition times a test chooses."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_test_support import BENCH, RUNNER, host_path  # noqa: E402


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
