# Bar chart of the median wall times written by summarize.py; its first line names the columns.
set terminal pngcairo size 1200,520 font "sans,10"
set output outfile
set title "Upload wall time (median, lower is better)"
set ylabel "seconds"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key outside right top
set grid ytics
set yrange [0:*]
set xtics rotate by -20
set key autotitle columnheader
# One bar per contender column, as many as the run had.
plot for [i=2:*] datafile using i:xtic(1)
