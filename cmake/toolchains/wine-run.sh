#!/bin/sh
# Runs a Windows program under wine, for CMake and CTest. The wine server,
# and the services that wine starts along with it, are started here first
# with standard streams of their own: started by a test's program, they would
# inherit CTest's pipe for that test's output and hold it open, so the test
# would last until they end. The server stays a minute after the last
# program, so the programs of one test run share it. The lock keeps two
# tests that start at once from racing to start it.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
(
    flock 9
    # 9>&-: what they start must not keep the lock either.
    if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then  # status 0: a new server
        wine wineboot </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"${TMPDIR:-/tmp}/course-wine-start-$(id -u).lock"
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
