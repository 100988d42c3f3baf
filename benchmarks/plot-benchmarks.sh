#!/usr/bin/env bash
# Draws the chart of docs/PERFORMANCE.md from vexal-benchmarks' JSON output:
#   left, the engine states at 512 frames as ratios to the memory floor (d) of the same precision
#   (float bars over floor/memory/float/512, double bars over floor/memory/double/512), the dashed
#   line at 1 being (d); the floors' own times and the serial chain (a) are given in its title
#   only, since (a) moves with the processor's addition latency;
#   right, many instances per frame per instance as ratios to one instance, with an idle
#   instance's memory traffic alone beside them.
#
#   benchmarks/plot-benchmarks.sh RESULTS.json [OUTPUT.png] [TITLE]
#
# RESULTS.json from `vexal-benchmarks --benchmark_out=RESULTS.json --benchmark_out_format=json`
# with at least floor/memory/{float,double}/512, engine/*/{float,double}/512 and
# instances/{idle,modulating}/float/{1,16,256,1024}. Medians over repetitions, computed here from
# the per-repetition results (the reported median where only aggregates were written).
# Needs python3 and gnuplot (gnuplot-nox); scripts/setup.sh installs both.
# Exit status: 0 the chart is written; 1 the results lack a benchmark the chart needs, or drawing
# failed (OUTPUT.png is then left as it was); 2 usage.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
  echo "usage: plot-benchmarks.sh RESULTS.json [OUTPUT.png] [TITLE]" >&2
  exit 2
fi
json=$1
png=${2:-docs/performance.png}
title=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$json" "$work" <<'PYTHON'
import json, statistics, sys
path, work = sys.argv[1], sys.argv[2]
try:
    with open(path) as source:
        results = json.load(source)
except OSError as error:
    sys.exit(f"plot-benchmarks.sh: cannot read {path}: {error.strerror}")
except ValueError as error:
    sys.exit(f"plot-benchmarks.sh: {path} is not JSON: {error}")
samples, reported = {}, {}
for b in results.get("benchmarks", []):
    if b.get("error_occurred") or not b.get("items_per_second"):
        continue
    ns = 1e9 / b["items_per_second"]
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") == "median":
            reported[b["run_name"]] = ns
    else:
        samples.setdefault(b["run_name"], []).append(ns)
median = {**reported, **{name: statistics.median(values) for name, values in samples.items()}}

states = ["idle", "counting", "gliding", "modulating"]
counts = [1, 16, 256, 1024]
needed = [f"floor/memory/{p}/512" for p in ("float", "double")]
needed += [f"engine/{s}/{p}/512" for s in states for p in ("float", "double")]
needed += [f"instances/{m}/float/{n}" for m in ("idle", "modulating") for n in counts]
missing = [name for name in needed if name not in median]
if missing:
    sys.exit(f"plot-benchmarks.sh: {path} lacks {', '.join(missing)}")

floor = {p: median[f"floor/memory/{p}/512"] for p in ("float", "double")}
with open(f"{work}/states.dat", "w") as out:
    out.write("state float double\n")
    for state in states:
        out.write("%s %.4f %.4f\n" % (state, median[f"engine/{state}/float/512"] / floor["float"],
                                      median[f"engine/{state}/double/512"] / floor["double"]))
with open(f"{work}/instances.dat", "w") as out:
    out.write("instances idle modulating memory\n")
    idle_one = median["instances/idle/float/1"]
    for count in counts:
        # The idle instance's memory traffic alone, over one idle engine instance: how much of
        # the idle figure memory alone takes.
        traffic = median.get(f"instances/floor-memory/float/{count}", 0.0) / idle_one
        out.write("%d %.4f %.4f %.4f\n" % (count,
                  median[f"instances/idle/float/{count}"] / idle_one,
                  median[f"instances/modulating/float/{count}"]
                  / median["instances/modulating/float/1"], traffic))
# The floors in ns per frame for the title; the chain (a) only where the run measured it.
note = "(d) = %.2f ns float, %.2f ns double" % (floor["float"], floor["double"])
if "floor/chain/512" in median:
    note += "; serial chain (a) = %.2f ns" % median["floor/chain/512"]
with open(f"{work}/note.txt", "w") as out:
    out.write(note + " per frame")
PYTHON

note=$(cat "$work/note.txt")
# Drawn into the work folder and moved into place whole, so that a failure leaves no half chart.
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,520 font "DejaVu Sans,11"
set output "$work/chart.png"
set multiplot layout 1,2 title "$title"
set style fill solid 0.85 border -1
set boxwidth 0.38
set key top left
set key autotitle columnhead
set grid ytics
set yrange [0:*]
set offsets 0.6, 0.6, 0.25, 0
set xtics scale 0

set title "Engine at 512 frames / memory floor (d) of the same precision\n{/*0.85 ${note}}"
set ylabel "ratio to (d)"
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dt 2 lw 2 lc rgb "black"
plot "$work/states.dat" using (\$0 - 0.2):2:xtic(1) with boxes title "float / (d) float" lc rgb "#3b75af", \
     "" using (\$0 + 0.2):3 with boxes title "double / (d) double" lc rgb "#ef8636", \
     "" using (\$0 - 0.2):2:(sprintf("%.2f", \$2)) with labels offset 0,0.7 notitle, \
     "" using (\$0 + 0.2):3:(sprintf("%.2f", \$3)) with labels offset 0,0.7 notitle
unset arrow 1

set title "Many instances, 512-frame blocks, float"
set ylabel "per frame per instance / one instance"
set xlabel "instances, round robin"
set arrow 2 from graph 0, first 1 to graph 1, first 1 nohead dt 2 lw 2 lc rgb "black"
set boxwidth 0.26
set key inside left top Left reverse
plot "$work/instances.dat" using (\$0 - 0.27):2:xtic(1) with boxes title "idle" lc rgb "#3b75af", \
     "" using (\$0):4 with boxes title "idle memory traffic alone (/ idle x1)" lc rgb "#9d9d9d", \
     "" using (\$0 + 0.27):3 with boxes title "modulating" lc rgb "#54a24b", \
     "" using (\$0 - 0.27):2:(sprintf("%.2f", \$2)) with labels offset 0,0.7 notitle, \
     "" using (\$0):4:(sprintf("%.2f", \$4)) with labels offset 0,0.7 notitle, \
     "" using (\$0 + 0.27):3:(sprintf("%.2f", \$3)) with labels offset 0,0.7 notitle
unset multiplot
GNUPLOT
mv -f "$work/chart.png" "$png"
echo "wrote $png"
