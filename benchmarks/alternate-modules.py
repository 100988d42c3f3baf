#!/usr/bin/env python3
"""Compares two or more built vexal modules fairly, by alternating runs of one benchmark binary.

    benchmarks/alternate-modules.py [--rounds N] [--filter REGEX] [--benchmarks PATH]
                                    [--repetitions N] [--min-time SECONDS] MODULE...

Each round runs vexal-benchmarks once per module (VEXAL_PLUGIN=MODULE), the modules in turn, the
first module of the round moving on by one each round, so that none always runs first. Each run
takes 3 interleaved repetitions of at least 0.1 s (--repetitions, --min-time) and writes JSON to
a temporary file; the median of its repetitions is the run's figure. Printed: the CPU model
(lscpu) and the load average, then per benchmark and module the median over rounds of each run's
median ns per frame (1e9 / items_per_second) with its range, then per module the ratios that
judge the engine, each computed within one run: engine/STATE/PREC/N over the memory floor
floor/memory/PREC/N of the same run, instances/MODE/PREC/N over instances/MODE/PREC/1 of the same
run; their median and range over the rounds, and each round's value.

Single figures move by 10-30 % between runs on a shared machine; ratios within a run and medians
over alternating rounds are what to compare. Modules are named by the part of their paths that
tells them apart (usually the parent folder).

Exit status: 0 compared; 1 a run failed (the binary exited non-zero, reported a benchmark error,
loaded another module than asked or wrote no results) or no benchmark matched the filter; 2 usage
(a missing module or benchmark binary, a bad option). Standard library only.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PROGRAM = "alternate-modules.py"


def run_flags(repetitions, min_time):
    """Each run's flags: interleaved repetitions, whose median is the run's figure."""
    return [
        f"--benchmark_repetitions={repetitions}",
        "--benchmark_enable_random_interleaving=true",
        f"--benchmark_min_time={min_time:g}",
    ]


# The figures that judge the engine: the floors, every state at 512 frames, and 256 modulating
# instances beside one.
DEFAULT_FILTER = (
    r"^(floor/chain/512|floor/memory/(float|double)/512|engine/[^/]+/(float|double)/512"
    r"|instances/modulating/(float|double)/(1|256))$"
)
DEFAULT_BENCHMARKS = Path(__file__).resolve().parent.parent / "build/default/vexal-benchmarks"


class Failure(Exception):
    """A failure to report in one line, with the exit status it ends the program with."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def module_names(paths):
    """Short column names: the path components that tell the modules apart, nearest the file.

    /tmp/before/vexal.so and build/default/vexal.so are "before" and "default"; a/build/x.so and
    b/build/x.so are "a" and "b"; a single module is named by its folder. The same module given
    more than once (to see the noise alone) gets "#1", "#2", ... appended."""
    paths = [os.path.abspath(p) for p in paths]
    distinct = list(dict.fromkeys(paths))
    named = dict(zip(distinct, distinct_names(distinct)))
    names, seen = [], {}
    for path in paths:
        seen[path] = seen.get(path, 0) + 1
        repeated = paths.count(path) > 1
        names.append(f"{named[path]}#{seen[path]}" if repeated else named[path])
    return names


def distinct_names(paths):
    parts = [Path(p).parts for p in paths]
    if len(parts) == 1:
        return [parts[0][-2] if len(parts[0]) > 2 else parts[0][-1]]
    # Drop the trailing components that every path shares (vexal.so, build/default), keeping at
    # least one component each.
    shared = 0
    while shared < min(len(p) for p in parts) - 1 and len({p[-1 - shared] for p in parts}) == 1:
        shared += 1
    rest = [p[: len(p) - shared] for p in parts]
    # The last remaining component, then more towards the root until the names differ (they do
    # at the latest when whole, since the paths differ).
    for depth in range(1, max(len(r) for r in rest) + 1):
        names = ["/".join(r[-depth:]).lstrip("/") or "/" for r in rest]
        if len(set(names)) == len(names):
            return names
    return [str(p) for p in paths]


