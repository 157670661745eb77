#!/usr/bin/env python3
"""Checks a Windows DLL or program for its version resource.

  check_version_resource.py OBJDUMP FILE VERSION

The .rsrc section, as OBJDUMP -s dumps it, must hold a VS_VERSIONINFO whose
fixed part gives VERSION (major.minor.patch) as the file's and the
product's version, and whose strings say it too, with the file's name.
"""
import os
import re
import struct
import subprocess
import sys

SIGNATURE = 0xFEEF04BD  # VS_FIXEDFILEINFO.dwSignature


def section_bytes(objdump, path):
    # A file without resources has no .rsrc, and objdump fails for it.
    dump = subprocess.run([objdump, "-s", "-j", ".rsrc", path], capture_output=True, text=True).stdout
    data = bytearray()
    # " 5000 00000000 01000000 00000000 00000000  ................": the
    # address, then 35 columns of up to four words in hexadecimal.
    for line in dump.splitlines():
        match = re.match(r"^ ([0-9a-f]+) ", line)
        if match and "Contents of section" not in line:
            data += bytes.fromhex(line[match.end():match.end() + 35])
    return bytes(data)


def string_value(data, key):
    """The value after a String block's key: the key and the value are
    UTF-16 and zero-ended, the value starting at the next 32-bit boundary."""
    encoded = (key + "\0").encode("utf-16-le")
    at = data.find(encoded)
    if at < 0:
        return None
    at += len(encoded)
    at += (-at) % 4  # the section's offsets are 4-aligned, as the blocks are
    end = at
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def main():
    objdump, path, version = sys.argv[1:4]
    data = section_bytes(objdump, path)
    problems = []
    at = data.find(struct.pack("<I", SIGNATURE))
    if at < 0:
        print(f"{path}: no version resource (VS_FIXEDFILEINFO) in .rsrc", file=sys.stderr)
        return 1
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, at)
    major, minor, patch = (int(part) for part in version.split("."))
    wanted = ((major << 16) | minor, patch << 16)
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        problems.append(f"fixed version {file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}, "
                        f"not {version}.0")
    expected = {"FileVersion": version, "ProductVersion": version,
                "OriginalFilename": os.path.basename(path)}
    for key, value in expected.items():
        found = string_value(data, key)
        # Windows compares file names without case.
        if found is None or (found.lower() != value.lower() if key == "OriginalFilename" else found != value):
            problems.append(f"{key} is {found!r}, not {value!r}")
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"-- {path}: version resource {version}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
