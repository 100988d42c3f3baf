#!/usr/bin/env python3
"""Tests of benchmarks/alternate-modules.py against a stand-in benchmark binary.

    alternate-modules-test.py PATH/alternate-modules.py

The stand-in writes results that are known per module and round, so the printed medians and
ratios can be checked to the digit: the ratios must come from within each run (not from medians
taken over the rounds), each engine state over the floor of its own precision, and each run's
figure from the median of its repetitions (not their mean). It also logs every run, so the
alternation and the flags each run gets can be checked.
"""

import importlib.machinery
import json
import re
import subprocess
import sys
import tempfile
import textwrap
import types
import unittest
from pathlib import Path

SCRIPT = Path(sys.argv.pop(1) if len(sys.argv) > 1 else "benchmarks/alternate-modules.py").resolve()

# The stand-in for vexal-benchmarks. It reads its plan beside itself: per module folder, per run
# of that module, the ns per frame of each repetition of each benchmark; and what to do instead
# of succeeding (the failures in Failures.CASES). Each run is logged.
FAKE_BENCHMARKS = textwrap.dedent(
    """\
    #!{python}
    import json, os, statistics, sys
    here = os.path.dirname(os.path.abspath(__file__))
    plan = json.load(open(os.path.join(here, "plan.json")))
    module = os.environ["VEXAL_PLUGIN"]
    folder = os.path.basename(os.path.dirname(module))
    log_path = os.path.join(here, "runs.log")
    previous = []
    if os.path.exists(log_path):
        previous = [json.loads(line)["folder"] for line in open(log_path)]
    with open(log_path, "a") as log:
        log.write(json.dumps({{"folder": folder, "argv": sys.argv[1:]}}) + "\\n")
    out = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--benchmark_out="))
    failure = plan.get("failure")
    print("module: " + ("/elsewhere/vexal.so" if failure == "other-module" else module))
    if failure == "exit":
        print("vexal-benchmarks: cannot load " + module + ": invalid ELF header", file=sys.stderr)
        sys.exit(1)
    if failure == "no-json":
        sys.exit(0)
    if failure == "nothing-matched":
        # What Google Benchmark does when the filter matches no benchmark.
        open(out, "w").close()
        print("Failed to match any benchmarks against regex: ...", file=sys.stderr)
        sys.exit(0)
    benchmarks = []
    if failure == "error":
        benchmarks.append({{"name": "engine/idle/float/512", "run_name": "engine/idle/float/512",
                            "run_type": "iteration", "error_occurred": True,
                            "error_message": "instance did not open"}})
    elif failure != "empty":
        run = plan["runs"][folder][previous.count(folder)]
        for name, repetitions in run.items():
            rates = [1e9 / ns for ns in repetitions]
            for rate in rates:
                benchmarks.append({{"name": name, "run_name": name, "run_type": "iteration",
                                    "items_per_second": rate}})
            # Google Benchmark's aggregates, which are no repetitions.
            mean, spread = statistics.mean(rates), statistics.pstdev(rates)
            for aggregate, value in (("mean", mean), ("median", statistics.median(rates)),
                                     ("stddev", spread), ("cv", spread / mean)):
                benchmarks.append({{"name": name + "_" + aggregate, "run_name": name,
                                    "run_type": "aggregate", "aggregate_name": aggregate,
                                    "items_per_second": value}})
    text = json.dumps({{"context": {{}}, "benchmarks": benchmarks}})
    open(out, "w").write(text[: len(text) // 2] if failure == "damaged" else text)
    """
)

