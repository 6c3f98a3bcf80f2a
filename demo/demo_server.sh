# Sourced by the demo steps that run against the stand-in server: makes the
# step's temporary folder (removed at exit, with the server), points the
# client at it, and gives demo_server. Usage, after `lib` and `bin` are set:
#   demo_server <database name> <step label> <database file> [<further fenro9 options>]
# starts fenro9 on a free loopback port with the database and leaves `port`,
# `server` and `connection` (a connection string for DBA to the database)
# set.
work="$(mktemp -d)"
server=""
demo_cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap demo_cleanup EXIT
export HOME="$work" QNTMP="$work" QNLANG=en QNCHARSET=utf8

demo_server() {
    local name="$1" label="$2" file="$3"
    shift 3
    "$bin/fenro9" -n "$name" -zr-create "$file" -zr-port 0 -zr-port-file "$work/port" \
      -zr-lifetime 60 -zr-parent-pid $$ "$@" &
    server=$!
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    port="$(cat "$work/port")"
    echo "$label: stand-in server $name on 127.0.0.1:$port"
    connection="UID=DBA;PWD=sql;ENG=$name;DBN=$name;LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
}
