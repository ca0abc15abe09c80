#!/usr/bin/env bash
# Installation benchmark on 127.0.0.1: a release of one 256 MiB application archive and four
# 16 MiB ZIP components, served by nginx with 16 MiB/s per connection and unlimited. Each round
# times the whole run_install (bench/install_bench, a fresh HOME per run) against the same work
# done by hand with the usual tools:
#   aria2c -x4 -s4 fetching all five files at once, sha512sum -c / md5sum -c, 7zz x of each.
# Medians of $RUNS (default 3) runs of each, interleaved. The last line is
#   install-bench: limited_vs_tools=R1 unlimited_vs_tools=R2 peak_rss_mib=M
# where R is the installer's median over the tools' median and M the driver's own peak RSS (the
# extractor is a child process and not counted), the largest over all runs. KEEP_WORK=1 keeps
# the scratch folder with the last runs' logs and timelines.
# shellcheck source=scripts/lib/bench.sh
source "$(dirname "$0")/../scripts/lib/bench.sh"
unlimited_port=${UNLIMITED_PORT:-18191}
limited_port=${LIMITED_PORT:-18192}

build_install_bench

make_work install

www="$work/www"
make_bench_release "$www"
feed="$www/latest-mac.yml"

# What a person checks the downloads against, taken from the feed: the application's SHA-512
# (Base64 there, hexadecimal for sha512sum) and the components' MD5.
mkdir -p "$work/sums"
awk '/^  - url:/ {url = $3} /^    sha512:/ {print $2, url}' "$feed" |
  while read -r b64 url; do
    echo "$(echo "$b64" | base64 -d | od -An -v -tx1 | tr -d ' \n')  $(basename "$url")"
  done > "$work/sums/app.sha512"
awk '/^    url:/ {url = $2} /^    md5:/ {n = split(url, p, "/"); print $2 "  " p[n]}' "$feed" \
  > "$work/sums/components.md5"
if [ "$(wc -l < "$work/sums/app.sha512")" -ne 1 ] || [ "$(wc -l < "$work/sums/components.md5")" -ne 4 ]; then
  echo "unexpected feed $feed" >&2
  exit 1
fi
archives=()
while read -r _ file; do archives+=("$file"); done < "$work/sums/components.md5"
while read -r _ file; do archives+=("$file"); done < "$work/sums/app.sha512"

write_nginx_conf "$work/nginx" 2 "  access_log off;
  sendfile on;
  tcp_nopush on;
  types { application/octet-stream zip; text/yaml yml; }
$(bench_release_server "$unlimited_port" "$www")
$(bench_release_server "$limited_port" "$www" "limit_rate 16m;")"
start_nginx "$work/nginx"
for port in "$unlimited_port" "$limited_port"; do
  wait_nginx "http://127.0.0.1:$port${bench_feed_dir}latest-mac.yml" ||
    { echo "nginx does not answer on port $port" >&2; cat "$work/nginx/start.log" >&2; exit 1; }
done

# One installer run into a fresh home; appends its wall time and peak RSS (KiB) to the lists of
# the mode and keeps the last run's log and timeline.
installer_run() {  # mode port
  local mode=$1 port=$2 run="$work/run"
  rm -rf "$run" && mkdir -p "$run/home" "$run/system-apps"
  sync
  local start end
  start=$(now)
  if ! HOME="$run/home" "$driver" "http://127.0.0.1:$port" "http://127.0.0.1:$port/latest-mac.yml" \
    "$run/system-apps" "$work/$mode.timeline" > "$work/$mode.log" 2> "$work/$mode.err"; then
    echo "installer run ($mode) failed:" >&2
    tail -n 20 "$work/$mode.log" "$work/$mode.err" >&2
    exit 1
  fi
  end=$(now)
  whole_app_installed "$run/home" ||
    { echo "installer run ($mode) left no whole application" >&2; exit 1; }
  elapsed "$start" "$end" >> "$work/$mode.installer.times"
  sed -n 's/^peak_rss_kib=//p' "$work/$mode.err" >> "$work/rss_kib"
}

