# Sourced by the ODBC steps of the demo: makes the step's temporary folder
# (removed at exit with the server), points unixODBC and the client at it,
# starts the stand-in server with fenro9 on a free loopback port and
# registers the built driver and a data source for the server in the
# temporary ODBCSYSINI and ODBCINI. Usage, after `lib` and `bin` are set:
#   odbc_demo_server <database name> <step label> [<further fenro9 options>]
# It leaves `work`, `port` and `server` set; the data source is named after
# the database.
work="$(mktemp -d)"
server=""
odbc_demo_cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap odbc_demo_cleanup EXIT
# The driver loaded into isql and Python finds its shipped messages in the
# install folder QNDIR names, here the build's library folder.
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" HOME="$work" QNTMP="$work" QNLANG=en QNCHARSET=utf8 QNDIR="$lib"

odbc_demo_server() {
    local name="$1" label="$2"
    shift 2
    "$bin/fenro9" -n "$name" -zr-create "$work/$name.db" -zr-port 0 -zr-port-file "$work/port" \
      -zr-lifetime 60 -zr-parent-pid $$ "$@" &
    server=$!
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    port="$(cat "$work/port")"
    echo "$label: stand-in server $name on 127.0.0.1:$port"
    cat > "$work/odbcinst.ini" <<INI
[ZRV]
Description=zrv ODBC driver
Driver=$lib/libcardel9_n.so
Setup=$lib/libcardel9_n.so
INI
    cat > "$work/odbc.ini" <<INI
[$name]
Driver=ZRV
ServerName=$name
CommLinks=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}
DatabaseName=$name
UID=DBA
INI
}
