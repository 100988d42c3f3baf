#!/usr/bin/env bash
# Draws the chart of docs/PERFORMANCE.md from vexal-benchmarks' JSON output:
#   left, the engine states at 512 frames as ratios to the serial chain floor (a), float and
#   double, with the memory floor (d) beside them; right, many instances per frame per instance
#   as ratios to one instance, with an idle instance's memory traffic alone beside them.
#
#   benchmarks/plot-benchmarks.sh RESULTS.json [OUTPUT.png] [TITLE]
#
# Medians over repetitions, computed here from the per-repetition results. Needs python3 and
# gnuplot (gnuplot-nox).
set -euo pipefail

json=${1:?usage: plot-benchmarks.sh RESULTS.json [OUTPUT.png] [TITLE]}
png=${2:-docs/performance.png}
title=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$json" "$work" <<'PYTHON'
import json, statistics, sys
results, work = json.load(open(sys.argv[1])), sys.argv[2]
samples = {}
for b in results["benchmarks"]:
    if b.get("run_type") == "aggregate" or "items_per_second" not in b:
        continue
    samples.setdefault(b["run_name"], []).append(1e9 / b["items_per_second"])
median = {name: statistics.median(values) for name, values in samples.items()}

chain = median["floor/chain/512"]
with open(f"{work}/states.dat", "w") as out:
    out.write("state float double\n")
    for state in ["idle", "counting", "gliding", "modulating"]:
        out.write("%s %.4f %.4f\n" % (state, median[f"engine/{state}/float/512"] / chain,
                                      median[f"engine/{state}/double/512"] / chain))
    out.write("floor-(d) %.4f %.4f\n" % (median["floor/memory/float/512"] / chain,
                                         median["floor/memory/double/512"] / chain))
with open(f"{work}/instances.dat", "w") as out:
    out.write("instances idle modulating memory\n")
    idle_one = median["instances/idle/float/1"]
    for count in [1, 16, 256, 1024]:
        # The idle instance's memory traffic alone, over one idle engine instance: how much of
        # the idle figure memory alone takes.
        floor = median.get(f"instances/floor-memory/float/{count}", 0.0) / idle_one
        out.write("%d %.4f %.4f %.4f\n" % (count,
                  median[f"instances/idle/float/{count}"] / idle_one,
                  median[f"instances/modulating/float/{count}"]
                  / median["instances/modulating/float/1"], floor))
with open(f"{work}/chain.txt", "w") as out:
    out.write("%.2f" % chain)
PYTHON

chain=$(cat "$work/chain.txt")
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,520 font "DejaVu Sans,11"
set output "$png"
set multiplot layout 1,2 title "$title"
set style fill solid 0.85 border -1
set boxwidth 0.38
set key top left
set key autotitle columnhead
set grid ytics
set yrange [0:*]
set offsets 0.6, 0.6, 0.25, 0
set xtics scale 0

set title "Engine at 512 frames / serial chain (a) = ${chain} ns per frame"
set ylabel "ratio to (a)"
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dt 2 lw 2 lc rgb "black"
plot "$work/states.dat" using (\$0 - 0.2):2:xtic(1) with boxes title "float" lc rgb "#3b75af", \
     "" using (\$0 + 0.2):3 with boxes title "double" lc rgb "#ef8636", \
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
echo "wrote $png"
