#!/bin/sh
# Runs a Windows program under Wine for ctest: headless, quiet except for the
# loader's messages (a missing DLL), and with the crash debugger off so that a
# crashing test exits non-zero instead of sometimes 0. The locale is pinned:
# Wine takes its code page from it, and names beyond ASCII need UTF-8.
: "${WINEDEBUG:=-all,err+module}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winedbg.exe=d}"
export WINEDEBUG WINEDLLOVERRIDES
LC_ALL=C.UTF-8
export LC_ALL
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
