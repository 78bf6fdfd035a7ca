#!/usr/bin/env python3
"""Makes launcher patch files with Debian's bsdiff, and converts between the two forms.

  make_patch.py OLD NEW OUT            bsdiff OLD NEW, written as a launcher patch to OUT
  make_patch.py --convert IN OUT       a BSDIFF40 file to a launcher patch
  make_patch.py --to-bsdiff IN OUT     a launcher patch to a BSDIFF40 file (for bspatch)

A BSDIFF40 file is the magic, three 8-byte integers (compressed control length, compressed
diff length, new size) and three bzip2 streams. A launcher patch is a little-endian u32
decompressed length, a u32 compressed length and a zlib stream of "BSDIFN40", the raw
control length, the raw diff length, the new size and the three blocks uncompressed.
"""
import bz2
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def decode_integer(raw):
    magnitude = int.from_bytes(raw[:7], "little") | (raw[7] & 0x7F) << 56
    return -magnitude if raw[7] & 0x80 else magnitude


def encode_integer(value):
    raw = bytearray(abs(value).to_bytes(8, "little"))
    if value < 0:
        raw[7] |= 0x80
    return bytes(raw)


def bsdiff_to_launcher(data):
    if len(data) < 32 or data[:8] != b"BSDIFF40":
        raise ValueError("not a BSDIFF40 file")
    control_length = decode_integer(data[8:16])
    diff_length = decode_integer(data[16:24])
    new_size = decode_integer(data[24:32])
    control = bz2.decompress(data[32:32 + control_length])
    diff = bz2.decompress(data[32 + control_length:32 + control_length + diff_length])
    extra = bz2.decompress(data[32 + control_length + diff_length:])
    content = b"".join([b"BSDIFN40", encode_integer(len(control)), encode_integer(len(diff)),
                        encode_integer(new_size), control, diff, extra])
    compressed = zlib.compress(content)
    return struct.pack("<II", len(content), len(compressed)) + compressed


def launcher_to_bsdiff(source, target):
    """Streams the content through three bzip2 compressors, so large patches need little
    memory."""
    with open(source, "rb") as f:
        length, compressed_length = struct.unpack("<II", f.read(8))
        inflater = zlib.decompressobj()
        blocks = [bz2.BZ2Compressor() for _ in range(3)]
        outputs = [[], [], []]
        head = b""
        bounds = None
        position = 0
        left = compressed_length

        def route(piece):
            nonlocal head, bounds, position
            piece = piece[:max(0, length - position)]
            if bounds is None:
                take = 32 - len(head)
                head += piece[:take]
                position += len(piece[:take])
                piece = piece[take:]
                if len(head) < 32:
                    return
                if head[:8] != b"BSDIFN40":
                    raise ValueError("not a launcher patch")
                control_end = 32 + decode_integer(head[8:16])
                bounds = (control_end, control_end + decode_integer(head[16:24]))
            while piece:
                block = 0 if position < bounds[0] else 1 if position < bounds[1] else 2
                end = bounds[block] if block < 2 else position + len(piece)
                part = piece[:end - position]
                outputs[block].append(blocks[block].compress(part))
                position += len(part)
                piece = piece[len(part):]

        while left > 0 and not inflater.eof:
            chunk = f.read(min(left, 1 << 20))
            if not chunk:
                raise ValueError("patch cut short")
            left -= len(chunk)
            while chunk:
                route(inflater.decompress(chunk, 4 << 20))
                chunk = inflater.unconsumed_tail
        if bounds is None:
            raise ValueError("not a launcher patch")
    compressed = [b"".join(out) + block.flush() for out, block in zip(outputs, blocks)]
    with open(target, "wb") as out:
        out.write(b"".join([b"BSDIFF40", encode_integer(len(compressed[0])),
                            encode_integer(len(compressed[1])), head[24:32]]))
        for block in compressed:
            out.write(block)


def convert(source, target, function):
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(function(data))


def main(argv):
    if len(argv) == 4 and argv[1] == "--convert":
        convert(argv[2], argv[3], bsdiff_to_launcher)
    elif len(argv) == 4 and argv[1] == "--to-bsdiff":
        launcher_to_bsdiff(argv[2], argv[3])
    elif len(argv) == 4 and not argv[1].startswith("--"):
        with tempfile.TemporaryDirectory() as folder:
            raw = os.path.join(folder, "patch.bsdiff")
            subprocess.run(["bsdiff", argv[1], argv[2], raw], check=True)
            convert(raw, argv[3], bsdiff_to_launcher)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
