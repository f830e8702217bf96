#!/bin/bash
# keswebban: run as root by kessudo when an administration tool bans or recalls a web user.
# This stand-in only records the request; a site puts its own script in
# conf/shell/keswebban.sh under the base directory ($base), which kessudo prefers.
# Every argument is data, quoted in the record, a leading '-' included.
set -u
request="keswebban request:"
if [ $# -gt 0 ]; then request+=$(printf ' %q' "$@"); fi
logger -t kesadmin -- "$request" 2>/dev/null || true
printf '%s\n' "$request" >&2
exit 0
