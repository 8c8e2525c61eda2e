#!/bin/sh
# pixthresh --report's page in a real browser (Debian's chromium, headless):
# a batch of two maps and a failure; the page's rows, counts, thumbnails,
# links and failure as the browser reads them; a click on a column's header
# sorts the rows (a script added to a copy of the page clicks, as a person
# would, before the DOM is dumped); a screenshot of the sorted page.
#
#   report_browser_test.sh PIXTHRESH SOURCE_DIR WORK_DIR
# Exit 77 (skipped) without chromium, or under a limit on the address space.
set -eu
pixthresh=$1 source=$2 work=$3

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  echo "skipped: no chromium (Debian package chromium)"
  exit 77
fi
# Chromium reserves tens of GiB of address space at its start: under a
# limit on it (the mutation runner's) it cannot start at all.
if [ "$(ulimit -v)" != unlimited ]; then
  echo "skipped: the address space is limited ($(ulimit -v) KiB), and chromium reserves more"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$source/samples/camera.pgm" "$source/tests/data/brick.pgm" .
printf 'P5 4 4 255\nab' >'cut <short> & odd.pgm'  # its name and message go through the escaping

status=0
"$pixthresh" -q --report report/index.html camera.pgm brick.pgm 'cut <short> & odd.pgm' out 2>stderr || status=$?
[ "$status" = 1 ] || fail "pixthresh's status is $status, not 1 (a map failed)"
[ -f report/index.html ] || fail "no report/index.html"

# Chromium as the issue asks: no network of its own, a fresh profile, and
# --no-sandbox only as root (the sandbox refuses root).
run_browser() {  # ARGUMENTS... (the page last)
  set -- --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile-$$-$(date +%s%N)" "$@"
  [ "$(id -u)" = 0 ] && set -- --no-sandbox "$@"
  timeout 120 "$browser" "$@" 2>>"$work/browser.log"
}

# The page as the browser has it once loaded, and a copy that, once
# loaded, tells what it sees (the images decoded) and clicks a header's
# button COUNT times.
with_clicks() {  # HEADER COUNT OUT
  sed "s|</body>|<script>window.addEventListener('load', function () {\
 var decoded = 0; document.querySelectorAll('img').forEach(function (i) { if (i.complete \&\& i.naturalWidth > 0) ++decoded; });\
 document.body.setAttribute('data-decoded', decoded);\
 var button = document.querySelectorAll('#maps thead th')[$1].querySelector('button');\
 for (var n = 0; n < $2; ++n) button.click(); });</script></body>|" report/index.html >"report/$3"
}
with_clicks 3 0 plain.html
with_clicks 3 1 kept-up.html
with_clicks 3 2 kept-down.html
with_clicks 0 1 names.html
for page in plain kept-up kept-down names; do
  run_browser --dump-dom "file://$work/report/$page.html" >"$page.dom" || fail "chromium could not load $page.html (browser.log)"
done

# The maps in the order of the rows, and a header's state.
order() { sed -n '/<tbody>/,/<\/tbody>/p' "$1.dom" | grep -o '<td data-sort="[^"]*">' | sed 's/<td data-sort="\(.*\)">/\1/' | tr '\n' ' '; }
sorted_as() { grep -o '<th aria-sort="[a-z]*" data-type="number"><button type="button">Kept<' "$1.dom" | sed 's/<th aria-sort="\([a-z]*\)".*/\1/'; }

[ "$(order plain)" = "camera.pgm brick.pgm " ] || fail "rows before a click: $(order plain)"
[ "$(order kept-up)" = "brick.pgm camera.pgm " ] || fail "rows by Kept, ascending: $(order kept-up)"
[ "$(sorted_as kept-up)" = ascending ] || fail "the Kept header says $(sorted_as kept-up)"
[ "$(order kept-down)" = "camera.pgm brick.pgm " ] || fail "rows by Kept, descending: $(order kept-down)"
[ "$(sorted_as kept-down)" = descending ] || fail "the Kept header says $(sorted_as kept-down)"
[ "$(order names)" = "brick.pgm camera.pgm " ] || fail "rows by name: $(order names)"

# Each row's counts, as the summary tells them: lists traced, kept,
# pixels kept; its thumbnail decoded; the failure with its message, escaped.
for counts in '1191 451 9354' '194 57 14350'; do
  set -- $counts
  tr -d '\n' <plain.dom | grep -q "data-sort=\"$1\">$1</td><td class=\"number\" data-sort=\"$2\"><span class=\"kept\">$2</span></td><td class=\"number\" data-sort=\"$3\">$3</td>" ||
    fail "no row with the counts $counts"
done
grep -q 'data-decoded="2"' plain.dom || fail "the thumbnails are not both decoded"
grep -q '<code>cut &lt;short&gt; &amp; odd.pgm</code>: <span class="message">ERROR: premature end of file - image too big?</span>' plain.dom ||
  fail "the failure is not listed with its message"
[ "$(grep -c '<script>' report/index.html)" = 1 ] || fail "the page should hold its one script"
if grep -Eq '(src|href)="(https?:)?//' report/index.html; then fail "the page reaches for the network"; fi

# Every link leads to a file beside the page (relative to it).
links=$(grep -o 'href="[^"#]*"' plain.dom | sed 's/href="\(.*\)"/\1/')
[ "$(printf '%s\n' "$links" | wc -l)" = 14 ] || fail "14 links expected (an overlay and six files a map): $links"
for link in $links; do
  [ -f "report/$link" ] || fail "the link $link leads to no file"
done

run_browser --screenshot="$work/report.png" --window-size=1360,560 --hide-scrollbars "file://$work/report/kept-up.html" >/dev/null ||
  fail "no screenshot (browser.log)"
[ -s "$work/report.png" ] || fail "an empty screenshot"
echo "the page passed in $("$browser" --version 2>/dev/null); its screenshot: $work/report.png"
