# Cost per entry against the size of the live log, from the data file of
# eventlog_bench.
# usage: gnuplot -e "data='docs/eventlog-bench.dat'; out='docs/eventlog-bench.png'" bench/eventlog/plot.gp
if (!exists("data")) data = 'docs/eventlog-bench.dat'
if (!exists("out")) out = 'docs/eventlog-bench.png'
set terminal pngcairo size 1400,520 font "DejaVu Sans,11"
set output out
set logscale x
set xrange [5:2e5]
set grid xtics ytics
set key top left
set xlabel "entries in the live log"
set format x "10^{%L}"
set multiplot layout 1,2

set title "Time per entry (median, synced)"
set ylabel "milliseconds"
set logscale y
set yrange [0.05:20]
plot data using 1:($2*1e3) with linespoints lw 3 pt 7 title "eventlog\\_add", \
     ''   using 1:($3*1e3) with linespoints dt 2 pt 6 title "O\\_APPEND write + fdatasync", \
     ''   using 1:($8*1e3) with linespoints dt 3 pt 5 title "the same step with the store's lookup of the new key"

set title "Bytes per entry (median)"
set ylabel "bytes"
set yrange [10:1e5]
set format y "10^{%L}"
plot data using 1:4 with linespoints lw 3 pt 7 title "eventlog\\_add, to write()", \
     ''   using 1:5 with linespoints dt 2 pt 6 title "O\\_APPEND, to write()", \
     ''   using 1:6 with linespoints lw 2 pt 5 title "eventlog\\_add, to the device", \
     ''   using 1:7 with linespoints dt 3 pt 4 title "O\\_APPEND, to the device"
unset multiplot
