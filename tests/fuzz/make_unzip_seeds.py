#!/usr/bin/env python3
# Writes the seed corpus of fuzz_unzip: small archives as the installer meets them, and some
# it must refuse. Run from this folder; the files it writes are kept in the repository.
import io
import os
import stat
import zipfile


def archive(name, entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e[0], date_time=(1994, 6, 1, 12, 0, 0))
            info.compress_type = e[2] if len(e) > 2 else zipfile.ZIP_DEFLATED
            if len(e) > 3:
                info.create_system = 3  # Unix: the mode in the external attributes
                info.external_attr = e[3] << 16
            z.writestr(info, e[1])
    os.makedirs("corpus/unzip", exist_ok=True)
    with open(os.path.join("corpus/unzip", name), "wb") as f:
        f.write(buf.getvalue())


archive("plain", [("VISTREL.EXE", b"MZ" + bytes(40)), ("VISTREL.CFG", b"3F8\r\n4\r\n19200\r\n0\r\n"),
                  ("DOCS/", b""), ("DOCS/README", b"hello " * 20)])
archive("stored_unix_modes", [("bin/", b"", zipfile.ZIP_STORED, stat.S_IFDIR | 0o755),
                              ("bin/run", b"#!/bin/sh\n", zipfile.ZIP_STORED, stat.S_IFREG | 0o755),
                              ("dos\\name.txt", b"x", zipfile.ZIP_STORED)])
archive("climbs_out", [("ok.txt", b"fine"), ("../evil.txt", b"no")])
archive("symlink", [("link", b"/etc/passwd", zipfile.ZIP_STORED, stat.S_IFLNK | 0o777)])
archive("absolute_and_drive", [("/abs.txt", b"a"), ("C:/drive.txt", b"b")])
archive("same_name_twice", [("a.txt", b"first"), ("./a.txt", b"second")])
