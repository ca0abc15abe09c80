#!/usr/bin/env bash
# Start-up benchmark under Xvfb: cold starts of the installer executable (a new process, a fresh
# HOME, new WebKit processes each time) against the bare view (bench/bare_view: the same shell
# and main window on an empty page, no tracer window). The installer's feed is a closed port of
# 127.0.0.1 and its HTTPS proxy another, so its page ends on the error view. Each start runs in
# a network namespace of its own with only the loopback device: nothing it tries (the feed, the
# report service, whose client takes no proxy, the tracer's tracking page) leaves 127.0.0.1.
# Per start: the main window mapped, the page's ready line ("frontend init"; the bare view's
# "bare view ready"), and the proportional set size of the whole process tree (the program and
# WebKit's web and network processes) about a second after the page shows (the installer: after
# "failed to install app:", when the error view is up). Medians of $RUNS (default 5) starts of
# each, interleaved, after one unmeasured start of each. The last line is
#   startup-bench: ready_vs_bare=R pss_vs_bare=P ready_ms=T pss_mib=M
# R and P the installer's medians over the bare view's, T and M the installer's medians.
# BUILD_DIR (default build-bench, Release) names the build; KEEP_WORK=1 keeps the scratch
# folder with every start's output.
# shellcheck source=scripts/lib/bench.sh
source "$(dirname "$0")/../scripts/lib/bench.sh"
# shellcheck source=scripts/lib/window.sh
source scripts/lib/window.sh
# shellcheck source=scripts/lib/startup.sh
source scripts/lib/startup.sh
runs=${RUNS:-5}

build_targets tavrin-installer bare_view
installers=("$build"/bundle/*.app/Contents/MacOS/tavrin-installer)
installer="$(cd "$(dirname "${installers[0]}")" && pwd)/tavrin-installer"
bare_view="$(cd "$build/bench" && pwd)/bare_view"

make_work startup
cleanup() {
  stop_process "$xvfb_pid"
  end_work
}
trap cleanup EXIT
start_xvfb "$work" || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# Nothing listens on these in the start's own namespace; picked free so that they are closed
# outside it as well.
feed_port=$(free_port)
proxy_port=$(free_port)
fixtures_bin="$PWD/tests/fixtures/bin"

# One start of KIND (installer or bare) into a fresh home; appends its figures to KIND.starts.
start_once() {  # kind number
  local kind=$1 out="$work/$1-$2" ready shown command
  case $kind in
    installer)
      command=$installer ready="[INFO][tavrin] frontend init" shown="failed to install app:" ;;
    bare) command=$bare_view ready="[INFO][tavrin] bare view ready" shown="" ;;
  esac
  mkdir -p "$out.home"
  # The namespace is made before the clock starts; its loopback device is up, so a closed port
  # refuses at once as it would on the machine.
  env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY \
    HOME="$out.home" PATH="$fixtures_bin:$PATH" \
    FEED_URL="http://127.0.0.1:$feed_port/latest-mac.yml" \
    HTTPS_PROXY="http://127.0.0.1:$proxy_port" https_proxy="http://127.0.0.1:$proxy_port" \
    unshare --net bash -c "ip link set lo up && source scripts/lib/startup.sh &&
      measure_start \"\$@\"" measure "$out" "$ready" "$shown" -- "$command" >> "$work/$kind.starts"
}

mib() { awk -v kib="$1" 'BEGIN {printf "%.1f", kib / 1024}'; }  # kib

mib_list() {  # KiB one a line in, MiB on one line out
  awk '{printf "%s%.1f", (NR > 1 ? " " : ""), $1 / 1024}'
}

column() {  # kind key: that figure of every start of KIND, one a line
  sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" "$work/$1.starts"
}

# Each process of KIND's tree by its command name, numbered when a name comes twice (in the order
# the processes started: the main window's web process before the tracer's), as the median over
# the starts.
breakdown() {  # kind
  column "$1" tree | awk -F, '
    {
      delete seen
      for (i = 1; i <= NF; i++) {
        split($i, p, ":")
        key = ++seen[p[1]] > 1 ? p[1] "#" seen[p[1]] : p[1]
        if (!(key in count)) order[++keys] = key
        values[key, ++count[key]] = p[2] + 0
      }
    }
    END {
      for (k = 1; k <= keys; k++) {
        key = order[k]
        n = count[key]
        for (i = 1; i <= n; i++) v[i] = values[key, i]
        for (i = 2; i <= n; i++) {
          x = v[i]
          for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
          v[j + 1] = x
        }
        m = n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        printf "%s%s %.1f MiB", (k > 1 ? ", " : ""), key, m / 1024
      }
      print ""
    }'
}

echo "load before: $(uptime)"
start_once installer warm-up && start_once bare warm-up
: > "$work/installer.starts" && : > "$work/bare.starts"
for run in $(seq "$runs"); do
  start_once installer "$run"
  start_once bare "$run"
done
echo "load after: $(uptime)"

declare -A ready_ms pss_kib
for kind in installer bare; do
  ready_ms[$kind]=$(column "$kind" ready_ms | median -)
  pss_kib[$kind]=$(column "$kind" pss_kib | median -)
  label=$([ "$kind" = installer ] && echo "installer" || echo "bare view")
  echo "$label: window mapped $(printf %.1f "$(column "$kind" map_ms | median -)") ms," \
    "ready $(printf %.1f "${ready_ms[$kind]}") ms" \
    "(runs: $(column "$kind" ready_ms | sort -g | tr '\n' ' ' | sed 's/ $//'))," \
    "PSS $(mib "${pss_kib[$kind]}") MiB" \
    "(runs: $(column "$kind" pss_kib | sort -g | mib_list))"
  # Other work on the machine stretches the wall times much more than the processor time.
  echo "  processor time of the tree:" \
    "$(printf %.0f "$(column "$kind" ready_cpu_ms | median -)") ms until ready," \
    "$(printf %.0f "$(column "$kind" cpu_ms | median -)") ms until weighed"
  echo "  PSS by process (medians): $(breakdown "$kind")"
done

echo "startup-bench:" \
  "ready_vs_bare=$(ratio "${ready_ms[installer]}" "${ready_ms[bare]}")" \
  "pss_vs_bare=$(ratio "${pss_kib[installer]}" "${pss_kib[bare]}")" \
  "ready_ms=$(printf %.0f "${ready_ms[installer]}")" \
  "pss_mib=$(mib "${pss_kib[installer]}")"
