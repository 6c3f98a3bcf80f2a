#!/usr/bin/env bash
# The product as a user meets it after `cmake --install`: installed into a
# fresh temporary prefix, used from folders outside the source and build
# trees by programs compiled with pkg-config alone and run with no product
# variable (QNDIR, QERNA9, QERNA, PALVEX) set: every run starts from an empty
# environment and gets only what it names. Each step is one test; `prefix`
# and `cleanup` make and remove the prefix the others share.
#   install_test.sh prefix|layout|headers|esql|tools|odbc|package|cleanup
# From the registration (tests/install/CMakeLists.txt): ZRV_BUILD_DIR,
# ZRV_SOURCE_DIR, ZRV_STATE (the file that names the prefix), ZRV_VERSION, CC, CXX, CMAKE,
# CPACK, and in a sanitizer build ZRV_SANITIZER_FLAGS (the programs are
# built with them, as the libraries were) and ZRV_SANITIZER_RUNTIME (preloaded
# into isql, which is not).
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

# compile <source> <output> <pkg-config module> [extra flags]: in the work
# folder, from a copy of the source, with the module's flags and nothing
# else of the build.
compile() {
    local source="$1" output="$2" module="$3"
    shift 3
    cp "$here/programs/$source" "$work/$source"
    (cd "$work" && clean PATH=/usr/bin:/bin "$CC" "${san_flags[@]}" -o "$output" "$source" \
        $(pc --cflags --libs "$module") "$@")
}

