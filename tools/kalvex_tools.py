"""What kalvex-plot and kalvex-report share: documents checked by kalvex-bench itself, the results
store's place as kalvex-bench names it, a file written whole (through a link, to a device as it
is, never over the store), and matplotlib set up to draw names as they are."""
import io
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = {"kalvex-bench.run": "run", "kalvex-bench.sweep": "sweep", "kalvex-bench.mpi-run": "mpi-run"}
CONTROLS = re.compile("[\x00-\x1f\x7f-\x9f]")  # C0, DEL and C1: they drive terminals


class Refusal(Exception):
    """Why an input or an output cannot be taken, in words for one line."""


def controls_escaped(text):
    """The text with its C0 and C1 control characters written out ("\\x1b"), as kalvex-bench writes them."""
    return CONTROLS.sub(lambda m: repr(m.group())[1:-1], str(text))


def printable(text, limit=200):
    """Outside text for a message: control characters written out, cut to `limit`."""
    shown = "".join(c if c.isprintable() else repr(c)[1:-1] for c in str(text))
    return shown if len(shown) <= limit else shown[:limit] + "..."


def find_bench(given):
    """kalvex-bench: the one given, $KALVEX_BENCH, the one beside this script (installed, or a
    build tree's), or PATH's; None when there is none."""
    if given:
        return given
    if os.environ.get("KALVEX_BENCH"):
        return os.environ["KALVEX_BENCH"]
    for folder in (HERE, os.path.join(HERE, "..", "bin"), os.path.join(HERE, "..", "build", "cli")):
        for name in ("kalvex-bench", "kalvex-bench.exe"):
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return candidate
    return shutil.which("kalvex-bench")


def bench_command(bench, args, results_db=None, stdin=None):
    """kalvex-bench's answer (its CompletedProcess). Raises Refusal when it cannot be run."""
    if bench is None:
        raise Refusal("cannot find kalvex-bench, which reads and checks results; give --bench PROGRAM")
    command = [bench, *args]
    if results_db:
        command += ["--results-db", results_db]
    try:
        return subprocess.run(command, input=stdin, capture_output=True, text=True, encoding="utf-8",
                              errors="replace")
    except OSError as e:
        raise Refusal(f"cannot run kalvex-bench {printable(bench)} ({e.strerror}); give --bench PROGRAM")


def bench_refusal(out, otherwise):
    """kalvex-bench's own one line of why, without its name."""
    lines = out.stderr.strip().splitlines()
    return printable(lines[-1].removeprefix("kalvex-bench: ")) if lines else otherwise


def read_document(source, text, bench, kinds=tuple(KINDS)):
    """A document's text checked by kalvex-bench itself (results check: every check that import
    makes, not the schema alone), then parsed. Raises Refusal."""
    out = bench_command(bench, ["results", "check", "-"], stdin=text)
    if out.returncode != 0:
        why = bench_refusal(out, "kalvex-bench could not check it")
        raise Refusal(f"{printable(source)}{why.removeprefix(chr(34) + '-' + chr(34))}")
    doc = json.loads(text)
    if doc.get("schema") not in kinds:
        names = " or ".join(KINDS[k] if k in KINDS else k for k in kinds)
        raise Refusal(f"{printable(source)} is not a kalvex-bench result of {names}")
    return doc


def read_file(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except UnicodeDecodeError:
        raise Refusal(f"{printable(path)} is not UTF-8 text; give a file that kalvex-bench wrote")
    except OSError as e:
        raise Refusal(f"cannot read {printable(path)}: {e.strerror}")


def log_of_count(digits):
    """The natural logarithm of a count written in decimal, of any length (Python's int() stops
    at 4,300 digits); -inf for 0."""
    digits = digits.lstrip("0")
    if not digits:
        return -math.inf
    head = digits[:30]
    return math.log(int(head)) + (len(digits) - len(head)) * math.log(10)


def count_text(total):
    """A count as a title shows it: every digit up to 30, else the ends and the digit count."""
    return total if len(total) <= 30 else f"{total[:12]}…{total[-12:]} ({len(total):,} digits)"


def per_combination(ns, threads, total_digits):
    """ns x threads / total, through logarithms: a total may pass a double's range."""
    log_total = log_of_count(total_digits)
    if ns <= 0 or log_total == -math.inf:
        return math.nan
    return math.exp(math.log(ns * threads) - log_total)


def store_path(bench, given):
    """The results store as kalvex-bench finds it (results where); None when there is none to name."""
    out = bench_command(bench, ["results", "where"], given)
    return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else None


STORE_SUFFIXES = ("", "-wal", "-shm", "-journal")  # the store and the files SQLite keeps beside it


def link_target(path):
    """The file a path names once its links are followed, even to a file not made yet."""
    return os.path.realpath(path)


def output_problem(path, store):
    """Why `path` cannot take an output, or None: a folder, a missing folder, or the store or
    one of its files."""
    target = link_target(path)
    for suffix in STORE_SUFFIXES if store else ():
        companion = store + suffix
        if target == link_target(companion) or (os.path.exists(target) and os.path.exists(companion) and
                                                os.path.samefile(target, companion)):
            return "it is the results store or one of its files; give the output a file of its own"
    if os.path.isdir(target):
        return "it is a folder"
    folder = os.path.dirname(target) or "."
    if not os.path.isdir(folder):
        return f"its folder {printable(folder)} does not exist"
    return None


def write_output(path, data):
    """Writes bytes whole or not at all: a regular file through a new temporary one of a name of
    its own beside the file the path names (never a file or a link that is there already),
    renamed into place; a device or a pipe as it is. Raises OSError."""
    target = link_target(path)
    if os.path.exists(target) and not os.path.isfile(target):
        with open(target, "wb") as f:
            f.write(data)
        return
    folder, name = os.path.split(target)
    descriptor, temporary = tempfile.mkstemp(prefix=name + ".kalvex-tmp-", dir=folder or ".")
    try:
        with os.fdopen(descriptor, "wb") as f:
            f.write(data)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)  # as open() would have made it, not mkstemp's 0600
        os.replace(temporary, target)
    except OSError:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def matplotlib_pyplot():
    """pyplot on the Agg backend, its texts kept as text in SVG and drawn literally: a name
    with a $ in it is not mathematics. None when matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams["svg.fonttype"] = "none"
    plt.rcParams["text.parse_math"] = False
    return plt


# A figure's metadata without the maker's name and address: the pages and images say nothing
# that reaches out of the file.
SVG_METADATA = {"Creator": None, "Date": None, "Format": None, "Type": None}
PNG_METADATA = {"Software": None}


def figure_bytes(fig, fmt, dpi):
    buffer = io.BytesIO()
    fig.savefig(buffer, format=fmt, dpi=dpi, metadata=SVG_METADATA if fmt == "svg" else PNG_METADATA)
    return buffer.getvalue()


def fail(program, text, code=2):
    print(f"{program}: {text}", file=sys.stderr)
    sys.exit(code)
