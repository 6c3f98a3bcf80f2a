# Sourced by the ODBC steps of the demo: the shared server script
# (demo_server.sh) makes the step's temporary folder; unixODBC is pointed
# at it, and odbc_demo_server starts the stand-in server with fenro9 on a
# free loopback port and registers the built driver and a data source for
# the server in the temporary ODBCSYSINI and ODBCINI. Usage, after `lib` and
# `bin` are set:
#   odbc_demo_server <database name> <step label> [<further fenro9 options>]
# It leaves `work`, `port` and `server` set; the data source is named after
# the database.
. "$(dirname "${BASH_SOURCE[0]}")/demo_server.sh"
# The driver loaded into isql and Python finds its shipped messages in the
# install folder QNDIR names, here the build's library folder.
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" QNDIR="$lib"

odbc_demo_server() {
    local name="$1" label="$2"
    shift 2
    demo_server "$name" "$label" "$work/$name.db" "$@"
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
