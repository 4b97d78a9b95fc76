#!/usr/bin/env bash
# End to end under Xvfb: start Kalvex, start a long run (C(40, 19) on every processor),
# close the dialog while the workers run, and expect the process to end at once, cleanly:
# with Escape, then under a window manager (openbox) with its close (Alt+F4, which sends
# the same request as the title bar's close button).
#   ui/close_during_run_test.sh path/to/Kalvex        (run it through xvfb-run -a)
set -u
kalvex=$1
attempt() {
  local how=$1
  "$kalvex" & local pid=$!
  for _ in $(seq 100); do xdotool search --name "^Kalvex$" >/dev/null 2>&1 && break; sleep 0.1; done
  sleep 1
  local win box= threads code
  win=$(xdotool search --name "^Kalvex$" | head -n 1)
  xdotool windowfocus --sync "$win"
  xdotool type "19"; xdotool key Tab; xdotool type "40"; xdotool key Tab
  sleep 0.3; xdotool key space
  for _ in $(seq 100); do box=$(xdotool search --name "^Confirmation$" | head -n 1) && [[ -n $box ]] && break; sleep 0.1; done
  [[ -n $box ]] || { echo "FAIL ($how): no confirmation box"; kill $pid; return 1; }
  xdotool windowfocus --sync "$box"; xdotool key Return
  sleep 1
  threads=$(ls /proc/$pid/task 2>/dev/null | wc -l)
  [[ $threads -gt 3 ]] || { echo "FAIL ($how): the run did not start ($threads threads)"; kill $pid; return 1; }
  xdotool windowfocus --sync "$win"
  case $how in
    Escape) xdotool key Escape ;;
    window-manager) xdotool key alt+F4 ;;
  esac
  for _ in $(seq 50); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $pid 2>/dev/null; then echo "FAIL ($how): still running 2.5 s after closing"; kill -9 $pid; return 1; fi
  wait $pid
  code=$?
  echo "closed by $how during a run of $threads threads: exit code $code"
  return $code
}
attempt Escape || exit 1
command -v openbox >/dev/null || { echo "FAIL: openbox is not installed (scripts/install-deps installs it)"; exit 1; }
openbox & wm=$!
sleep 1
attempt window-manager
code=$?
kill $wm 2>/dev/null
exit $code