def cpu_model():
    try:
        listing = subprocess.run(
            ["lscpu"], capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"}
        ).stdout
    except OSError:
        return "unknown (no lscpu)"
    for line in listing.splitlines():
        key, _, value = line.partition(":")
        if key.strip() == "Model name":
            return value.strip()
    return "unknown"


def load_average():
    one, five, fifteen = os.getloadavg()
    return f"{one:.2f} {five:.2f} {fifteen:.2f} (1, 5, 15 minutes)"


def last_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def run_medians(results, module):
    """Median ns per frame of each benchmark in one run's JSON, over its repetitions (the
    aggregates that Google Benchmark adds, mean, median, stddev and cv, are left out)."""
    samples = {}
    for bench in results.get("benchmarks", []):
        name = bench.get("run_name", bench.get("name", "?"))
        if bench.get("error_occurred"):
            message = bench.get("error_message", "")
            raise Failure(f"{name} reported an error with {module}: {message}")
        rate = bench.get("items_per_second")
        if bench.get("run_type") == "aggregate" or not rate or rate <= 0:
            continue
        samples.setdefault(name, []).append(1e9 / rate)
    return {name: statistics.median(ns) for name, ns in samples.items()}


def run_ratios(medians):
    """The ratios of one run, keyed by their label: each engine state over the memory floor of its
    precision and block size; each count of instances over one instance of the same mode."""
    ratios = {}
    for name in sorted(medians, key=listing_order):
        engine = re.fullmatch(r"engine/[^/]+/([^/]+)/(\d+)", name)
        if engine:
            floor = f"floor/memory/{engine[1]}/{engine[2]}"
            if medians.get(floor):
                ratios[f"{name} / (d)"] = medians[name] / medians[floor]
            continue
        instances = re.fullmatch(r"(instances/.+)/(\d+)", name)
        if instances and instances[2] != "1":
            one = f"{instances[1]}/1"
            if medians.get(one):
                ratios[f"{name} / one"] = medians[name] / medians[one]
    return ratios


def listing_order(name):
    """Floors, then engine states, then instances; by name, block sizes and counts in order."""
    group = 0 if name.startswith("floor/") else 1 if name.startswith("engine/") else 2
    stem, _, last = name.rpartition("/")
    return (group, stem, int(last) if last.isdigit() else 0, last)


def run_once(benchmarks, module, pattern, flags, out_path):
    """One run of the benchmark binary on one module; its medians by benchmark name."""
    command = [
        str(benchmarks),
        f"--benchmark_filter={pattern}",
        *flags,
        f"--benchmark_out={out_path}",
        "--benchmark_out_format=json",
    ]
    env = {**os.environ, "VEXAL_PLUGIN": module}
    if os.path.exists(out_path):
        os.remove(out_path)
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True)
    except OSError as error:
        raise Failure(f"cannot run {benchmarks}: {error.strerror}")
    if done.returncode != 0:
        how = (
            f"was killed by signal {-done.returncode}"
            if done.returncode < 0
            else f"exited with {done.returncode}"
        )
        said = last_line(done.stderr) or last_line(done.stdout)
        raise Failure(f"vexal-benchmarks {how} on {module}" + (f": {said}" if said else ""))
    # The binary names the module it loaded; a binary that ignored VEXAL_PLUGIN would measure
    # the same module in every column.
    loaded = re.search(r"^module: (.*)$", done.stdout, re.MULTILINE)
    if loaded and loaded[1] != module:
        raise Failure(f"vexal-benchmarks loaded {loaded[1]}, not {module}")
    no_match = Failure(f"no benchmark matched --filter '{pattern}' on {module}")
    try:
        with open(out_path) as source:
            text = source.read()
        # When the filter matches nothing, Google Benchmark opens the file and writes nothing.
        if not text.strip():
            raise no_match
        results = json.loads(text)
    except OSError:
        raise Failure(f"vexal-benchmarks wrote no results for {module}")
    except ValueError as error:
        raise Failure(f"vexal-benchmarks wrote damaged JSON for {module}: {error}")
    medians = run_medians(results, module)
    if not medians:
        raise no_match
    return medians