# Module "before", three rounds. Per run, float: engine 3, 4, 6 over floor 2, 4, 3 -> 1.5, 1.0,
# 2.0 (median 1.50; the medians' ratio 4 / 3 would give 1.33). The first run's float floor has
# repetitions 2, 2, 9: median 2, mean 4.33. Double: 4, 6, 6 over 4, 5, 8 -> 1.0, 1.2, 0.75 (over
# the float floor it would be 2.0, 1.5, 2.0). 256 instances over one: 6/4, 5/5, 8/4 -> 1.5, 1.0,
# 2.0.
BEFORE_RUNS = [
    {
        "floor/memory/float/512": [2, 2, 9],
        "floor/memory/double/512": [4, 4, 4],
        "engine/modulating/float/512": [3, 3, 3],
        "engine/modulating/double/512": [4, 4, 4],
        "instances/modulating/float/1": [4, 4, 4],
        "instances/modulating/float/256": [6, 6, 6],
    },
    {
        "floor/memory/float/512": [4, 4, 4],
        "floor/memory/double/512": [5, 5, 5],
        "engine/modulating/float/512": [4, 4, 4],
        "engine/modulating/double/512": [6, 6, 6],
        "instances/modulating/float/1": [5, 5, 5],
        "instances/modulating/float/256": [5, 5, 5],
    },
    {
        "floor/memory/float/512": [3, 3, 3],
        "floor/memory/double/512": [8, 8, 8],
        "engine/modulating/float/512": [6, 6, 6],
        "engine/modulating/double/512": [6, 6, 6],
        "instances/modulating/float/1": [4, 4, 4],
        "instances/modulating/float/256": [8, 8, 8],
    },
]
# Module "now": the same figures every round.
NOW_RUN = {
    "floor/memory/float/512": [2, 2, 2],
    "floor/memory/double/512": [4, 4, 4],
    "engine/modulating/float/512": [2.5, 2.5, 2.5],
    "engine/modulating/double/512": [3, 3, 3],
    "instances/modulating/float/1": [4, 4, 4],
    "instances/modulating/float/256": [5, 5, 5],
}


def load_script():
    loader = importlib.machinery.SourceFileLoader("alternate_modules", str(SCRIPT))
    module = types.ModuleType(loader.name)
    module.__file__ = str(SCRIPT)
    loader.exec_module(module)
    return module


class Workspace:
    """A folder with the stand-in binary, its plan and empty module files before/ and now/."""

    def __init__(self, plan):
        self.folder = tempfile.TemporaryDirectory()
        root = Path(self.folder.name)
        self.benchmarks = root / "bin" / "vexal-benchmarks"
        self.benchmarks.parent.mkdir()
        self.benchmarks.write_text(FAKE_BENCHMARKS.format(python=sys.executable))
        self.benchmarks.chmod(0o755)
        (self.benchmarks.parent / "plan.json").write_text(json.dumps(plan))
        self.modules = {}
        for name in ("before", "now"):
            (root / name).mkdir()
            self.modules[name] = root / name / "vexal.so"
            self.modules[name].write_bytes(b"")

    def run(self, *arguments):
        return subprocess.run(
            [sys.executable, str(SCRIPT), "--benchmarks", str(self.benchmarks)]
            + [str(argument) for argument in arguments],
            capture_output=True,
            text=True,
        )

    def runs(self):
        log = self.benchmarks.parent / "runs.log"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def close(self):
        self.folder.cleanup()


def section(output, heading):
    """The lines of the printed section whose heading starts with the given text."""
    lines = output.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(heading))
    end = next((i for i in range(start + 1, len(lines)) if not lines[i].strip()), len(lines))
    return lines[start + 1 : end]


def row(lines, label):
    """The cells after the label of the row with exactly that label, split on runs of spaces."""
    for line in lines:
        if line.startswith(label + "  "):
            return re.split(r"\s{2,}", line[len(label) :].strip())
    raise AssertionError(f"no row {label!r} in {lines}")


