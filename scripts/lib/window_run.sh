# shellcheck shell=bash
# Sourced by the demo and the screenshots: the installer in a window on Xvfb or a display, on a
# release that nginx serves, with a watcher of its views. Brings nginx.sh and window.sh along.
# The scripts set installer_pid and watcher_pid; their EXIT trap calls stop_window_run.

# shellcheck source=scripts/lib/nginx.sh
source "$(dirname "${BASH_SOURCE[0]}")/nginx.sh"
# shellcheck source=scripts/lib/window.sh
source "$(dirname "${BASH_SOURCE[0]}")/window.sh"

installer_pid=""
watcher_pid=""

# Ends what a run started, the installer first: it, the watcher, nginx and Xvfb.
stop_window_run() {
  stop_process "$installer_pid"
  stop_process "$watcher_pid"
  stop_nginx
  stop_process "$xvfb_pid"
}

# Prints a value of the checkout's settings.json.
read_setting() {  # key
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' settings.json "$1"
}
