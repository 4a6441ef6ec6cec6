#!/usr/bin/env python3
"""Writes a program package (a .tar.gz) for the updater's tests, harmful entries included on request.

Usage: make_package.py OUT ENTRY...
  file:PATH=TEXT        a file holding TEXT (mode 0644)
  exec:PATH=TEXT        an executable file holding TEXT (mode 0755); "\\n" in TEXT becomes a line end
  big:PATH=SIZE         a file of SIZE random bytes
  dir:PATH              a folder
  link:PATH=TARGET      a symbolic link
  hardlink:PATH=TARGET  a hard link
  device:PATH           a character device
  fifo:PATH             a named pipe
PATH is written into the archive exactly as given ("/etc/x", "../x" and the like included).
"""

import io
import os
import sys
import tarfile


def add(archive, entry):
    kind, _, rest = entry.partition(":")
    path, _, value = rest.partition("=")
    info = tarfile.TarInfo(path)
    data = None
    if kind in ("file", "exec"):
        data = value.replace("\\n", "\n").encode()
        info.mode = 0o755 if kind == "exec" else 0o644
    elif kind == "big":
        data = os.urandom(int(value))
        info.mode = 0o644
    elif kind == "dir":
        info.type, info.mode = tarfile.DIRTYPE, 0o755
    elif kind == "link":
        info.type, info.linkname = tarfile.SYMTYPE, value
    elif kind == "hardlink":
        info.type, info.linkname = tarfile.LNKTYPE, value
    elif kind == "device":
        info.type, info.devmajor, info.devminor = tarfile.CHRTYPE, 1, 3
    elif kind == "fifo":
        info.type = tarfile.FIFOTYPE
    else:
        sys.exit(f"unknown entry kind {kind}")
    if data is not None:
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    else:
        archive.addfile(info)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for entry in sys.argv[2:]:
            add(archive, entry)


if __name__ == "__main__":
    main()
