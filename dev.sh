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

configure() { # dir, extra cmake args...
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

build() {
    configure "$BUILD"
    cmake --build "$BUILD" -j "$JOBS"
}

unit_tests() { # dir
    ctest --test-dir "$1" -j "$JOBS" --output-on-failure --timeout 600 -E '^bench_' 2>&1 | tail -n 40
    return "${PIPESTATUS[0]}"
}

asan() {
    say "sanitizer build (address, undefined)"
    configure "$ASAN_BUILD" -DOMBA_SANITIZE=ON -DOMBA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$ASAN_BUILD" -j "$JOBS"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$ASAN_BUILD" -j "$JOBS" --output-on-failure --timeout 900 -L unit 2>&1 | tail -n 20
    return "${PIPESTATUS[0]}"
}

fuzz() { # seconds per target
    local secs=${1:-30}
    say "fuzzing, ${secs}s per target"
    configure "$FUZZ_BUILD" -DOMBA_FUZZ=ON -DOMBA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$FUZZ_BUILD" -j "$JOBS" --target omba_fuzz_all
    local failed=0
    for target in "$FUZZ_BUILD"/fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        local name corpus work
        name=$(basename "$target")
        corpus=$ROOT/fuzz/corpus/${name#fuzz_}
        work=$(mktemp -d)
        [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
        if "$target" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$work" \
            >"$work.log" 2>&1; then
            say "$name: clean ($(grep -c . "$work.log" || true) log lines)"
        else
            say "$name: FAILED"; tail -n 40 "$work.log"; failed=1
        fi
        rm -rf "$work" "$work.log"
    done
    return $failed
}

bench() {
    # Release (-O3) in a folder of its own, so build/ keeps its own settings.
    say "benchmarks, Release build in $BENCH_BUILD"
    configure "$BENCH_BUILD" -DCMAKE_BUILD_TYPE=Release -DOMBA_BENCH=ON -DOMBA_SANITIZE=OFF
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
    if [ -x "$BUILD/omba-app" ]; then exec "$BUILD/omba-app" "$@"; fi
    if [ -x "$BUILD/omba-davidudu" ]; then
        # Until the Duvire exists: the Davidudu in a development run under the build folder.
        if [ $# -eq 0 ]; then
            # DNS on a free loopback port: the run writes the port it got to dns-listen.json.
            local listen="$BUILD/dev-root/Library/Application Support/Omba/state/dns-listen.json"
            rm -f "$listen"
            "$BUILD/omba-davidudu" run --dev --root "$BUILD/dev-root" --dns-port 0 --no-seat &
            local pid=$!
            trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' INT TERM EXIT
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
