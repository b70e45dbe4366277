"""Prints where `make install PREFIX=P` puts the ddc Python package for this
interpreter: its own place for /usr/local (Debian's dist-packages) and for
the user's base (~/.local) and /usr, else P/lib/pythonX.Y/site-packages."""
import os
import site
import sys
import sysconfig

prefix = os.path.realpath(sys.argv[1])
local = sysconfig.get_path("platlib")
if site.USER_BASE and prefix == os.path.realpath(site.USER_BASE):
    print(site.USER_SITE)
elif os.path.relpath(local, prefix).startswith("lib" + os.sep):
    print(local)
elif prefix == "/usr" and os.path.isdir("/usr/lib/python3/dist-packages"):
    print("/usr/lib/python3/dist-packages")
else:
    print(sysconfig.get_path("platlib", "posix_prefix", {"base": prefix, "platbase": prefix}))
