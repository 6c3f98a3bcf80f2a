#!/usr/bin/env bash
# The ODBC data-source step of the demo: registers the built driver with
# odbcinst in a temporary ODBCSYSINI (its odbcinst.ini names
# libcardel9_n.so as Driver and Setup), adds a data source for the stand-in
# server through SQLConfigDataSource (the driver's ConfigDSN), and lists the
# data sources with `odbcinst -q -s`. Nothing outside the temporary folder
# is touched. Arguments: the library folder and the program folder.
set -euo pipefail
lib="$1"
bin="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export ODBCSYSINI="$work" ODBCINI="$work/.odbc.ini" HOME="$work"

cat > "$work/driver.tmpl" <<INI
[ZRV]
Description=zrv ODBC driver
Driver=$lib/libcardel9_n.so
Setup=$lib/libcardel9_n.so
INI
odbcinst -i -d -f "$work/driver.tmpl" >/dev/null
echo "odbc: driver ZRV registered in $ODBCSYSINI/odbcinst.ini"

"$bin/zrv_odbc_data_source" zrv_demo

echo "odbc: odbcinst -q -s lists:"
listed="$(odbcinst -q -s)"
echo "$listed" | sed 's/^/    /'
grep -qx '\[zrv_demo\]' <<<"$listed" || { echo "odbc: zrv_demo is not listed"; exit 1; }
echo "odbc: the data source as written:"
sed -n '/^\[zrv_demo\]/,/^$/p' "$ODBCINI" | sed '/^$/d; s/^/    /'