class ComparisonOfTwoModules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = Workspace({"runs": {"before": BEFORE_RUNS, "now": [NOW_RUN] * 3}})
        modules = cls.workspace.modules
        cls.done = cls.workspace.run("--rounds", "3", "--filter", "^the-filter$",
                                     modules["before"], modules["now"])

    @classmethod
    def tearDownClass(cls):
        cls.workspace.close()

    def test_succeeds_and_names_the_cpu_and_load(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertEqual(self.done.stderr, "")
        self.assertRegex(self.done.stdout, r"(?m)^CPU: \S")
        self.assertRegex(self.done.stdout, r"(?m)^load average at start: [0-9.]+ [0-9.]+ [0-9.]+")

    def test_ratios_are_taken_within_each_run(self):
        # label: (median (range), per round)
        expected = {
            "engine/modulating/float/512 / (d)": ("1.50 (1.00-2.00)", "1.50 1.00 2.00"),
            "engine/modulating/double/512 / (d)": ("1.00 (0.75-1.20)", "1.00 1.20 0.75"),
            "instances/modulating/float/256 / one": ("1.50 (1.00-2.00)", "1.50 1.00 2.00"),
        }
        lines = section(self.done.stdout, "ratios within each run, before ")
        for label, cells in expected.items():
            with self.subTest(label):
                self.assertEqual(tuple(row(lines, label)), cells)
        now = section(self.done.stdout, "ratios within each run, now ")
        self.assertEqual(row(now, "engine/modulating/float/512 / (d)"),
                         ["1.25 (1.25-1.25)", "1.25 1.25 1.25"])

    def test_figures_are_medians_of_repetitions_then_of_rounds(self):
        lines = section(self.done.stdout, "ns per frame")
        # Runs' medians 2, 4, 3 (the first run's mean would be 4.33).
        self.assertEqual(row(lines, "floor/memory/float/512"),
                         ["3.000 (2.000-4.000)", "2.000 (2.000-2.000)"])
        self.assertEqual(row(lines, "engine/modulating/double/512"),
                         ["6.000 (4.000-6.000)", "3.000 (3.000-3.000)"])

    def test_modules_alternate_and_each_run_gets_the_flags(self):
        runs = self.workspace.runs()
        # Each round runs both modules; the module that goes first changes every round.
        self.assertEqual([run["folder"] for run in runs],
                         ["before", "now", "now", "before", "before", "now"])
        for run in runs:
            with self.subTest(run=run):
                for flag in ("--benchmark_filter=^the-filter$", "--benchmark_repetitions=3",
                             "--benchmark_enable_random_interleaving=true",
                             "--benchmark_min_time=0.1", "--benchmark_out_format=json"):
                    self.assertIn(flag, run["argv"])


class Failures(unittest.TestCase):
    """Each failure ends in one line on stderr and its exit status, never a traceback."""

    CASES = [
        # name, plan's failure, modules (None: before and now), expected status, message pattern
        ("missing module", None, ["before", "missing"], 2, r"no module at .*missing"),
        ("binary fails", "exit", None, 1,
         r"vexal-benchmarks exited with 1 on .*/before/vexal.so: .*invalid ELF header"),
        ("benchmark error", "error", None, 1, r"engine/idle/float/512 reported an error"),
        ("nothing matched", "nothing-matched", None, 1, r"no benchmark matched --filter"),
        ("results without benchmarks", "empty", None, 1, r"no benchmark matched --filter"),
        ("damaged results", "damaged", None, 1, r"vexal-benchmarks wrote damaged JSON"),
        ("no results written", "no-json", None, 1, r"vexal-benchmarks wrote no results"),
        ("other module loaded", "other-module", None, 1,
         r"vexal-benchmarks loaded /elsewhere/vexal.so, not .*/before/vexal.so"),
    ]

    def test_each_failure_is_one_line_and_its_status(self):
        for name, failure, modules, status, message in self.CASES:
            with self.subTest(name):
                runs = {"before": [NOW_RUN], "now": [NOW_RUN]}
                workspace = Workspace({"failure": failure, "runs": runs})
                try:
                    paths = [workspace.modules.get(m, Path(workspace.folder.name) / m / "vexal.so")
                             for m in modules or ["before", "now"]]
                    done = workspace.run("--rounds", "1", *paths)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertRegex(done.stderr, r"^alternate-modules\.py: " + message)
                    if status == 2:
                        self.assertEqual(workspace.runs(), [], "ran before checking its input")
                finally:
                    workspace.close()

    def test_missing_benchmark_binary(self):
        workspace = Workspace({"runs": {}})
        try:
            workspace.benchmarks.unlink()
            done = workspace.run(workspace.modules["before"])
            self.assertEqual(done.returncode, 2)
            self.assertRegex(done.stderr, r"^alternate-modules\.py: no benchmark binary at ")
        finally:
            workspace.close()


class ModuleNames(unittest.TestCase):
    def test_names_tell_the_modules_apart(self):
        names = load_script().module_names
        cases = [
            (["/tmp/before/vexal.so", "/w/build/default/vexal.so"], ["before", "default"]),
            (["/w/a/build/default/vexal.so", "/w/b/build/default/vexal.so"], ["a", "b"]),
            (["/m/x/vexal.so", "/m/x/vexal-old.so"], ["vexal.so", "vexal-old.so"]),
            (["/a/build/vexal.so", "/b/build/vexal.so", "/c/other/vexal.so"],
             ["a/build", "b/build", "c/other"]),
            (["/m/a/vexal.so", "/m/b/vexal.so", "/m/a/vexal.so"], ["a#1", "b", "a#2"]),
            (["/w/build/default/vexal.so"], ["default"]),
        ]
        for paths, expected in cases:
            with self.subTest(paths=paths):
                self.assertEqual(names(paths), expected)


if __name__ == "__main__":
    unittest.main()
