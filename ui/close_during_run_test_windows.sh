#!/usr/bin/env bash
# The Windows twin of close_during_run_test.sh, inside scripts/wine-session: start Kalvex.exe in
# a wine virtual desktop, start a long run (C(40, 19)), then end the dialog with Escape, again
# with Alt+F4 and again with a click on the caption's close button, while the workers run;
# each time the process must end at once.
#   ui/close_during_run_test_windows.sh path/to/Kalvex.exe
set -u
exe=$1
top=$(cd "$(dirname "$0")/.." && pwd)
attempt() {
  local key=$1
  "$top/scripts/wine-run" explorer /desktop=KalvexTest,800x600 "$(winepath -w "$exe")" >/dev/null 2>&1 &
  local desk= pid=
  for _ in $(seq 150); do
    desk=$(xdotool search --name "KalvexTest" 2>/dev/null | tail -n 1)
    pid=$(pgrep -f '^[A-Za-z]:[^ ]*Kalvex[.]exe$' | head -n 1)  # not explorer, whose line ends alike
    [[ -n $desk && -n $pid ]] && break
    sleep 0.2
  done
  [[ -n $desk && -n $pid ]] || { echo "FAIL: Kalvex.exe did not start"; return 1; }
  sleep 3
  xdotool mousemove --window "$desk" 185 44 click 1; sleep 0.3  # into the r field: the desktop gives no focus by itself
  xdotool type --delay 60 "19"; xdotool key Tab; xdotool type --delay 60 "40"; xdotool key Tab
  sleep 0.3; xdotool key space
  sleep 2.5
  local idle threads
  idle=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
  xdotool key Return  # OK in the confirmation box
  # The workers start at once; on a slow machine give them a few seconds to show.
  for _ in $(seq 30); do
    threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
    [[ $threads -gt $idle ]] && break
    sleep 0.2
  done
  sleep 0.5
  if [[ $threads -le $idle ]]; then echo "FAIL ($key): the run did not start ($threads threads)"; kill "$pid"; return 1; fi
  if [[ $key == close-button ]]; then
    # The dialog sits at the desktop's top left; its close button ends the caption, 260 px on
    # (the template's 250 and the 8 px its texts are widened by under wine's Tahoma).
    xdotool mousemove --window "$desk" 248 12 click 1
  else
    xdotool key "$key"
  fi
  for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL ($key): Kalvex.exe still running 3 s after $key, $threads threads"
    kill -9 "$pid"
    return 1
  fi
  echo "$key during a run of $threads threads: Kalvex.exe ended"
  # The desktop's explorer outlives the program; end it before the next attempt.
  pkill -f 'explorer[.]exe /desktop=KalvexTest' 2>/dev/null
  for _ in $(seq 50); do pgrep -f 'explorer[.]exe /desktop=KalvexTest' >/dev/null || break; sleep 0.1; done
}
attempt Escape && attempt alt+F4 && attempt close-button
