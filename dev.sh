#!/usr/bin/env bash
# Omba developer commands. `./dev.sh run` and `./dev.sh test` are the contract;
# the others are their steps.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
JOBS=${OMBA_JOBS:-$(nproc)}
BUILD=$ROOT/build
ASAN_BUILD=$ROOT/build-asan
FUZZ_BUILD=$ROOT/build-fuzz
BENCH_BUILD=$ROOT/build-bench
WASM_BUILD=$ROOT/build-wasm

say() { printf '== %s\n' "$*"; }

setup() {
    local wanted missing=()
    wanted=$(grep -v '^#' .ci/packages.txt | grep -v '^$')
    for pkg in $wanted; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        say "installing ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    # npm packages: the ONNX Runtime library the on-device models load, and
    # the tokenizers package the tokenizer tests compare against.
    npm_folder duvire/onnx/runtime
    npm_folder duvire/tokenizer/tests/oracle
    # The web project: playwright-core drives Debian's Chromium in the browser tests.
    npm_folder web
    wasm_sources
}

# `npm ci --ignore-scripts` in a folder with a committed lockfile, skipped while
# the installed tree is as new as the lockfile. No package's install script
# runs: what a package needs ships inside it.
npm_folder() { # folder
    local dir=$ROOT/$1
    if [ -f "$dir/node_modules/.package-lock.json" ] && [ ! "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
        return
    fi
    say "npm ci in $1"
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
}

# The browser build compiles libsodium, PCRE2 and fmt from Debian's own source
# packages, at exactly the versions of the installed -dev packages. The deb-src
# entries are derived from this machine's apt sources, so no mirror is named here.
wasm_sources() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    # Each enabled "Types: deb" stanza again as "Types: deb-src"; one-line
    # "deb" entries of sources.list likewise.
    local wanted oneline
    wanted=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                  /(^|\n)Types:([^\n]* )?deb( |\n|$)/ && !/(^|\n)Enabled: *[Nn]o/ {
                      gsub(/(^|\n)#[^\n]*/, ""); sub(/^\n/, "")
                      sub(/Types:[^\n]*/, "Types: deb-src"); print }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    oneline=$(grep -hs '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' || true)
    local changed=0
    if [ -n "$wanted" ] && ! cmp -s <(printf '%s\n' "$wanted") /etc/apt/sources.list.d/omba-deb-src.sources; then
        printf '%s\n' "$wanted" | $sudo tee /etc/apt/sources.list.d/omba-deb-src.sources >/dev/null; changed=1
    fi
    if [ -n "$oneline" ] && ! cmp -s <(printf '%s\n' "$oneline") /etc/apt/sources.list.d/omba-deb-src.list; then
        printf '%s\n' "$oneline" | $sudo tee /etc/apt/sources.list.d/omba-deb-src.list >/dev/null; changed=1
    fi
    [ $changed -eq 0 ] || { say "added source entries for the browser build's libraries"; rm -f "$WASM_BUILD/src/.apt-updated"; }
    mkdir -p "$WASM_BUILD/src"
    local pair src dev version upstream dir
    for pair in libsodium:libsodium-dev pcre2:libpcre2-dev fmtlib:libfmt-dev; do
        src=${pair%%:*}; dev=${pair#*:}
        version=$(dpkg-query -W -f='${source:Version}' "$dev")
        upstream=${version#*:}; upstream=${upstream%-*}
        dir=$WASM_BUILD/src/$src-$upstream
        if [ ! -f "$dir/debian/changelog" ]; then
            if [ ! -f "$WASM_BUILD/src/.apt-updated" ]; then
                $sudo apt-get update -qq && touch "$WASM_BUILD/src/.apt-updated"
            fi
            say "fetching the source of $src $version"
            rm -rf "$dir"
            if ! (cd "$WASM_BUILD/src" && apt-get source -qq --only-source "$src=$version" >/dev/null 2>&1); then
                # A mirror may list a source it no longer holds; then the newest
                # source of the same upstream release stands in, and says so.
                local other
                other=$(apt-cache showsrc --only-source "$src" | sed -n 's/^Version: //p' |
                    while read -r v; do u=${v#*:}; [ "${u%-*}" = "$upstream" ] && [ "$v" != "$version" ] && echo "$v" || true; done |
                    sort -V | tail -n 1)
                rm -rf "$dir"
                [ -n "$other" ] && (cd "$WASM_BUILD/src" && apt-get source -qq --only-source "$src=$other" >/dev/null 2>&1) \
                    || { say "apt-get source $src=$version failed"; return 1; }
            fi
        fi
        local got got_upstream
        got=$(dpkg-parsechangelog -l "$dir/debian/changelog" -S Version)
        got_upstream=${got#*:}; got_upstream=${got_upstream%-*}
        [ "$got_upstream" = "$upstream" ] || { say "$dir is $src $got, but $dev is $version"; return 1; }
        [ "$got" = "$version" ] || say "note: $src source is $got ($dev is $version; that source is not on the mirror)"
        ln -sfn "$src-$upstream" "$WASM_BUILD/src/$src"
    done
}

# libsodium (no assembly, no threads) and PCRE2 (UTF and UCP, no JIT) built
# with emscripten from the unpacked sources; each is built once per source
# version and kept under build-wasm/deps.
wasm_deps() {
    export NODE_PATH=/usr/share/nodejs
    local deps=$WASM_BUILD/deps sodium_src pcre2_src
    sodium_src=$(readlink -f "$WASM_BUILD/src/libsodium"); pcre2_src=$(readlink -f "$WASM_BUILD/src/pcre2")
    local sodium=$deps/$(basename "$sodium_src") pcre2=$deps/$(basename "$pcre2_src")
    # A change to the recipe builds the library again.
    local recipe
    recipe=$(cat "$ROOT"/cmake/wasm/sodium/* | sha256sum | cut -c1-16)
    if [ ! -f "$sodium/lib/libsodium.a" ] || [ "$(cat "$sodium/recipe" 2>/dev/null)" != "$recipe" ]; then
        say "building $(basename "$sodium_src") for WebAssembly"
        local work=$deps/work/sodium
        rm -rf "$work" "$sodium"; mkdir -p "$work"
        (emcmake cmake -S "$ROOT/cmake/wasm/sodium" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DSODIUM_SOURCE="$sodium_src" -DCMAKE_INSTALL_PREFIX="$sodium" >"$deps/work/sodium.log" 2>&1 &&
            cmake --build "$work" -j "$JOBS" >>"$deps/work/sodium.log" 2>&1 &&
            cmake --install "$work" >>"$deps/work/sodium.log" 2>&1) \
            || { say "libsodium build failed (see $deps/work/sodium.log)"; return 1; }
        rm -f "$deps/work/sodium.log"
        echo "$recipe" >"$sodium/recipe"
        rm -rf "$work"
    fi
    if [ ! -f "$pcre2/lib/libpcre2-8.a" ]; then
        say "building $(basename "$pcre2_src") for WebAssembly"
        local work=$deps/work/pcre2
        rm -rf "$work" "$pcre2"; mkdir -p "$work"
        (emcmake cmake -S "$pcre2_src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$pcre2" \
            -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
            -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF \
            -DPCRE2_SUPPORT_LIBZ=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF -DPCRE2_SUPPORT_LIBEDIT=OFF \
            >"$deps/work/pcre2.log" 2>&1 && cmake --build "$work" -j "$JOBS" >>"$deps/work/pcre2.log" 2>&1 &&
            cmake --install "$work" >>"$deps/work/pcre2.log" 2>&1) \
            || { say "PCRE2 build failed (see $deps/work/pcre2.log)"; return 1; }
        rm -rf "$work" "$deps/work/pcre2.log"
    fi
    printf '%s\n' "$sodium" "$pcre2"
}

# The engine for the page, configured from this tree with emcmake.
wasm_build() {
    local dirs sodium pcre2
    dirs=$(wasm_deps) || return 1
    sodium=$(printf '%s\n' "$dirs" | tail -n 2 | head -n 1); pcre2=$(printf '%s\n' "$dirs" | tail -n 1)
    NODE_PATH=/usr/share/nodejs emcmake cmake -S "$ROOT" -B "$WASM_BUILD/omba" -G Ninja -Wno-dev \
        -DCMAKE_BUILD_TYPE=Release -DOMBA_BENCH=OFF \
        -DOMBA_WASM_SODIUM="$sodium" -DOMBA_WASM_PCRE2="$pcre2" \
        -DOMBA_WASM_FMT="$(readlink -f "$WASM_BUILD/src/fmtlib")" -DOMBA_WASM_GTEST=/usr/src/googletest \
        >"$WASM_BUILD/configure.log" 2>&1 || { cat "$WASM_BUILD/configure.log"; return 1; }
    NODE_PATH=/usr/share/nodejs cmake --build "$WASM_BUILD/omba" -j "$JOBS"
}

configure() { # dir, extra cmake args...
    local dir=$1; shift
    local launcher=()
    # ccache, where present, keeps what a build compiled; paths inside the tree
    # are hashed relative to it, so another checkout of the same sources finds
    # them too.
    if command -v ccache >/dev/null 2>&1; then
        export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "${launcher[@]}" "$@" >/dev/null
}

build() {
    # The engine for the page first: the native build's tests run it under node.
    wasm_build
    configure "$BUILD" -DOMBA_WASM_DIR="$WASM_BUILD/omba"
    cmake --build "$BUILD" -j "$JOBS"
}

# Runs ctest with its arguments, its whole output kept in $1/ctest-output.log;
# prints the last $2 lines and, when something failed, each failing test's
# error lines last, where a short view of the output still shows them.
run_ctest() { # dir, lines, ctest arguments...
    local dir=$1 lines=$2 log=$1/ctest-output.log status
    shift 2
    ctest --test-dir "$dir" -j "$JOBS" --output-on-failure "$@" >"$log" 2>&1 && status=0 || status=$?
    tail -n "$lines" "$log"
    if [ "$status" -ne 0 ]; then
        echo "--- what the failing tests said (whole output: $log) ---"
        awk '
            / Test +#[0-9]+: /                 { inside = ($0 ~ /\*\*\*|Failed|Not Run/); shown = 0;
                                                 if (inside) print; next }
            /^ *Start +[0-9]+: |tests passed|The following tests/ { inside = 0; next }
            inside && /^# / { next }
            inside && shown < 12 && /[Ee]rror|[Ff]ailure|[Aa]ssert|not ok|did not|[Ee]xpected|[Aa]ctual|Which is|Value of|timed out|Timeout/ {
                                                 print "    " $0; shown++ }
        ' "$log" | tail -n 60
    fi
    return "$status"
}

unit_tests() { # dir
    run_ctest "$1" 40 --timeout 600 -E '^bench_'
}

asan() {
    say "sanitizer build (address, undefined)"
    configure "$ASAN_BUILD" -DOMBA_SANITIZE=ON -DOMBA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$ASAN_BUILD" -j "$JOBS"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest "$ASAN_BUILD" 20 --timeout 900 -L unit
}

# One fuzz target over a copy of its seed corpus; its log and verdict go to
# files named after it in $2, so targets can run side by side.
fuzz_one() { # target, results folder, seconds
    local target=$1 results=$2 secs=$3 name corpus work
    name=$(basename "$target")
    corpus=$ROOT/fuzz/corpus/${name#fuzz_}
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    if "$target" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$work" \
        >"$results/$name.log" 2>&1; then
        echo clean >"$results/$name.verdict"
    else
        echo FAILED >"$results/$name.verdict"
    fi
    rm -rf "$work"
}

fuzz() { # seconds per target
    local secs=${1:-30}
    # Each target is one process; a third of the cores run targets side by side.
    local side_by_side=$(( $(nproc) / 3 ))
    [ "$side_by_side" -ge 1 ] || side_by_side=1
    say "fuzzing, ${secs}s per target, $side_by_side at a time"
    configure "$FUZZ_BUILD" -DOMBA_FUZZ=ON -DOMBA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$FUZZ_BUILD" -j "$JOBS" --target omba_fuzz_all
    local results target name failed=0
    results=$(mktemp -d)
    for target in "$FUZZ_BUILD"/fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        while [ "$(jobs -rp | wc -l)" -ge "$side_by_side" ]; do wait -n || true; done
        fuzz_one "$target" "$results" "$secs" &
    done
    wait
    for target in "$FUZZ_BUILD"/fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        name=$(basename "$target")
        if [ "$(cat "$results/$name.verdict" 2>/dev/null)" = clean ]; then
            say "$name: clean ($(grep -c . "$results/$name.log" || true) log lines)"
        else
            say "$name: FAILED"; tail -n 40 "$results/$name.log" 2>/dev/null; failed=1
        fi
    done
    rm -rf "$results"
    return $failed
}

bench() {
    # Release (-O3) in a folder of its own, so build/ keeps its own settings.
    say "benchmarks, Release build in $BENCH_BUILD"
    wasm_build
    configure "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DOMBA_BENCH=ON -DOMBA_SANITIZE=OFF \
        -DOMBA_WASM_DIR="$WASM_BUILD/omba"
    cmake --build "$BENCH_BUILD" -j "$JOBS" --target omba_bench_all
    local failed=0
    for prog in "$BENCH_BUILD"/bench/bench_*; do
        [ -x "$prog" ] || continue
        say "$(basename "$prog")"
        "$prog" || { say "$(basename "$prog"): FAILED"; failed=1; }
    done
    return $failed
}

run() {
    build
    local found=0
    for prog in omba-davidudu omba-app; do
        if [ -x "$BUILD/$prog" ]; then found=1; else say "$prog is not built yet"; fi
    done
    if [ -x "$BUILD/omba-app" ] && [ $# -gt 0 ]; then exec "$BUILD/omba-app" "$@"; fi
    if [ -x "$BUILD/omba-app" ] && [ -x "$BUILD/omba-davidudu" ]; then
        # Both programs: a Davidudu development run, and the development Duvire
        # on a folder under the build folder attached to it; one interrupt stops both.
        local root="$BUILD/dev-root" socket="$BUILD/dev-root/var/run/omba-davidudu.sock"
        rm -f "$socket"
        "$BUILD/omba-davidudu" run --dev --root "$root" --dns-port 0 --no-seat &
        local davidudu=$!
        # The pid is written into the trap now: the function's locals are gone when it runs.
        trap "kill $davidudu 2>/dev/null; wait $davidudu 2>/dev/null" INT TERM EXIT
        for _ in $(seq 1 100); do [ -S "$socket" ] && break; sleep 0.1; done
        OMBA_DAVIDUDU_ENDPOINT=$socket "$BUILD/omba-app" --dev --dir "$BUILD/dev-duvire" || true
        kill "$davidudu" 2>/dev/null || true
        wait "$davidudu" 2>/dev/null || true
        return
    fi
    if [ -x "$BUILD/omba-app" ]; then exec "$BUILD/omba-app" --dev --dir "$BUILD/dev-duvire"; fi
    if [ -x "$BUILD/omba-davidudu" ]; then
        # Until the Duvire exists: the Davidudu in a development run under the build folder.
        if [ $# -eq 0 ]; then
            # DNS on a free loopback port: the run writes the port it got to dns-listen.json.
            local listen="$BUILD/dev-root/Library/Application Support/Omba/state/dns-listen.json"
            rm -f "$listen"
            "$BUILD/omba-davidudu" run --dev --root "$BUILD/dev-root" --dns-port 0 --no-seat &
            local pid=$!
            # The pid is written into the trap now: the function's locals are gone when it runs.
            trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null" INT TERM EXIT
            for _ in $(seq 1 100); do [ -s "$listen" ] && break; sleep 0.1; done
            if [ -s "$listen" ]; then
                local port
                port=$(grep -o '127.0.0.1:[0-9]*' "$listen" | head -n 1 | cut -d: -f2)
                say "DNS on 127.0.0.1 and ::1 port $port; try: dig @127.0.0.1 -p $port example.com"
            fi
            say "the socket serves its own user; try: $BUILD/omba-davidudu status --root $BUILD/dev-root"
            wait $pid
            return
        fi
        exec "$BUILD/omba-davidudu" "$@"
    fi
    [ $found -eq 1 ] || say "built the libraries, tests and benchmarks under $BUILD; no program to start yet"
}

test_all() {
    build
    local status=0
    # The sanitizer build and the fuzzers need time; CI gives it, a quick local
    # run may skip them with OMBA_QUICK=1.
    if [ "${OMBA_QUICK:-0}" != 1 ]; then
        asan || status=1
        fuzz "${OMBA_FUZZ_SECONDS:-30}" || status=1
    fi
    say "unit and cross-process tests"
    unit_tests "$BUILD" || status=1
    return $status
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    setup) setup ;;
    build) setup; build ;;
    run) setup; run "$@" ;;
    test) setup; test_all ;;
    asan) setup; asan ;;
    fuzz) setup; fuzz "${1:-30}" ;;
    bench) setup; bench ;;
    *) echo "usage: ./dev.sh run|test|setup|build|asan|fuzz [seconds]|bench" >&2; exit 2 ;;
esac
