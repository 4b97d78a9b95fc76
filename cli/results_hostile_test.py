#!/usr/bin/env python3
"""The store and the exports against what goes wrong and what is aimed at them: hostile text,
unwritable and foreign files, damaged stores, planted links, the store's own files as outputs,
and names beyond ASCII."""
import json
import math
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_test_support import BENCH, RUNNER, host_path  # noqa: E402
from results_support import StoreTest, read_bytes, run_document, without_warnings  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
