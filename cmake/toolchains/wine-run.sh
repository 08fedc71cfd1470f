#!/bin/sh
# Runs a Windows program under wine, for CMake and CTest; given no program,
# makes the wine prefix alone where it is not made yet (the build does so
# before it links a test program, whose tests are listed by running it).
# The wine server, and the services that wine starts along with it, are
# started here first with standard streams of their own: started by a
# test's program, they would inherit CTest's pipe for that test's output and
# hold it open, so the test would last until they end. The server stays a
# minute after the last program, so the programs of one test run share it.
# The lock keeps two tests that start at once from racing to start it, or
# to make the prefix: a prefix that several first launches make side by
# side fails some of them, so it is made once, here, before any program.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
prefix=${WINEPREFIX:-$HOME/.wine}
(
    flock 9
    # 9>&-: what they start must not keep the lock either.
    if [ ! -f "$prefix/system.reg" ]; then
        echo "wine-run.sh: making the wine prefix $prefix, once" >&2
        if ! { wineboot --init && wineserver --wait; } </dev/null >/dev/null 2>&1 9>&- ||
            [ ! -f "$prefix/system.reg" ]; then
            echo "wine-run.sh: wine could not make its prefix in $prefix (try: wineboot --init)" >&2
            exit 1
        fi
    fi
    [ $# -gt 0 ] || exit 0  # no program: the prefix alone
    if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then  # status 0: a new server
        wine wineboot </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"${TMPDIR:-/tmp}/course-wine-start-$(id -u).lock" || exit 1
[ $# -gt 0 ] || exit 0
# Debian's wine has no preloader to keep free the addresses that a Windows
# program needs, so with the address space laid out at random, one of the
# loader's own mappings now and then takes one: the start then fails in a
# few milliseconds with status 1 ("failed to map the shared user data",
# shown only when WINEDEBUG lets errors through), about once in 6,000
# starts here. Laid out the same each time, it never does. What the program
# starts inherits this.
if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R wine "$@"
fi
exec wine "$@"
