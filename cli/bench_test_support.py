"""What the kalvex-bench test scripts share: the program and its emulator from the command line,
the JSON Schemas, and file names as the program sees them."""
import json
import os
import sys

# Arguments: the emulator that runs the program ("" for none), then the program.
RUNNER = [sys.argv.pop(1)] if len(sys.argv) > 2 else []
RUNNER = [r for r in RUNNER if r]
BENCH = sys.argv.pop(1) if len(sys.argv) > 1 else "build/cli/kalvex-bench"
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "results", "schema")


def schema(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        return json.load(f)


def host_path(path):
    """A file name as the program sees it: under wine, the host's / is drive Z:."""
    return "Z:" + path.replace("/", "\\") if RUNNER else path