def spread(values, digits):
    """'median (low-high)' of the values, or the one value."""
    median = f"{statistics.median(values):.{digits}f}"
    if len(values) == 1:
        return median
    return f"{median} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def print_table(header, rows):
    widths = [max(len(row[i]) for row in [header, *rows]) for i in range(len(header))]
    for row in [header, *rows]:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def compare(args):
    benchmarks = Path(args.benchmarks)
    if not (benchmarks.is_file() and os.access(benchmarks, os.X_OK)):
        raise Failure(
            f"no benchmark binary at {benchmarks} "
            "(cmake --build --preset default --target vexal_benchmarks)",
            2,
        )
    for module in args.modules:
        if not os.path.isfile(module):
            raise Failure(f"no module at {module}", 2)
    try:
        re.compile(args.filter)
    except re.error as error:
        raise Failure(f"--filter is not a regular expression: {error}", 2)
    modules = [os.path.abspath(m) for m in args.modules]
    names = module_names(modules)

    print(f"CPU: {cpu_model()}")
    print(f"load average at start: {load_average()}")
    print(f"benchmarks: {benchmarks}")
    print(f"filter: {args.filter}")
    flags = run_flags(args.repetitions, args.min_time)
    print(f"each run: {' '.join(flags)}")
    for name, module in zip(names, modules):
        print(f"module {name}: {module}")
    sys.stdout.flush()

    # runs[module index][round] = {benchmark: median ns per frame}
    runs = [[] for _ in modules]
    with tempfile.TemporaryDirectory(prefix="alternate-modules.") as work:
        out_path = os.path.join(work, "run.json")
        for round_index in range(args.rounds):
            first = round_index % len(modules)
            order = list(range(first, len(modules))) + list(range(first))
            timings = []
            for index in order:
                started = time.monotonic()
                run = run_once(benchmarks, modules[index], args.filter, flags, out_path)
                runs[index].append(run)
                timings.append(f"{names[index]} {time.monotonic() - started:.1f} s")
            print(f"round {round_index + 1}/{args.rounds}: {', '.join(timings)}", flush=True)
    print(f"load average at end: {load_average()}")

    measured = {name for rounds in runs for run in rounds for name in run}
    benchmark_names = sorted(measured, key=listing_order)
    print("\nns per frame: median over rounds of each run's median (range)")
    rows = []
    for bench in benchmark_names:
        cells = []
        for rounds in runs:
            values = [run[bench] for run in rounds if bench in run]
            cells.append(spread(values, 3) if values else "-")
        rows.append([bench, *cells])
    print_table(["benchmark", *names], rows)

    for name, module, rounds in zip(names, modules, runs):
        per_round = [run_ratios(run) for run in rounds]
        labels = sorted({label for ratios in per_round for label in ratios},
                        key=lambda label: listing_order(label.split(" ")[0]))
        print(f"\nratios within each run, {name} ({module})")
        if not labels:
            print("  none: the filter leaves out the memory floor or the single instance")
            continue
        rows = []
        for label in labels:
            values = [ratios[label] for ratios in per_round if label in ratios]
            each = " ".join(
                f"{ratios[label]:.2f}" if label in ratios else "-" for ratios in per_round
            )
            rows.append([label, spread(values, 2), each])
        print_table(["ratio", "median (range)", "per round"], rows)


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def seconds(text):
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError("must be above 0")
    return value


def main():
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Compares built vexal modules by alternating benchmark runs."
    )
    parser.add_argument("--rounds", type=positive, default=3, help="rounds (default 3)")
    parser.add_argument(
        "--repetitions", type=positive, default=3, help="repetitions per run (default 3)"
    )
    parser.add_argument(
        "--min-time", type=seconds, default=0.1, help="seconds per repetition (default 0.1)"
    )
    parser.add_argument(
        "--filter", default=DEFAULT_FILTER, help="--benchmark_filter (default: the judging figures)"
    )
    parser.add_argument(
        "--benchmarks", default=str(DEFAULT_BENCHMARKS), help="the vexal-benchmarks binary"
    )
    parser.add_argument("modules", nargs="+", metavar="MODULE", help="a built vexal.so")
    args = parser.parse_args()
    try:
        compare(args)
    except Failure as failure:
        sys.stdout.flush()
        print(f"{PROGRAM}: {failure}", file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
