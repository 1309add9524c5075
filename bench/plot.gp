# Bar chart of the median wall times written by summarize.py.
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
set xtics rotate by -20
plot datafile using 2:xtic(1) title "tovrel", \
     '' using 3 title "curl --parallel streamed, 300 at once", \
     '' using 4 title "curl --parallel streamed, 100 at once", \
     '' using 5 title "curl --parallel, in memory", \
     '' using 6 title "base64 | curl per file", \
     '' using 7 title "Python, thread per file"
