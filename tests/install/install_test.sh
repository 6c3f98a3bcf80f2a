#!/usr/bin/env bash
# The product as a user meets it after `cmake --install`: installed into a
# fresh temporary prefix, used from folders outside the source and build
# trees by programs compiled with pkg-config or CMake's find_package alone,
# and run with no product variable (QNDIR, QERNA9, QERNA, PALVEX) set and a
# PATH of the system's folders only: every run starts from an empty
# environment and gets only what it names. Each step is one test; `prefix`
# and `cleanup` make and remove the prefix the others share.
#   install_test.sh prefix|layout|headers|esql|cmake|tools|odbc|dastrel|sync|unload|readme|missing|package|cleanup
# From the registration (tests/install/CMakeLists.txt): ZRV_BUILD_DIR,
# ZRV_SOURCE_DIR, ZRV_STATE (the file that names the prefix), ZRV_VERSION, CC, CXX, CMAKE,
# CPACK, and in a sanitizer build ZRV_SANITIZER_FLAGS (the programs are
# built with them, as the libraries were) and ZRV_SANITIZER_RUNTIME (preloaded
# into isql and Python, which are not).
set -euo pipefail
step="$1"
here="$(cd "$(dirname "$0")" && pwd)"
san_flags=(${ZRV_SANITIZER_FLAGS:-})

fail() {
    echo "install: $*" >&2
    exit 1
}

# What a run may see besides what it names: a home, a temporary root and the
# sanitizers' settings.
base_env=(HOME="${TMPDIR:-/tmp}" TMPDIR="${TMPDIR:-/tmp}")
[ -n "${ASAN_OPTIONS:-}" ] && base_env+=(ASAN_OPTIONS="$ASAN_OPTIONS")
[ -n "${UBSAN_OPTIONS:-}" ] && base_env+=(UBSAN_OPTIONS="$UBSAN_OPTIONS")
clean() { env -i "${base_env[@]}" "$@"; }

the_prefix() {
    [ -s "$ZRV_STATE" ] || fail "no installed prefix (the install.prefix test makes it)"
    prefix="$(cat "$ZRV_STATE")"
    [ -d "$prefix" ] || fail "the prefix $prefix is gone"
}

