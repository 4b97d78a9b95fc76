"""What kalvex-plot and kalvex-report share: documents read and checked against kalvex-bench's
own schemas, the results store's place, a file written whole (through a link, to a device as
it is, never over the store), and matplotlib set up to draw names as they are."""
import io
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The schemas beside the module: installed in share/kalvex/, or a source tree's results/.
SCHEMA_DIRS = [os.path.join(HERE, "..", "schema"), os.path.join(HERE, "..", "results", "schema")]
KINDS = {"kalvex-bench.run": "run", "kalvex-bench.sweep": "sweep", "kalvex-bench.mpi-run": "mpi-run"}


class Refusal(Exception):
    """Why an input or an output cannot be taken, in words for one line."""


def printable(text, limit=200):
    """Outside text for a message: control characters written out, cut to `limit`."""
    shown = "".join(c if c.isprintable() else repr(c)[1:-1] for c in str(text))
    return shown if len(shown) <= limit else shown[:limit] + "..."


def schema_of(name, version):
    for folder in SCHEMA_DIRS:
        path = os.path.join(folder, f"{name}.v{version}.schema.json")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                return json.load(f)
    return None


def check_document(doc, source, kinds=tuple(KINDS)):
    """Checks a parsed document against its schema, as kalvex-bench does: an integer is one
    written without a point. Raises Refusal."""
    try:
        import jsonschema
    except ImportError:
        raise Refusal("python3-jsonschema is missing: install it (scripts/install-deps does)")
    if not isinstance(doc, dict) or doc.get("schema") not in kinds:
        names = " or ".join(KINDS[k] if k in KINDS else k for k in kinds)
        raise Refusal(f"{printable(source)} is not a kalvex-bench result of {names}")
    version = doc.get("schemaVersion")
    if not isinstance(version, int) or isinstance(version, bool):
        raise Refusal(f"{printable(source)} has no whole schemaVersion")
    schema = schema_of(doc["schema"], version)
    if schema is None:
        raise Refusal(f"{printable(source)} is {doc['schema']} version {version}, which this program does not know "
                      "(a newer kalvex-bench wrote it?)")
    base = jsonschema.validators.validator_for(schema)
    strict = base.TYPE_CHECKER.redefine(
        "integer", lambda checker, value: isinstance(value, int) and not isinstance(value, bool))
    error = jsonschema.exceptions.best_match(jsonschema.validators.extend(base, type_checker=strict)(schema)
                                             .iter_errors(doc))
    if error is not None:
        where = "/" + "/".join(str(p) for p in error.absolute_path)
        raise Refusal(f"{printable(source)} breaks the schema {doc['schema']} version {version}, at {where}: "
                      f"{printable(error.message, 120)}")


def read_document(source, text, kinds=tuple(KINDS)):
    """A document's text parsed and checked. Raises Refusal."""
    try:
        doc = json.loads(text)
    except (ValueError, RecursionError):
        raise Refusal(f"{printable(source)} is not JSON; give a file that kalvex-bench wrote")
    check_document(doc, source, kinds)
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


def store_path(given):
    """The results store as kalvex-bench finds it: --results-db, KALVEX_RESULTS_DB, then the
    data folder; None when there is no folder to name."""
    if given:
        return given
    if os.environ.get("KALVEX_RESULTS_DB"):
        return os.environ["KALVEX_RESULTS_DB"]
    data = os.environ.get("XDG_DATA_HOME", "")
    if data.startswith("/"):
        return os.path.join(data, "kalvex", "results.sqlite")
    home = os.environ.get("HOME")
    return os.path.join(home, ".local", "share", "kalvex", "results.sqlite") if home else None


def link_target(path):
    """The file a path names once its links are followed, even to a file not made yet."""
    return os.path.realpath(path)


def output_problem(path, store):
    """Why `path` cannot take an output, or None: a folder, a missing folder, or the store."""
    target = link_target(path)
    if store and (target == link_target(store) or
                  (os.path.exists(target) and os.path.exists(store) and os.path.samefile(target, store))):
        return "it is the results store; give the output a file of its own"
    if os.path.isdir(target):
        return "it is a folder"
    folder = os.path.dirname(target) or "."
    if not os.path.isdir(folder):
        return f"its folder {printable(folder)} does not exist"
    return None


def write_output(path, data):
    """Writes bytes whole or not at all: a regular file through a temporary one beside the file
    the path names, renamed into place; a device or a pipe as it is. Raises OSError."""
    target = link_target(path)
    if os.path.exists(target) and not os.path.isfile(target):
        with open(target, "wb") as f:
            f.write(data)
        return
    temporary = target + ".kalvex-tmp"
    try:
        with open(temporary, "wb") as f:
            f.write(data)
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
