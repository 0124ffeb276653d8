# Test-only: writes a gzip-compressed tar from entry descriptions, in order.
# Usage: make_package.py [--format pax|gnu|ustar] OUT ENTRY...; ENTRY is file:NAME:TEXT,
# exec:NAME:TEXT, dir:NAME, link:NAME:TARGET, hard:NAME:TARGET or fifo:NAME; a kind may carry its
# octal mode, file@664:NAME:TEXT (else 644, and 755 for exec and dir). Names are written exactly
# as given; a name longer than 100 bytes goes into a pax header (pax, the default), a GNU
# long-name entry (gnu) or the ustar prefix field (ustar).
import io
import sys
import tarfile

args = sys.argv[1:]
form = tarfile.PAX_FORMAT
if args[0] == "--format":
    form = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT, "ustar": tarfile.USTAR_FORMAT}[args[1]]
    args = args[2:]
out = args[0]
with tarfile.open(out, "w:gz", format=form) as tar:
    for entry in args[1:]:
        kind, _, rest = entry.partition(":")
        kind, _, mode = kind.partition("@")
        name, _, value = rest.partition(":")
        info = tarfile.TarInfo(name)
        data = None
        if kind in ("file", "exec"):
            data = value.encode()
            info.size = len(data)
            info.mode = 0o755 if kind == "exec" else 0o644
        elif kind == "dir":
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
        elif kind == "link":
            info.type = tarfile.SYMTYPE
            info.linkname = value
        elif kind == "hard":
            info.type = tarfile.LNKTYPE
            info.linkname = value
        elif kind == "fifo":
            info.type = tarfile.FIFOTYPE
        if mode:
            info.mode = int(mode, 8)
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
