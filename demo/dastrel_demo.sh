#!/usr/bin/env bash
# The replication step of the demo: two stand-in databases, cons and rem1,
# started with fenro9 on free loopback ports and their logs read online; a
# C program (zrv_dastrel_demo) on libvostra9.so sets up their replication
# catalogues, inserts a row at cons, runs one batch DBDastrel at cons, dumps
# the message waiting at rem1 with DBMsgDmp (printed here), and runs one
# batch DBDastrel at rem1, which applies it. The file link's folders lie in
# the temporary folder. Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
. "$(dirname "$0")/demo_server.sh"

demo_server zrvcons dastrel "$work/zrvcons.db" -zr-log-online
cons_server="$server"
cons="$connection"
rm -f "$work/port"
demo_server zrvrem1 dastrel "$work/zrvrem1.db" -zr-log-online
rem1="$connection"
trap 'kill "$cons_server" 2>/dev/null && wait "$cons_server" 2>/dev/null; demo_cleanup' EXIT
mkdir -p "$work/link/cons" "$work/link/rem1" "$work/dump"
(cd "$work/dump" && directory="$work/link" LD_LIBRARY_PATH="$lib" "$bin/zrv_dastrel_demo" "$cons" "$rem1") || echo "dastrel: the program ended with $?"
for f in "$work"/dump/*.dmp; do
    [ -e "$f" ] || continue
    echo "dastrel: the message between them ($(basename "$f")):"
    sed 's/^/dastrel:   /' "$f"
done
