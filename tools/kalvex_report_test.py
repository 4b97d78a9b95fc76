"""kalvex-report: a report made from real results, loaded offline by a real browser."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from bench_test_support import BENCH  # noqa: E402

os.environ["KALVEX_BENCH"] = BENCH  # the kalvex-bench that checks the documents: this build's

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kalvex-report")
TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "testdata")
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def browse(path, *options):
    """Headless Chromium on the file with every host name unresolvable: what it logs, and its DOM."""
    out = subprocess.run([CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--enable-logging=stderr",
                          "--v=0", "--host-resolver-rules=MAP * ~NOTFOUND", "--user-data-dir=" + path + ".profile",
                          *options, "file://" + os.path.abspath(path)],
                         capture_output=True, text=True, timeout=120)
    return out


def console_messages(log):
    return [line for line in log.splitlines() if ":CONSOLE" in line]


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if CHROMIUM is None:
            raise unittest.SkipTest("Chromium is missing: scripts/install-deps installs it")
        cls.dir = tempfile.TemporaryDirectory(prefix="kalvex-report-test-")
        d = cls.dir.name
        env = {**os.environ, "KALVEX_RESULTS_DB": os.path.join(d, "results.sqlite")}

        def bench(*args):
            out = subprocess.run([BENCH, *map(str, args)], capture_output=True, text=True, timeout=300, env=env)
            assert out.returncode == 0, out.stderr
            return out

        cls.base = os.path.join(d, "base.json")
        cls.new = os.path.join(d, "new.json")
        bench("sweep", "-r", 9, "-n", 24, "-t", "1,2,3", "-k", 2, "--rounds", 2, "--ceiling", "--json", cls.base)
        bench("sweep", "-r", 9, "-n", 24, "-t", "1,2,3", "-k", 2, "--rounds", 2, "--pin", "compact", "--json", cls.new)
        cls.run_id = json.loads(bench("results", "list", "--json").stdout)[0]["id"]
        cls.env = env
        cls.umask = os.umask(0)
        os.umask(cls.umask)
        cls.report = os.path.join(d, "report.html")
        out = subprocess.run([REPORT, cls.base, cls.new, "-o", cls.report, "--bench", BENCH],
                             capture_output=True, text=True, timeout=300, env=env)
        assert out.returncode == 0, out.stderr

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_file_stands_alone(self):
        with open(self.report, encoding="utf-8") as f:
            page = f.read()
        # Nothing to fetch: no script, link, image, frame or style sheet from anywhere.
        self.assertEqual(re.findall(r"<(?:script|link|img|iframe|object|embed)\b", page), [])
        self.assertEqual(re.findall(r"""(?:src|href)\s*=\s*["'](?!#)[^"']*""", page), [])
        self.assertEqual(re.findall(r"url\((?!#)", page), [])
        self.assertIn("@media print", page)

    def test_a_browser_draws_every_chart_offline_without_a_console_message(self):
        out = browse(self.report, "--dump-dom")
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])
        self.assertEqual(console_messages(out.stderr), [])
        dom = out.stdout
        charts = re.findall(r'<figure class="chart" data-chart="([^"]+)"><svg\b', dom)
        kinds = [c.split(":")[0] for c in charts]
        self.assertEqual(kinds.count("Speed-up against threads"), 2, charts)
        self.assertEqual(kinds.count("ns per combination per thread (median repetition)"), 2, charts)
        self.assertEqual(kinds.count("Every repetition in the order it ran"), 2, charts)
        self.assertEqual(sum(k.startswith("Each worker at 3 threads") for k in kinds), 2, charts)
        self.assertIn("Comparison", kinds)
        # Each chart holds drawn paths, not an empty frame; the comparison's verdicts are in its table.
        for svg in re.findall(r"<svg\b.*?</svg>", dom, re.S):
            self.assertGreater(svg.count("<path"), 5)
        self.assertRegex(dom, r"<td class=\"verdict [a-z-]+\">(faster|slower|no change)</td>")
        self.assertIn("Virtual machine", dom)

    def test_the_console_check_sees_a_message(self):
        # What the test above relies on: a page that logs is caught.
        broken = os.path.join(self.dir.name, "broken.html")
        with open(self.report, encoding="utf-8") as f, open(broken, "w", encoding="utf-8") as g:
            g.write(f.read().replace("</body>", "<script>console.error('seen')</script></body>"))
        self.assertEqual(len(console_messages(browse(broken, "--dump-dom").stderr)), 1)

    def test_a_kept_result_by_its_id_and_the_errors_people_see(self):
        report = os.path.join(self.dir.name, "by-id.html")
        out = subprocess.run([REPORT, f"#{self.run_id}", "-o", report, "--bench", BENCH],
                             capture_output=True, text=True, timeout=300, env=self.env)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(report, encoding="utf-8") as f:
            self.assertIn("C(24, 9), sweep", f.read())
        for args, message in (
                (["#9999"], "9999"),
                ([os.path.join(self.dir.name, "missing.json")], "cannot read"),
                ([REPORT], "is not JSON")):
            with self.subTest(args=args):
                out = subprocess.run([REPORT, *args, "-o", report, "--bench", BENCH],
                                     capture_output=True, text=True, timeout=300, env=self.env)
                self.assertEqual(out.returncode, 2, out.stderr)
                self.assertTrue(out.stderr.startswith("kalvex-report: "), out.stderr)
                self.assertIn(message, out.stderr)

    def test_warnings_old_and_new_and_the_programs_own_figures(self):
        # A run of schema version 3 (warnings as texts) and one of version 4 (objects with codes).
        fresh = os.path.join(self.dir.name, "v4.json")
        out = subprocess.run([BENCH, "run", "-r", "3", "-n", "12", "-t", str(len(os.sched_getaffinity(0)) + 1), "-k", "3",
                              "--json"],
                             capture_output=True, text=True, timeout=300, env=self.env)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(fresh, "w", encoding="utf-8") as f:
            f.write(out.stdout)
        old = os.path.join(TESTDATA, "run-v3.json")
        report = os.path.join(self.dir.name, "warnings.html")
        out = subprocess.run([REPORT, old, fresh, "-o", report, "--bench", BENCH],
                             capture_output=True, text=True, timeout=300, env=self.env)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(report, encoding="utf-8") as f:
            page = f.read()
        with open(old, encoding="utf-8") as f:
            old_doc = json.load(f)
        self.assertIn(f"<li>{old_doc['warnings'][0]}</li>", page)
        self.assertRegex(page, r'<li><span class="code">oversubscribed</span> \d+ threads on \d+ processors')
        # The median the program wrote, not one of the report's own: the document's is changed.
        edited = os.path.join(self.dir.name, "edited.json")
        old_doc["statistics"]["medianNs"] = 123456789
        with open(edited, "w", encoding="utf-8") as f:
            json.dump(old_doc, f)
        out = subprocess.run([REPORT, edited, "-o", report, "--bench", BENCH],
                             capture_output=True, text=True, timeout=300, env=self.env)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(report, encoding="utf-8") as f:
            self.assertIn("<td>123.457 ms</td>", f.read())


    def test_the_comparison_shows_processor_time_beside_wall_time(self):
        with open(self.report, encoding="utf-8") as f:
            page = f.read()
        self.assertIn("<th>processor time: ratio [95%]</th>", page)
        self.assertRegex(page, r"<td>\d\.\d{3} \[\d\.\d{3}, \d\.\d{3}\]</td><td>[\d.e-]+</td>"
                               r"<td class='verdict (faster|slower|no-change)'>(faster|slower|no change)</td>")

    def report_of(self, *args, env=None):
        return subprocess.run([REPORT, *args], capture_output=True, text=True, timeout=300, env=env or self.env)

    def test_hostile_or_broken_inputs_are_one_line_and_exit_2(self):
        with open(self.base, encoding="utf-8") as f:
            sweep = json.load(f)
        with open(os.path.join(TESTDATA, "run-v3.json"), encoding="utf-8") as f:
            run = json.load(f)
        zero = json.loads(json.dumps(run))
        zero["repetitionsNs"] = [0] * len(zero["repetitionsNs"])
        zero["statistics"].update(medianNs=0, minNs=0, maxNs=0)
        cases = [
            ({**run, "threads": "<img src=x onerror=alert(1)>"}, 'at /threads: "<img src=x'),
            ({**run, "kernel": "$\\frac{1}{$"}, "at /kernel"),
            ({**run, "workers": "none"}, "at /workers"),
            ({**sweep, "results": [{"threads": 1}]}, "at /results/0"),
            ({**run, "r": 3.0}, "at /r"),
            ({"schema": "kalvex-bench.run", "schemaVersion": 99}, "version 99, which this kalvex-bench does not know"),
            # What the schema allows and kalvex-bench refuses: kalvex-bench is asked, not the schema.
            ({**run, "total": "4846"}, 'its total "4846" is not C(12, 3)'),
            ([1, 2], "is not a kalvex-bench result"),
        ]
        for i, (doc, message) in enumerate(cases):
            with self.subTest(message=message):
                path = os.path.join(self.dir.name, f"hostile-{i}.json")
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(doc, f)
                out = self.report_of(path, "-o", os.path.join(self.dir.name, "hostile.html"), "--bench", BENCH)
                self.assertEqual((out.returncode, len(out.stderr.splitlines())), (2, 1), out.stderr)
                self.assertTrue(out.stderr.startswith("kalvex-report: "), out.stderr)
                self.assertIn(message, out.stderr)
        # What kalvex-bench accepts is drawn: repetitions of 0 ns have no speed-up, and no crash.
        path = os.path.join(self.dir.name, "zero.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(zero, f)
        out = self.report_of(path, "-o", os.path.join(self.dir.name, "zero.html"), "--bench", BENCH)
        self.assertEqual(out.returncode, 0, out.stderr)
        # An interrupted sweep of a million-digit total, as kalvex-bench writes one.
        huge = {**sweep, "r": 1660968, "n": 3321936, "total": "1" + "0" * 999999, "complete": False}
        path = os.path.join(self.dir.name, "huge.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(huge, f)
        out = self.report_of(path, "-o", os.path.join(self.dir.name, "huge.html"), "--bench", BENCH)
        self.assertEqual(out.returncode, 0, out.stderr)
        # Two inputs and no kalvex-bench to compare them with.
        out = self.report_of(self.base, self.new, "-o", os.path.join(self.dir.name, "x.html"), "--bench",
                             os.path.join(self.dir.name, "no-such-bench"))
        self.assertEqual(out.returncode, 2, out.stderr)
        self.assertRegex(out.stderr, r"^kalvex-report: cannot run kalvex-bench .* \(No such file or directory\)")

    def test_control_characters_of_a_field_are_written_out(self):
        with open(self.base, encoding="utf-8") as f:
            doc = json.load(f)
        doc["machine"]["cpuModel"] = "EPYC\x1b[2J\x07\x9b31m"
        path = os.path.join(self.dir.name, "controls.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(doc, f)
        page_path = os.path.join(self.dir.name, "controls.html")
        out = self.report_of(path, "-o", page_path, "--bench", BENCH)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(page_path, encoding="utf-8") as f:
            page = f.read()
        self.assertIsNone(re.search("[\x00-\x08\x0b-\x1f\x7f-\x9f]", page))
        self.assertIn("EPYC\\x1b[2J\\x07\\x9b31m", page)

    def test_a_planted_link_at_a_temporary_name_is_left_alone(self):
        victim = os.path.join(self.dir.name, "victim.txt")
        with open(victim, "w", encoding="utf-8") as f:
            f.write("a user's notes\n")
        output = os.path.join(self.dir.name, "planted.html")
        os.symlink(victim, output + ".kalvex-tmp")
        out = self.report_of(self.base, "-o", output, "--bench", BENCH)
        self.assertEqual(out.returncode, 0, out.stderr)
        with open(victim, encoding="utf-8") as f:
            self.assertEqual(f.read(), "a user's notes\n")
        self.assertEqual(os.stat(output).st_mode & 0o777, 0o666 & ~self.umask)
        self.assertEqual(sorted(n for n in os.listdir(self.dir.name) if n.startswith("planted")),
                         ["planted.html", "planted.html.kalvex-tmp"])

    def test_the_output_goes_through_links_to_devices_and_never_over_the_store(self):
        d = self.dir.name
        store = self.env["KALVEX_RESULTS_DB"]
        with open(store, "rb") as f:
            kept = f.read()
        link = os.path.join(d, "store-link.html")
        os.symlink(store, link)
        for output in (store, link, store + "-wal", store + "-shm"):
            out = self.report_of(str(self.run_id), "-o", output, "--bench", BENCH)
            self.assertEqual(out.returncode, 2, out.stderr)
            self.assertIn("it is the results store", out.stderr)
        with open(store, "rb") as f:
            self.assertEqual(f.read(), kept)
        target = os.path.join(d, "reports", "r.html")
        os.mkdir(os.path.dirname(target))
        link = os.path.join(d, "report-link.html")
        os.symlink(target, link)
        out = self.report_of(self.base, "-o", link, "--bench", BENCH)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertTrue(os.path.islink(link))
        with open(target, encoding="utf-8") as f:
            page = f.read()
        self.assertIn("<svg", page)
        self.assertNotIn("matplotlib.org", page, "no address in the charts' metadata")
        if os.path.exists("/dev/full"):
            out = self.report_of(self.base, "-o", "/dev/full", "--bench", BENCH)
            self.assertEqual(out.returncode, 1, out.stderr)
            self.assertEqual(out.stderr, "kalvex-report: cannot write /dev/full: No space left on device\n")
            self.assertTrue(os.path.exists("/dev/full") and not os.path.isfile("/dev/full"), "the device stays one")


if __name__ == "__main__":
    unittest.main(verbosity=1)
