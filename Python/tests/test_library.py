"""Finding the library, the BIOS version, and the example program."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

import korvane

from conftest import WAIT_SECONDS, Simulator

ROOT = Path(__file__).resolve().parents[2]


def environment(**changes: str) -> Dict[str, str]:
    """This environment with changes, and the package under test first on
    the path of a new interpreter."""
    package = str(Path(korvane.__file__).resolve().parents[1])
    path = os.pathsep.join(p for p in (package, os.environ.get("PYTHONPATH")) if p)
    return {**os.environ, "PYTHONPATH": path, **changes}


def python(code: str, **env: str) -> "subprocess.CompletedProcess[str]":
    """Runs code in a fresh interpreter, with the environment changed by env."""
    return subprocess.run([sys.executable, "-c", code], env=environment(**env),
                          capture_output=True, text=True, timeout=60)


def test_a_library_that_is_not_there_is_named() -> None:
    result = python("import korvane; korvane.library_version()", KORVANE_LIBRARY="/nonexistent/libKorvane.so.1")
    assert result.returncode != 0
    assert "korvane._native.LibraryNotFound" in result.stderr
    assert "/nonexistent/libKorvane.so.1" in result.stderr
    assert "KORVANE_LIBRARY" in result.stderr


def smbios_table(version: str) -> bytes:
    """A BIOS Information structure whose second string is the version, and
    the end-of-table structure."""
    formatted = bytes([0x00, 0x12, 0x00, 0x00, 1, 2, 0x00, 0xF0, 3, 0x00]) + bytes(8)
    strings = b"Korvane test\0" + version.encode() + b"\0" + b"12/20/2026\0" + b"\0"
    return formatted + strings + bytes([0x7F, 0x04, 0xFF, 0xFF, 0x00, 0x00])


def in_firmware_sandbox(table: "bytes | None", code: str, tmp_path: Path) -> "subprocess.CompletedProcess[str]":
    """Runs code with a /sys/firmware of its own, in a private mount namespace."""
    if not shutil.which("unshare") or subprocess.run(["unshare", "--mount", "true"],
                                                     capture_output=True).returncode != 0:
        pytest.skip("no private mount namespace here (needs root or unprivileged user namespaces)")
    lay_out = ["mount -t tmpfs tmpfs /sys/firmware"]
    if table is not None:
        (tmp_path / "DMI").write_bytes(table)
        lay_out += ["mkdir -p /sys/firmware/dmi/tables", f"cp '{tmp_path}/DMI' /sys/firmware/dmi/tables/DMI"]
    script = " && ".join(lay_out + ['exec "$0" -c "$1"'])
    command: List[str] = ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, sys.executable, code]
    return subprocess.run(command, env=environment(), capture_output=True, text=True, timeout=60)


def test_bios_version(tmp_path: Path) -> None:
    result = in_firmware_sandbox(smbios_table("V1.23-py"), "import korvane; print(korvane.bios_version())", tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "V1.23-py\n"


def test_bios_version_without_a_table(tmp_path: Path) -> None:
    code = ("import korvane\n"
            "try:\n    korvane.bios_version()\n"
            "except korvane.BiosVersionUnavailable as error:\n    print(error)\n")
    result = in_firmware_sandbox(None, code, tmp_path)
    assert result.returncode == 0, result.stderr
    assert "could not be read" in result.stdout


def test_read_all_example(sim: Simulator) -> None:
    sim.command("alarm 0x03")  # raised before the program listens: not shown
    result = subprocess.run([sys.executable, str(ROOT / "examples" / "read_all.py"), "0"],
                            env=environment(KORVANE_PORT=sim.port),
                            capture_output=True, text=True, timeout=WAIT_SECONDS * 6)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    for expected in ("  versions                     Versions(mcu=7, hardware=2, dtp=1, bootloader=3)",
                     "  supply voltage (V)           12.6",
                     "  WWAN                         Wwan(wwan1=True, wakeup=False, wwan2=True)",
                     "listening for events for 0 s", "done"):
        assert expected in lines
    assert not [line for line in lines if "failed:" in line]
    # Only the program's own lines: the library's trace went to logging.
    assert lines[0].startswith("library version")
    assert not [line for line in lines if "=>" in line or "<=" in line or "Thread" in line or "Connect" in line]
    assert "\r" not in result.stdout
    assert result.stderr == ""


def test_read_all_example_without_a_board(tmp_path: Path) -> None:
    result = subprocess.run([sys.executable, str(ROOT / "examples" / "read_all.py"), "0"],
                            env=environment(KORVANE_PORT=str(tmp_path / "nothing")),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert f"cannot open {tmp_path / 'nothing'}: No such file or directory" in result.stderr
