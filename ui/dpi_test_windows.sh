#!/usr/bin/env bash
# Inside scripts/wine-session: the dialog tests that measure live controls (every label and the
# check box fit their text; a 300-digit count shows whole; the About box) at 96, 120 and 144
# dpi. Wine reads the DPI from the registry when its server starts, so each setting restarts
# it; the prefix is left at 96 dpi. Run alone: other programs of the prefix would lose their server.
#   ui/dpi_test_windows.sh path/to/kalvex_dlg_test.exe
set -u
exe=$1
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
for dpi in 96 120 144; do
  "$top/scripts/wine-dpi" "$dpi"
  out=$(timeout 120 "$top/scripts/wine-run" "$exe" \
        --gtest_filter='*FitsItsBox*:*ALongCountIsShownWhole*:*AboutBox*' 2>&1)
  if grep -q '^\[  PASSED  \]' <<<"$out" && ! grep -q '^\[  FAILED  \]' <<<"$out"; then
    echo "$dpi dpi: passed"
    grep -E 'needs [0-9]+ px' <<<"$out" | sed "s/^/  $dpi dpi: /"
  else
    echo "FAIL at $dpi dpi:"
    echo "$out"
    status=1
  fi
done
"$top/scripts/wine-dpi" 96
exit $status
