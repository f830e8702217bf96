#!/usr/bin/env bash
# scripts/demo twice on one prefix: the second run starts from a fresh base
# directory and tells the first run's story again.
# - the first run's base directory (journal included) is kept aside whole;
# - no accounting file of the first run is read again: every file the second
#   run leaves was written by it;
# - the unknown user is a squatter at its first login again;
# - the scripted terminal's logins, disconnects and logouts are the first
#   run's (each entry once: a disconnect repeated while its session lingers
#   depends on timing).
#
#   again_test.sh SOURCE BUILD
set -uo pipefail
. "$(dirname "$0")/roadlib.sh"
road_setup "$1" "$2" postgres

# The scripted terminal's entries of a journal: kind, user kind and name,
# session. The squatter's kind is left out: whether its new contract is found
# (a Login as User) before the stop depends on timing; its first kind is
# checked apart.
story() {
  grep -o '^[0-9:]*  \(Login\|Logout\|Disconnect\) *[A-Za-z]*:"[^"]*", SessionID="[^"]*" NAS:127\.0\.0\.21 ' |
    sed -e 's/^[0-9:]*  //' -e 's/  */ /g' -e 's/ [A-Za-z]*:"nobody-here"/ "nobody-here"/' | sort -u
}
firstkind() { grep -o 'Login *[A-Za-z]*:"nobody-here"' | head -n1 | sed 's/Login *\([A-Za-z]*\):.*/\1/'; }

road_start --duration 20
road_stopped
cp "$journal" "$prefix/first.jrl"
first=$(story <"$prefix/first.jrl")
check "the first run tells the story (logins, the squatter, a disconnect)" \
  test "$(firstkind <"$prefix/first.jrl")" = Squatter -a -n "$(grep '^Disconnect User:"alice"' <<<"$first")"

touch "$prefix/between"
road_start --duration 20
road_stopped
check "the second run says where the first is kept" grep -q "kept in $prefix/previous-run" "$prefix/demo.out"
check "... which holds the first run's journal" \
  cmp -s "$prefix/first.jrl" "$prefix/previous-run/data/$(basename "$journal")"
# The second run's journal lines: all of the journal, unless it goes on the first's.
size=$(stat -c %s "$prefix/first.jrl")
if cmp -s -n "$size" "$prefix/first.jrl" "$journal"; then
  second=$(tail -c "+$((size + 1))" "$journal")
else
  second=$(cat "$journal")
fi
old=$(find "$base/radius" -type f ! -newer "$prefix/between" 2>/dev/null)
check "no accounting file of the first run is left to read${old:+ ($(echo $old))}" test -z "$old"
check "the unknown user is a squatter again ($(firstkind <<<"$second"))" same "$(firstkind <<<"$second")" Squatter
check "the scripted terminal's entries are the first run's" same "$(story <<<"$second")" "$first"
[ "$fails" -eq 0 ] || diff <(echo "$first") <(story <<<"$second")
road_report