# The same by hand: download all five at once, check the digests, unpack each archive (the
# components first, as the installer does), remove the archives. Stage times are kept too.
tools_run() {  # mode port
  local mode=$1 port=$2 run="$work/run" base="http://127.0.0.1:$2$bench_feed_dir"
  rm -rf "$run" && mkdir -p "$run/download" "$run/components" "$run/Applications"
  local list="$work/$mode.aria2.list"
  : > "$list"
  for file in "${archives[@]}"; do
    case $file in
      app-*) echo "$base$file" >> "$list" ;;
      *) echo "${base}components/$file" >> "$list" ;;
    esac
  done
  sync
  local t0 t1 t2 t3
  t0=$(now)
  aria2c -q -x4 -s4 -j5 --file-allocation=none -d "$run/download" -i "$list"
  t1=$(now)
  (cd "$run/download" && sha512sum -c --quiet "$work/sums/app.sha512" &&
    md5sum -c --quiet "$work/sums/components.md5")
  t2=$(now)
  for file in "${archives[@]}"; do
    case $file in
      app-*) 7zz x -y "$run/download/$file" "-o$run/Applications/" > /dev/null ;;
      *) 7zz x -y "$run/download/$file" "-o$run/components/" > /dev/null ;;
    esac
    rm -f "$run/download/$file"
  done
  t3=$(now)
  elapsed "$t0" "$t3" >> "$work/$mode.tools.times"
  echo "$(elapsed "$t0" "$t1") $(elapsed "$t1" "$t2") $(elapsed "$t2" "$t3")" \
    >> "$work/$mode.tools.stages"
}

column_median() {  # file, column
  awk -v c="$2" '{print $c}' "$1" | median -
}

# Where the installer's time went in its last run of the mode: the feed read, the downloads
# (until the progress reached 100 %), the last digests (until "Download finished"), the
# components' and then the application's unpacking.
timeline_summary() {  # mode
  awk '
    / get config finish/ {feed = $1}
    / event .*"progress":100/ && !bytes {bytes = $1}
    / Download finished/ {digests = $1}
    / event .*"role":"installer"/ {components = $1}
    / run ended/ {end = $1}
    END {
      printf "feed %.2fs, download %.2fs, digest tail %.2fs, components %.2fs, application %.2fs\n",
        feed / 1000, (bytes - feed) / 1000, (digests - bytes) / 1000,
        (components - digests) / 1000, (end - components) / 1000
    }' "$work/$1.timeline"
}

echo "load before: $(uptime)"
for mode in limited unlimited; do
  port=$([ "$mode" = limited ] && echo "$limited_port" || echo "$unlimited_port")
  for _ in $(seq "$runs"); do
    installer_run "$mode" "$port"
    tools_run "$mode" "$port"
  done
done
echo "load after: $(uptime)"

for mode in limited unlimited; do
  echo "$mode: run_install $(median "$work/$mode.installer.times")s" \
    "(runs: $(sort -g "$work/$mode.installer.times" | tr '\n' ' ' | sed 's/ $//'))," \
    "tools $(median "$work/$mode.tools.times")s" \
    "(runs: $(sort -g "$work/$mode.tools.times" | tr '\n' ' ' | sed 's/ $//'))"
  echo "  tools stages (medians): aria2c $(column_median "$work/$mode.tools.stages" 1)s," \
    "sha512sum+md5sum $(column_median "$work/$mode.tools.stages" 2)s," \
    "7zz x $(column_median "$work/$mode.tools.stages" 3)s"
  echo "  run_install stages (last run): $(timeline_summary "$mode")"
done
peak_kib=$(sort -g "$work/rss_kib" | tail -n 1)
echo "install-bench:" \
  "limited_vs_tools=$(ratio "$(median "$work/limited.installer.times")" "$(median "$work/limited.tools.times")")" \
  "unlimited_vs_tools=$(ratio "$(median "$work/unlimited.installer.times")" "$(median "$work/unlimited.tools.times")")" \
  "peak_rss_mib=$(echo "scale=1; $peak_kib / 1024" | bc -l | sed 's/^\./0./')"