# start_server <name> <env...>: fenro9 from the prefix on a free loopback
# port, under the environment given; leaves `connection` set.
start_server() {
    local name="$1"
    shift
    local portfile="$work/$name.port"
    clean "$@" "$prefix/bin/fenro9" -n "$name" -zr-create "$work/$name.db" -zr-port 0 \
        -zr-port-file "$portfile" -zr-lifetime 120 -zr-parent-pid $$ > "$work/$name.log" 2>&1 &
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
        [ "$f" = bin/fenro9 ] && want_path='$ORIGIN/../lib'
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
    for f in lib/pkgconfig/*.pc share/zrv/odbcinst.ini; do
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

# Each public header compiles alone in C and C++, from the prefix only; the
# strict C dialect with the POSIX interfaces horvats9.h declares with.
step_headers() {
    the_prefix
    make_work
    local cflags
    cflags="$(pc --cflags tamso9)"
    for h in horvats9.h tamso9.h vostra9.h zrv_export.h; do
        printf '#include <%s>\nint main(void) { return 0; }\n' "$h" > "$work/alone.c"
        cp "$work/alone.c" "$work/alone.cpp"
        for c in "-std=c11 -D_POSIX_C_SOURCE=200809L -Wpedantic" "-std=gnu17"; do
            (cd "$work" && clean PATH=/usr/bin:/bin "$CC" $c -Wall -Wextra -Werror $cflags -c alone.c -o alone.o) ||
                fail "$h does not compile alone as C ($c)"
        done
        for c in -std=c++11 -std=c++20; do
            (cd "$work" && clean PATH=/usr/bin:/bin "$CXX" $c -Wall -Wextra -Werror $cflags -c alone.cpp -o alone.o) ||
                fail "$h does not compile alone as C++ ($c)"
        done
        # Nothing of the build is reached: every header it pulls in is the
        # prefix's or the system's.
        used="$(cd "$work" && clean PATH=/usr/bin:/bin "$CC" -H $cflags -fsyntax-only alone.c 2>&1 | sed -n 's/^\.* //p')"
        while read -r header; do
            case "$header" in "$prefix"/include/* | /usr/*) ;; *) fail "$h pulls in $header" ;; esac
        done <<<"$used"
        grep -qx "$prefix/include/$h" <<<"$used" || fail "$h is not the prefix's"
    done
    echo "headers: each compiles alone in C and C++"
}

# A client program on libtamso9: with PATH holding <prefix>/bin (the
# libraries found through its run path), then with only LD_LIBRARY_PATH
# holding <prefix>/lib. With neither, the client cannot start: its message
# file comes from the layout and from nowhere else.
step_esql() {
    the_prefix
    make_work
    compile esql_program.c esql_rpath tamso9 -Wl,-rpath,"$(pc --variable=libdir tamso9)"
    compile esql_program.c esql_plain tamso9

    local runs=("PATH=$prefix/bin:/usr/bin:/bin esql_rpath" "PATH=/usr/bin:/bin LD_LIBRARY_PATH=$prefix/lib esql_plain")
    local i=0
    for run in "${runs[@]}"; do
        read -r -a words <<<"$run"
        local program="${words[${#words[@]} - 1]}"
        unset 'words[${#words[@]}-1]'
        i=$((i + 1))
        start_server "esql$i" "${words[@]}"
        out="$(cd "$work" && clean "${words[@]}" "./$program" "$connection" 2>&1)" ||
            { printf '%s\n' "$out" >&2; fail "esql program ($run) failed"; }
        expect "esql program ($run)" "$out" '^db_init: code 0 ' '^connected$' '^sum 42$' \
            '^error -130: Invalid statement$'
        printf '%s: %s\n' "$run" "$(tr '\n' ';' <<<"$out")"
    done

    status=0
    out="$(cd "$work" && clean PATH=/usr/bin:/bin ./esql_rpath --init-only 2>&1)" || status=$?
    [ "$status" -ne 0 ] || fail "the client started with no way to its message file: $out"
    expect "esql program with neither" "$out" '^db_init: code -740 state WW024$'
    echo "neither: $out"
}

# A tool program on libvostra9 the same two ways.
step_tools() {
    the_prefix
    make_work
    compile tool_program.c tool_rpath vostra9 -Wl,-rpath,"$(pc --variable=libdir vostra9)"
    compile tool_program.c tool_plain vostra9
    local runs=("PATH=$prefix/bin:/usr/bin:/bin tool_rpath" "PATH=/usr/bin:/bin LD_LIBRARY_PATH=$prefix/lib tool_plain")
    local i=0
    for run in "${runs[@]}"; do
        read -r -a words <<<"$run"
        local program="${words[${#words[@]} - 1]}"
        unset 'words[${#words[@]}-1]'
        i=$((i + 1))
        start_server "tools$i" "${words[@]}"
        out="$(cd "$work" && clean "${words[@]}" "./$program" "$connection" 2>&1)" ||
            { printf '%s\n' "$out" >&2; fail "tool program ($run) failed"; }
        expect "tool program ($run)" "$out" '^VostrasInit 0$' "^DBInfo 0: file $work/tools$i.db, page size [0-9]+"
        printf '%s: %s\n' "$run" "$(tr '\n' ';' <<<"$out")"
    done
}

# The driver registered from the installed template with odbcinst into a
# temporary ODBCSYSINI, a data source beside it, and isql (not built here)
# through unixODBC's driver manager to the server: the front loads the
# driver beside it, which finds its message file through PATH, or through
# LD_LIBRARY_PATH.
step_odbc() {
    the_prefix
    make_work
    local sys="$work/odbc"
    mkdir -p "$sys"
    : > "$sys/odbcinst.ini"
    : > "$sys/odbc.ini"
    local odbc_env=(ODBCSYSINI="$sys" ODBCINI="$sys/user.odbc.ini")
    clean PATH=/usr/bin:/bin "${odbc_env[@]}" odbcinst -i -d -f "$prefix/share/zrv/odbcinst.ini" > /dev/null ||
        fail "odbcinst does not take the driver template"
    expect "odbcinst -q -d" "$(clean PATH=/usr/bin:/bin "${odbc_env[@]}" odbcinst -q -d)" '^\[ZRV\]$'

    local preload=()
    [ -n "${ZRV_SANITIZER_RUNTIME:-}" ] && preload=(LD_PRELOAD="$ZRV_SANITIZER_RUNTIME" ASAN_OPTIONS=detect_leaks=0)
    local runs=("PATH=$prefix/bin:/usr/bin:/bin" "PATH=/usr/bin:/bin LD_LIBRARY_PATH=$prefix/lib")
    local i=0
    for run in "${runs[@]}"; do
        read -r -a words <<<"$run"
        i=$((i + 1))
        start_server "odbc$i" "${words[@]}"
        cat > "$work/dsn.ini" <<DSN
[zrvinst$i]
Driver=ZRV
ServerName=odbc$i
DatabaseName=odbc$i
CommLinks=tcpip{host=127.0.0.1:$port;DoBroadcast=NONE;LDAP=OFF}
UID=DBA
DSN
        clean PATH=/usr/bin:/bin "${odbc_env[@]}" odbcinst -i -s -l -f "$work/dsn.ini" > /dev/null ||
            fail "odbcinst does not add the data source"
        out="$(cd "$work" && printf '%s\n' "CREATE TABLE parts(id INT, weight INT)" \
            "INSERT INTO parts VALUES (1, 30), (2, 12)" "SELECT SUM(weight) AS total FROM parts" |
            clean "${words[@]}" "${odbc_env[@]}" "${preload[@]}" isql -b -v "zrvinst$i" DBA sql 2>&1)" ||
            { printf '%s\n' "$out" >&2; fail "isql ($run) failed"; }
        expect "isql ($run)" "$out" '^\| *42 *\|'
        ! grep -q '^\[' <<<"$out" || { printf '%s\n' "$out" >&2; fail "isql ($run) reported an error"; }
        echo "isql ($run): the sum came back through the data source zrvinst$i"
    done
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
    prefix | cleanup | layout | headers | esql | tools | odbc | package) "step_$step" ;;
    *) fail "unknown step $step" ;;
esac
