#!/usr/bin/env bash
# The JNI logon functions from a small Java program (demo/java/LogonDemo.java):
# a stand-in server is started with fenro9 on a free loopback port and over
# shared memory, in a temporary home and IPC root of its own; the program
# lists the servers that answer and resolves where its connection string
# would go.
#   java_demo.sh <build folder>
set -euo pipefail
build="$1"
work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work" QNTMP="$work" QNLANG=en QNCHARSET=utf8
"$build/bin/fenro9" -n zrvdemo -x sharedmemory,tcpip -zr-port 0 -zr-port-file "$work/port" \
  -zr-lifetime 60 -zr-parent-pid $$ &
server=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
echo "java demo: stand-in server zrvdemo on 127.0.0.1:$port and over shared memory"
logon="UID=DBA;PWD=sql;ENG=zrvdemo;LINKS=tcpip(host=127.0.0.1;port=$port)"
LD_LIBRARY_PATH="$build/lib" java -Djava.library.path="$build/lib" \
  -cp "$build/java/zrv_logon_java.jar:$build/java/zrv_logon_demo.jar" LogonDemo "$port" "$logon"
