# Lookup and update time against file size, and the archiving pass against
# the minimum of its work, from the data file of ini_bench.
# usage: gnuplot -e "data='docs/bench.dat'; out='docs/bench.png'" bench/plot.gp
if (!exists("data")) data = 'docs/bench.dat'
if (!exists("out")) out = 'docs/bench.png'
set terminal pngcairo size 1400,1060 font "DejaVu Sans,11"
set output out
set logscale xy
set grid xtics ytics mytics
set key top left
set format x "10^{%L}"
set format y "10^{%L}"
set multiplot layout 2,2

set xrange [5e3:2e7]
set xlabel "file size (bytes)"
set title "Lookup of a key in the last section (median, warm cache)"
set ylabel "seconds"
plot data index 0 using 1:2 with linespoints lw 3 pt 7 title "store (ini\\_gets)", \
     ''   index 0 using 1:3 with linespoints dt 2 pt 6 title "plain scan baseline", \
     ''   index 0 using 1:4 with linespoints pt 5 title "inih", \
     ''   index 0 using 1:5 with linespoints pt 9 title "iniparser", \
     ''   index 0 using 1:6 with linespoints pt 11 title "GKeyFile"

set title "Update of a key in the last section (median, synced)"
plot data index 1 using 1:2 with linespoints lw 3 pt 7 title "store, other length (rewrite)", \
     ''   index 2 using 1:2 with linespoints lw 3 pt 4 title "store, same length (in place)", \
     ''   index 1 using 1:3 with linespoints dt 2 pt 6 title "copy baseline", \
     ''   index 1 using 1:4 with linespoints pt 9 title "iniparser", \
     ''   index 1 using 1:5 with linespoints pt 11 title "GKeyFile"

set xrange [50:4e4]
set xlabel "past entries in the live log"
set title "Archiving pass: wall time per entry (median, synced)"
set ylabel "seconds per entry"
plot data index 3 using 1:($2/$1) with linespoints lw 3 pt 7 title "pass, one day", \
     ''   index 4 using 1:($2/$1) with linespoints lw 3 pt 5 title "pass, three days", \
     ''   index 3 using 1:($3/$1) with linespoints dt 2 pt 6 title "minimum, one day", \
     ''   index 4 using 1:($3/$1) with linespoints dt 2 pt 4 title "minimum, three days"

set title "Archiving pass: bytes written per entry"
set ylabel "bytes per entry"
plot data index 3 using 1:($4/$1) with linespoints lw 3 pt 7 title "pass, one day", \
     ''   index 4 using 1:($4/$1) with linespoints lw 3 pt 5 title "pass, three days", \
     ''   index 3 using 1:($5/$1) with linespoints dt 2 pt 6 title "minimum, one day", \
     ''   index 4 using 1:($5/$1) with linespoints dt 2 pt 4 title "minimum, three days"
unset multiplot
