#!/bin/sh
# Runs a Windows program under wine, for CMake and CTest. The wine server is
# started here first, apart from the caller: started by wine itself, the
# server would inherit CTest's pipe for that test's output and hold it open,
# so the test would last as long as the server does. It stays a minute after
# the last program, so the programs of a test run share one server.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
wineserver -p60 </dev/null >/dev/null 2>&1
exec wine "$@"
