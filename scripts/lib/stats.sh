# shellcheck shell=bash
# Sourced by the benchmarks: wall times, medians and ratios as bc and awk print them.

# Prints the time now in seconds since the epoch, to the nanosecond.
now() { date +%s.%N; }

# Prints the seconds from START to END.
elapsed() { echo "$2 - $1" | bc -l; }  # start end

# Prints the median of the numbers in FILE ("-": standard input), one a line, with 3 decimals.
median() {  # file
  sort -g "$1" |
    awk '{a[NR] = $1} END {printf "%.3f\n", (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}

# Prints A / B with 3 decimals (0.xxx, not bc's .xxx).
ratio() { echo "scale=3; $1 / $2" | bc -l | sed 's/^\./0./'; }  # a b
