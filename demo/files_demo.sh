#!/usr/bin/env bash
# The whole-file tools' step of the demo: a C program on the tools library
# (zrv_files_demo) creates a database with DBCreate, compresses it, expands
# the compressed copy and erases all of them. The library starts its
# private engines as "fenro9" from PATH: here that is a small script that
# runs the built stand-in with shared memory in the demo's own folder, ends
# it with this shell, and keeps an item log that the step shows the
# statements from. Nothing outside the temporary folder is touched.
# Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/data"
cat > "$work/bin/fenro9" <<EOF
#!/bin/sh
exec "$bin/fenro9" "\$@" -x sharedmemory -zr-parent-pid $$ -zr-lifetime 60 -zr-item-log "$work/engines.log"
EOF
chmod 755 "$work/bin/fenro9"
export HOME="$work" QNTMP="$work" QNLANG=en QNCHARSET=utf8 PATH="$work/bin:$PATH"
cd "$work"
status=0
LD_LIBRARY_PATH="$lib" "$bin/zrv_files_demo" "$work/data" || status=$?
sed -n 's/.*statement text=/files: the engine ran: /p' "$work/engines.log" | sed 's/%20/ /g; s/%27/'"'"'/g'
# What is left are the stand-in's SQLite stores, which the tools do not
# know of; a database made again under one of the names replaces its store.
echo "files: left in the folder: $(ls -A "$work/data" | tr '\n' ' ')"
exit "$status"