# A folder of the step's own, outside the source and build trees, removed
# at exit with any server the step started.
servers=()
make_work() {
    work="$(mktemp -d "${TMPDIR:-/tmp}/zrvinstall.XXXXXX")"
    case "$work" in
        "$ZRV_BUILD_DIR"/* | "$ZRV_SOURCE_DIR"/*) work2="$(mktemp -d /tmp/zrvinstall.XXXXXX)"; rmdir "$work"; work="$work2" ;;
    esac
    base_env[0]="HOME=$work"
    trap 'for s in "${servers[@]}"; do kill "$s" 2>/dev/null || true; wait "$s" 2>/dev/null || true; done; rm -rf "$work"' EXIT
}

# pkg-config as a user runs it: only the installed prefix's files.
pc() { clean PATH=/usr/bin:/bin PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config "$@"; }

# compile <source> <output> <pkg-config modules> [extra flags]: in the work
# folder, from a copy of the source (a file of programs/, or a path in the
# source tree), with the modules' flags and nothing else of the build.
compile() {
    local source="$1" output="$2" modules="$3"
    shift 3
    local from="$here/programs/$source"
    [ -e "$from" ] || from="$ZRV_SOURCE_DIR/$source"
    cp "$from" "$work/$(basename "$source")"
    (cd "$work" && clean PATH=/usr/bin:/bin "$CC" "${san_flags[@]}" -o "$output" "$(basename "$source")" \
        $(pc --cflags --libs $modules) "$@")
}

# The run path a program needs to find the prefix's libraries.
rpath() { echo "-Wl,-rpath,$(pc --variable=libdir tamso9)"; }

# What runs a program of the product's users: the system's folders only.
users_path=PATH=/usr/bin:/bin
# isql and Python, not built here, get the sanitizers' runtime preloaded.
preload=()
[ -n "${ZRV_SANITIZER_RUNTIME:-}" ] && preload=(LD_PRELOAD="$ZRV_SANITIZER_RUNTIME" ASAN_OPTIONS=detect_leaks=0)

# start_server <name> [fenro9 options...]: fenro9 from the prefix on a free
# loopback port, run as a user runs it; leaves `port` and `connection` set.
start_server() {
    local name="$1"
    shift
    local portfile="$work/$name.port"
    clean "$users_path" "$prefix/bin/fenro9" -n "$name" -zr-create "$work/$name.db" -zr-port 0 \
        -zr-port-file "$portfile" -zr-lifetime 120 -zr-parent-pid $$ "$@" > "$work/$name.log" 2>&1 &
    servers+=($!)
    local pid=$!
    for _ in $(seq 300); do
        [ -s "$portfile" ] && break
        kill -0 "$pid" 2>/dev/null || { cat "$work/$name.log" >&2; fail "fenro9 $name ended at its start"; }
        sleep 0.1
    done
    [ -s "$portfile" ] || fail "fenro9 $name reported no port"
    port="$(cat "$portfile")"
    connection="UID=DBA;PWD=sql;ENG=$name;DBN=$name;LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
}

# run <label> <program> [args...]: the program run by a user from the work
# folder (its output in `out`); a failure shows the output.
run() {
    local label="$1"
    shift
    out="$(cd "$work" && clean "$users_path" "$@" 2>&1)" || { printf '%s\n' "$out" >&2; fail "$label failed"; }
}

# expect <label> <text> <pattern>...: every pattern (grep -E) is in the text.
expect() {
    local label="$1" text="$2"
    shift 2
    for p in "$@"; do
        grep -Eq -- "$p" <<<"$text" || { printf '%s\n' "$text" >&2; fail "$label: no line matches '$p'"; }
    done
}

step_prefix() {
    local p
    p="$(mktemp -d "${TMPDIR:-/tmp}/zrvprefix.XXXXXX")"
    "$CMAKE" --install "$ZRV_BUILD_DIR" --prefix "$p" > "$p.log" 2>&1 || { cat "$p.log" >&2; rm -rf "$p" "$p.log"; fail "cmake --install failed"; }
    rm -f "$p.log"
    echo "$p" > "$ZRV_STATE"
    echo "installed into $p"
}

step_cleanup() {
    if [ -s "$ZRV_STATE" ]; then
        rm -rf "$(cat "$ZRV_STATE")"
        rm -f "$ZRV_STATE"
    fi
}

# Exactly the listed files, each library under its name, found in its own
# folder by what loads it, and nothing that points back into the build.
step_layout() {
    the_prefix
    local want have
    want="$(grep -v '^#' "$here/layout.txt" | sed '/^$/d' | sort)"
    have="$(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | sort)"
    [ "$want" = "$have" ] || { diff <(echo "$want") <(echo "$have") >&2 || true; fail "the installed files differ from layout.txt (< listed, > installed)"; }
    [ -z "$(cd "$prefix" && find . -mindepth 1 -type d -empty)" ] || fail "empty folders installed"

    for lib in horvats9 tamso9 cardel9_n cardel9 vostra9 cardel9_r; do
        [ "$(readlink "$prefix/lib/lib$lib.so")" = "lib$lib.so.1" ] || fail "lib$lib.so does not lead to lib$lib.so.1"
        soname="$(readelf -d "$prefix/lib/lib$lib.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
        [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so.1 has the soname '$soname'"
    done
    while read -r f; do
        readelf -h "$prefix/$f" > /dev/null 2>&1 || continue
        want_path='$ORIGIN'
        case "$f" in bin/*) want_path='$ORIGIN/../lib' ;; esac
        paths="$(readelf -d "$prefix/$f" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')"
        [ "$paths" = "$want_path" ] || fail "$f: run path '$paths', not '$want_path'"
        # The build's own file runs with the same run path: one rewritten at
        # install time is padded in the build with an empty entry, which
        # the loader reads as the current directory.
        # (The link and encoding stand-ins are built beside the programs.)
        local in_build="$ZRV_BUILD_DIR/$f"
        [ -e "$in_build" ] || in_build="$ZRV_BUILD_DIR/bin/$(basename "$f")"
        built="$(readelf -d "$in_build" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')"
        [ "$built" = "$want_path" ] || fail "$f in the build: run path '$built', not '$want_path'"
        # Every library it needs is found, without any variable.
        missing="$(clean PATH=/usr/bin:/bin ldd "$prefix/$f" | grep 'not found' || true)"
        [ -z "$missing" ] || fail "$f: $missing"
    done < <(cd "$prefix" && find . -type f -printf '%P\n')
    for f in lib/pkgconfig/*.pc lib/cmake/zrv/*.cmake share/zrv/odbcinst.ini; do
        ! grep -q "$ZRV_BUILD_DIR" "$prefix"/$f || fail "$f names the build folder"
    done

    # The pkg-config files: the prefix's own flags, the versions of the
    # build, the libraries a library needs named only for static linking.
    for lib in horvats9 tamso9 vostra9; do
        pc --validate "$lib" || fail "$lib.pc does not validate"
        [ "$(pc --modversion "$lib")" = "$ZRV_VERSION" ] || fail "$lib.pc: version $(pc --modversion "$lib")"
        [ "$(pc --cflags "$lib" | xargs)" = "-I$prefix/include" ] || fail "$lib.pc: cflags $(pc --cflags "$lib")"
        [ "$(pc --libs "$lib" | xargs)" = "-L$prefix/lib -l$lib" ] || fail "$lib.pc: libs $(pc --libs "$lib")"
        [ "$(pc --variable=libdir "$lib")" = "$prefix/lib" ] || fail "$lib.pc: libdir"
    done
    expect "vostra9.pc --static" "$(pc --static --libs vostra9)" '-ltamso9' '-lhorvats9'
    expect "tamso9.pc --static" "$(pc --static --libs tamso9)" '-lhorvats9'

    # The driver template names the installed front as driver and setup.
    ini="$(cat "$prefix/share/zrv/odbcinst.ini")"
    expect odbcinst.ini "$ini" '^\[ZRV\]$' "^Driver=$prefix/lib/libcardel9.so\$" "^Setup=$prefix/lib/libcardel9.so\$"
    echo "layout: $(wc -l <<<"$have") files as listed"
}

# Each public header compiles alone in strict C99 and C11 and in C++17 and
# C++20, with every warning the compilers give for portable code, from the
# prefix only.
step_headers() {
    the_prefix
    make_work
    local cflags
    cflags="$(pc --cflags tamso9)"
    for h in horvats9.h tamso9.h vostra9.h zrv_export.h; do
        printf '#include <%s>\nint main(void) { return 0; }\n' "$h" > "$work/alone.c"
        cp "$work/alone.c" "$work/alone.cpp"
        for c in -std=c99 -std=c11; do
            (cd "$work" && clean "$users_path" "$CC" $c -Wall -Wextra -Wpedantic -Werror $cflags -c alone.c -o alone.o) ||
                fail "$h does not compile alone as C ($c)"
        done
        for c in -std=c++17 -std=c++20; do
            (cd "$work" && clean "$users_path" "$CXX" $c -Wall -Wextra -Wpedantic -Werror $cflags -c alone.cpp -o alone.o) ||
                fail "$h does not compile alone as C++ ($c)"
        done
        # Nothing of the build is reached: every header it pulls in is the
        # prefix's or the system's.
        used="$(cd "$work" && clean "$users_path" "$CC" -H $cflags -fsyntax-only alone.c 2>&1 | sed -n 's/^\.* //p')"
        while read -r header; do
            case "$header" in "$prefix"/include/* | /usr/*) ;; *) fail "$h pulls in $header" ;; esac
        done <<<"$used"
        grep -qx "$prefix/include/$h" <<<"$used" || fail "$h is not the prefix's"
    done
    echo "headers: each compiles alone in C99, C11, C++17 and C++20"
}

# A client program on libtamso9 built with pkg-config: with its run path and
# nothing set (the library finds its message file in the prefix by itself),
# and without a run path with LD_LIBRARY_PATH holding <prefix>/lib.
step_esql() {
    the_prefix
    make_work
    compile esql_program.c esql_rpath tamso9 "$(rpath)"
    compile esql_program.c esql_plain tamso9
    start_server esql
    run "esql program (nothing set)" ./esql_rpath "$connection"
    expect "esql program (nothing set)" "$out" '^db_init: code 0$' '^connected$' '^sum 42$' \
        '^error -130: Invalid statement$'
    echo "nothing set: $(tr '\n' ';' <<<"$out")"
    start_server esql2
    run "esql program (LD_LIBRARY_PATH)" env LD_LIBRARY_PATH="$prefix/lib" ./esql_plain "$connection"
    expect "esql program (LD_LIBRARY_PATH)" "$out" '^db_init: code 0$' '^sum 42$'
}

# A tool program on libvostra9 built with CMake's find_package(zrv), as the
# README shows it, run with nothing set.
step_cmake() {
    the_prefix
    make_work
    mkdir -p "$work/project"
    cp "$here/programs/tool_program.c" "$work/project/"
    cat > "$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(mytool C)
find_package(zrv 9 REQUIRED)
add_executable(mytool tool_program.c)
target_link_libraries(mytool PRIVATE zrv::vostra9)
CMAKE
    local flags="${san_flags[*]}"
    (cd "$work" && clean "$users_path" "$CMAKE" -S project -B project/build -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > cmake.log 2>&1 &&
        clean "$users_path" "$CMAKE" --build project/build >> cmake.log 2>&1) ||
        { cat "$work/cmake.log" >&2; fail "the find_package project does not build"; }
    # Every imported target names a file of the prefix.
    expect "zrvConfig.cmake" "$(cat "$prefix/lib/cmake/zrv/zrvConfig.cmake")" 'zrv::tamso9' 'zrv::fenro9'
    start_server cmake
    run "CMake tool program" project/build/mytool "$connection"
    expect "CMake tool program" "$out" '^VostrasInit 0$' "^DBInfo 0: file $work/cmake.db, page size [0-9]+"
    echo "find_package(zrv): $(tr '\n' ';' <<<"$out")"
}

# A tool program on libvostra9 built with pkg-config, run with nothing set.
step_tools() {
    the_prefix
    make_work
    compile tool_program.c tool "vostra9" "$(rpath)"
    start_server tools
    run "tool program" ./tool "$connection"
    expect "tool program" "$out" '^VostrasInit 0$' "^DBInfo 0: file $work/tools.db, page size [0-9]+"
    echo "tool program: $(tr '\n' ';' <<<"$out")"
}

# register_driver <odbcinst.ini template>: the driver registered with
# odbcinst into a temporary ODBCSYSINI; leaves `odbc_env` set.
register_driver() {
    local sys="$work/odbc"
    mkdir -p "$sys"
    : > "$sys/odbcinst.ini"
    : > "$sys/odbc.ini"
    odbc_env=(ODBCSYSINI="$sys" ODBCINI="$sys/user.odbc.ini")
    clean "$users_path" "${odbc_env[@]}" odbcinst -i -d -f "$1" > /dev/null || fail "odbcinst does not take $1"
}

# add_data_source <name> <driver>: a data source for the last server.
add_data_source() {
    printf '[%s]\nDriver=%s\nServerName=%s\nDatabaseName=%s\nCommLinks=tcpip{host=127.0.0.1:%s;DoBroadcast=NONE;LDAP=OFF}\nUID=DBA\n' \
        "$1" "$2" "$server_name" "$server_name" "$port" > "$work/dsn.ini"
    clean "$users_path" "${odbc_env[@]}" odbcinst -i -s -l -f "$work/dsn.ini" > /dev/null ||
        fail "odbcinst does not add the data source $1"
}

# The README's example lines: the indented blocks from its first example
# (after the install commands, which need the source tree's build) to its
# last, as a script.
readme_examples() {
    awk '/^The examples below run in a shell in the source tree/ { on = 1 }
         /^The tests `install\.\*`/ { on = 0 }
         on && /^    / { sub(/^    /, ""); print }' "$ZRV_SOURCE_DIR/README.md"
}

# The README's pyodbc program (the lines its python3 block reads).
readme_pyodbc() {
    readme_examples | awk '/^python3 - <<.EOF.$/ { on = 1; next } /^EOF$/ { on = 0 } on'
}

# The driver registered from the installed template, a data source for the
# server, then isql and the README's pyodbc program, which stores and reads
# NUMERIC(30,8) values, through unixODBC's driver manager, which loads the
# front; the front loads the driver beside it, which finds its message file
# by itself.
step_odbc() {
    the_prefix
    make_work
    register_driver "$prefix/share/zrv/odbcinst.ini"
    expect "odbcinst -q -d" "$(clean "$users_path" "${odbc_env[@]}" odbcinst -q -d)" '^\[ZRV\]$'
    start_server odbc
    server_name=odbc
    add_data_source zrvinst ZRV
    out="$(cd "$work" && printf '%s\n' "CREATE TABLE parts(id INT, weight INT)" \
        "INSERT INTO parts VALUES (1, 30), (2, 12)" "SELECT SUM(weight) AS total FROM parts" |
        clean "$users_path" "${odbc_env[@]}" "${preload[@]}" isql -b -v zrvinst DBA sql 2>&1)" ||
        { printf '%s\n' "$out" >&2; fail "isql failed"; }
    expect "isql" "$out" '^\| *42 *\|'
    ! grep -q '^\[' <<<"$out" || { printf '%s\n' "$out" >&2; fail "isql reported an error"; }
    echo "isql: the sum came back through the data source zrvinst"
    readme_pyodbc | sed 's/DSN=demo;/DSN=zrvinst;/' > "$work/client.py"
    grep -q 'DSN=zrvinst;' "$work/client.py" || fail "the README shows no pyodbc program on the data source demo"
    out="$(cd "$work" && clean "$users_path" "${odbc_env[@]}" "${preload[@]}" /usr/bin/python3 client.py 2>&1)" ||
        { printf '%s\n' "$out" >&2; fail "the README's pyodbc program failed"; }
    # What the README says it prints: every digit of both decimals, at the
    # column's scale.
    expect "pyodbc" "$out" "^\[\(42, 'tiny', Decimal\('0\.00000100'\)\), \(42, 'Grüße', Decimal\('1234567890123456789012\.12345678'\)\)\]$"
    grep -qF -- "$out" "$ZRV_SOURCE_DIR/README.md" || fail "the README does not show what its pyodbc program prints: $out"
    echo "$out"
    # Without the SQL_WCHAR line pyodbc reads the decimals as wide text,
    # which the driver refuses, as the README says.
    grep -v 'SQL_WCHAR' "$work/client.py" | sed 's/CREATE TABLE prices/CREATE TABLE prices2/; s/INTO prices /INTO prices2 /g; s/FROM prices /FROM prices2 /' \
        > "$work/two_lines.py"
    out="$(cd "$work" && clean "$users_path" "${odbc_env[@]}" "${preload[@]}" /usr/bin/python3 two_lines.py 2>&1)" &&
        fail "the decimals were read without the README's third line: $out"
    expect "pyodbc without the third line" "$out" 'HY090.*application type -8 is not supported'
}

# DBDastrel between two stand-in databases through the installed file link
# and encoder (demo/dastrel_demo.c, built with pkg-config): a row inserted
# at cons reaches rem1.
step_dastrel() {
    the_prefix
    make_work
    compile demo/dastrel_demo.c dastrel "vostra9 tamso9" "$(rpath)"
    start_server cons -zr-log-online
    local cons="$connection"
    start_server rem1 -zr-log-online
    mkdir -p "$work/link/cons" "$work/link/rem1"
    run "DBDastrel" env directory="$work/link" ./dastrel "$cons" "$connection"
    expect "DBDastrel" "$out" '^dastrel: the agent at cons, one batch run sending: DBDastrel 0$' \
        '^dastrel: at rem1: SELECT v FROM t WHERE id = 1 -> hello from cons \(SQLCODE 0\)$'
    echo "$out"
}

# DBSynchronizeLog of a stand-in remote database against the installed
# synchronisation server and stream library (demo/sync_demo.c, built with
# pkg-config): the remote's rows reach the consolidated database and its own
# row comes down.
step_sync() {
    the_prefix
    make_work
    compile demo/sync_demo.c sync "vostra9 tamso9" "$(rpath)"
    start_server remote -zr-log-online -zr-foreign-keys
    local consolidated="$work/consolidated.db"
    clean "$users_path" /usr/bin/python3 -c "import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('CREATE TABLE parts(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40))')
db.execute(\"INSERT INTO parts VALUES (10, 'gear')\")
db.commit()" "$consolidated" || fail "no consolidated database"
    clean "$users_path" "$prefix/bin/syncserv" -port 0 -port-file "$work/syncport" -parent-pid $$ -lifetime 120 \
        -consolidated "$consolidated" > "$work/syncserv.log" 2>&1 &
    servers+=($!)
    for _ in $(seq 300); do [ -s "$work/syncport" ] && break; sleep 0.1; done
    [ -s "$work/syncport" ] || { cat "$work/syncserv.log" >&2; fail "syncserv reported no port"; }
    run "sync setup" ./sync setup "$connection"
    run "DBSynchronizeLog" ./sync sync "$connection" "host=127.0.0.1;port=$(cat "$work/syncport")"
    expect "DBSynchronizeLog" "$out" '^sync: DBSynchronizeLog answered 0$'
    run "sync show" ./sync show "$connection"
    expect "the remote's rows" "$out" '^sync: +10 gear$'
    rows="$(clean "$users_path" /usr/bin/python3 -c "import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute('SELECT COUNT(*) FROM parts').fetchone()[0])" "$consolidated")"
    [ "$rows" -ge 3 ] || fail "the consolidated database holds $rows rows"
    echo "DBSynchronizeLog: $rows rows in the consolidated database; $(tr '\n' ';' <<<"$out")"
}

# DBUnload of a stand-in database into a reload script (demo/unload_demo.c,
# built with pkg-config) and the script run into a second database by the
# installed script runner; the two compare equal.
step_unload() {
    the_prefix
    make_work
    cp "$ZRV_SOURCE_DIR/demo/unload_demo_schema.h" "$work/"
    compile demo/unload_demo.c unload "vostra9 tamso9" "$(rpath)"
    start_server unload
    local links="LINKS=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}"
    local second="ENG=unload;DBN=reloaded;DBF=$work/reloaded.db;AutoStop=NO;$links"
    run "DBUnload" ./unload "$connection" "$work/reload.sql" "$work/data" "UID=DBA;PWD=sql;ENG=unload;DBN=utility_db;$links" \
        "$work/reloaded.db" "$second"
    expect "DBUnload" "$out" '^unload: second database .* made for the reload$'
    run "zrv_scriptrun" "$prefix/bin/zrv_scriptrun" "UID=DBA;PWD=sql;$second" "$work/reload.sql"
    run "the comparison" ./unload compare "$connection" "UID=DBA;PWD=sql;$second"
    expect "the comparison" "$out" 'match'
    ! grep -qi 'differ' <<<"$out" || { printf '%s\n' "$out" >&2; fail "the reloaded database differs"; }
    echo "unload and reload: $(grep -i match <<<"$out" | tr '\n' ';')"
}

# The README's example lines run as they stand, twice, from a copy of the
# source tree's folders they read (demo/, tests/install/programs/), with the
# test's prefix for /opt/zrv, a work folder for /tmp/zrvdemo and free ports
# for 2638 to 2642: both runs end well and print what the README says, and
# neither leaves a file in the folder it runs in. The harness adds only
# what a test needs around the lines: the build's sanitizers for what is
# compiled and preloaded into isql and Python, a wait for each server it
# starts, and a lifetime for the servers.
step_readme() {
    the_prefix
    make_work
    readme_examples > "$work/readme.txt"
    grep -q '^kill \$(jobs -p)$' "$work/readme.txt" || fail "the README's examples are not where the test looks for them"
    local src="$work/src"
    mkdir -p "$src/tests/install"
    cp -r "$ZRV_SOURCE_DIR/demo" "$src/"
    cp -r "$here/programs" "$src/tests/install/"
    local ports
    ports=($(/usr/bin/python3 -c 'import socket
s = [socket.socket() for _ in range(5)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))'))
    local edits=(-e "s|/opt/zrv|$prefix|g" -e "s|/tmp/zrvdemo|$work/zrvdemo|g"
        -e "s|$prefix/bin/fenro9 |&-zr-lifetime 300 -zr-parent-pid \$\$ |"
        -e "s|$prefix/bin/syncserv |&-lifetime 300 -parent-pid \$\$ |")
    for i in 0 1 2 3 4; do edits+=(-e "s/\b$((2638 + i))\b/${ports[$i]}/g"); done
    {
        cat <<'PRELUDE'
set -euo pipefail
trap 'kill $(jobs -p) 2> /dev/null || true' EXIT
cc() { "$CC" $ZRV_SANITIZER_FLAGS "$@"; }
export CFLAGS="$ZRV_SANITIZER_FLAGS" LDFLAGS="$ZRV_SANITIZER_FLAGS"
if [ -n "$ZRV_SANITIZER_RUNTIME" ]; then
    isql() { LD_PRELOAD="$ZRV_SANITIZER_RUNTIME" ASAN_OPTIONS=detect_leaks=0 command isql "$@"; }
    python3() { LD_PRELOAD="$ZRV_SANITIZER_RUNTIME" ASAN_OPTIONS=detect_leaks=0 command python3 "$@"; }
fi
wait_port() {
    for _ in $(seq 300); do
        (: < "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return 0
        sleep 0.1
    done
    echo "no server on port $1" >&2
    return 1
}
PRELUDE
        # Each server started in the background answers before the next line.
        sed "${edits[@]}" "$work/readme.txt" |
            sed -E 's/^(.*(fenro9|syncserv) .*-(zr-)?port ([0-9]+) .*&)$/\1\nwait_port \4/'
    } > "$work/readme.sh"
    local before
    before="$(cd "$src" && find . | sort)"
    for run in 1 2; do
        mkdir -p "$work/tmp$run"
        out="$(cd "$src" && env -i HOME="$work" TMPDIR="$work/tmp$run" "$users_path" CC="$CC" \
            ZRV_SANITIZER_FLAGS="${ZRV_SANITIZER_FLAGS:-}" ZRV_SANITIZER_RUNTIME="${ZRV_SANITIZER_RUNTIME:-}" \
            ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
            bash "$work/readme.sh" 2>&1)" || { printf '%s\n' "$out" >&2; fail "the README's examples failed in run $run"; }
        ! grep -qi 'already exists' <<<"$out" || { printf '%s\n' "$out" >&2; fail "run $run: something already exists"; }
        expect "the README's examples, run $run" "$out" '^sum 42$' '^VostrasInit 0$' '^\| *42 *\|' \
            "^\[\(42, 'tiny', Decimal\('0\.00000100'\)\), \(42, 'Grüße', Decimal\('1234567890123456789012\.12345678'\)\)\]$" \
            '^dastrel: at rem1: SELECT v FROM t WHERE id = 1 -> hello from cons \(SQLCODE 0\)$' '^sync: +10 gear$'
        ! grep -qi 'differ' <<<"$out" || { printf '%s\n' "$out" >&2; fail "run $run: the reloaded database differs"; }
        [ -s "$work/zrvdemo/0.dmp" ] || fail "run $run: the message dump is not in the work folder"
        [ "$(cd "$src" && find . | sort)" = "$before" ] ||
            fail "run $run left files in the folder it ran in: $(cd "$src" && find . | sort | comm -13 <(echo "$before") -)"
    done
    echo "the README's examples ran twice; the second: $(grep -c . <<<"$out") lines of output"
}

# A copy of the prefix without its message file: the client's error text,
# the driver's diagnostic under isql and the tools' callback each name the
# file and the copy's folders searched.
step_missing() {
    the_prefix
    make_work
    local copy="$work/copy"
    cp -a "$prefix" "$copy"
    rm "$copy/res/wexlgen9.res"
    local copy_pc=(--define-variable=prefix="$copy")
    (cd "$work" && cp "$here/programs/esql_program.c" "$here/programs/tool_program.c" . &&
        clean "$users_path" "$CC" "${san_flags[@]}" -o esql esql_program.c $(pc "${copy_pc[@]}" --cflags --libs tamso9) \
            -Wl,-rpath,"$copy/lib" &&
        clean "$users_path" "$CC" "${san_flags[@]}" -o tool tool_program.c $(pc "${copy_pc[@]}" --cflags --libs vostra9) \
            -Wl,-rpath,"$copy/lib") || fail "the programs do not build against the copy"
    local missing="Cannot find the language resource file \(wexlgen9\.res\)\. Searched .*, $copy/lib, $copy,"
    out="$(cd "$work" && clean "$users_path" ./esql --init-only 2>&1)" && fail "the client started without its message file: $out"
    expect "esql program" "$out" "^db_init: code -740 state WW024: $missing"
    out="$(cd "$work" && clean "$users_path" ./tool "UID=DBA" 2>&1)" && fail "the tools started without their message file: $out"
    expect "tool program" "$out" "^tools: $missing"
    printf '[ZRVCOPY]\nDriver=%s\n' "$copy/lib/libcardel9.so" > "$work/driver.ini"
    register_driver "$work/driver.ini"
    start_server missing
    server_name=missing
    add_data_source zrvcopy ZRVCOPY
    out="$(cd "$work" && echo "SELECT 1" | clean "$users_path" "${odbc_env[@]}" "${preload[@]}" isql -b -v zrvcopy DBA sql 2>&1)" &&
        fail "isql connected through a driver without its message file: $out"
    # The driver manager shows the driver's diagnostic of the refused
    # connection handle, under its ODBC 2 state.
    expect "isql" "$out" "^\[(HY000|S1000)\]\[unixODBC\]\[Palvex\]\[ODBC Driver\]$missing"
    echo "$out" | head -3
}

# The Debian package holds what the install lays out, under /opt/zrv, with
# the prefix written into the files that name it, and depends on the
# libraries the product uses.
step_package() {
    the_prefix
    command -v dpkg-deb > /dev/null || { echo "package: dpkg-deb is missing; skipped"; exit 77; }
    make_work
    "$CPACK" -G DEB --config "$ZRV_BUILD_DIR/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
    local debs=("$work"/out/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${#debs[@]} packages"
    local deb="${debs[0]}"
    local listed installed
    listed="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./opt/zrv/||' | sort)"
    installed="$(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | sort)"
    [ "$listed" = "$installed" ] || { diff <(echo "$installed") <(echo "$listed") >&2 || true; fail "the package differs from the install (< installed, > package)"; }
    [ -z "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '^\./opt/zrv/\|^\./$\|^\./opt/$')" ] ||
        fail "the package puts files outside /opt/zrv"

    mkdir "$work/root"
    dpkg-deb -x "$deb" "$work/root"
    expect "package tamso9.pc" "$(cat "$work/root/opt/zrv/lib/pkgconfig/tamso9.pc")" '^prefix=/opt/zrv$'
    expect "package odbcinst.ini" "$(cat "$work/root/opt/zrv/share/zrv/odbcinst.ini")" \
        '^Driver=/opt/zrv/lib/libcardel9.so$'
    depends="$(dpkg-deb -f "$deb" Depends)"
    expect "package Depends" "$depends" 'zlib1g' 'libssl' 'libicu' 'libodbcinst' 'libldap' 'libsqlite3'
    [ "$(dpkg-deb -f "$deb" Version)" = "$ZRV_VERSION" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
    echo "package: $(basename "$deb"), $(wc -l <<<"$listed") files as installed; Depends: $depends"
}

case "$step" in
    prefix | cleanup | layout | headers | esql | cmake | tools | odbc | dastrel | sync | unload | readme | missing | package) "step_$step" ;;
    *) fail "unknown step $step" ;;
esac
