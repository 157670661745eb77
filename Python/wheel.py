"""The korvane package as a pure wheel, offline, and its checks.

    python3 wheel.py build OUTDIR      writes korvane-VERSION-py3-none-any.whl
    python3 wheel.py check WHEEL VERSION
    python3 wheel.py test OUTDIR VERSION   both

build runs ``pip wheel`` on a copy of this folder (the build leaves nothing
in the source tree) with Debian's setuptools and wheel, no index and no
build isolation, so nothing is downloaded. check looks at the wheel's files
and metadata, installs it into a fresh venv, imports it there, and shows
that on Windows the package looks for Korvane.dll where README.txt says.
"""

from __future__ import annotations

import email.parser
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import Dict, List

HERE = Path(__file__).resolve().parent

# What a pure wheel may not carry: compiled code, or a library of ours.
COMPILED = (".so", ".pyd", ".dll", ".dylib", ".exe", ".pyc", ".pyo", ".a", ".lib")
REQUIRED = ("korvane/__init__.py", "korvane/_native.py", "korvane/py.typed", "korvane/result_codes.tsv")


def offline_environment() -> Dict[str, str]:
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith("PIP_") and key not in ("PYTHONPATH", "http_proxy", "https_proxy")}
    environment.update(PIP_NO_INDEX="1", PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1",
                       PIP_NO_CACHE_DIR="1", PYTHONDONTWRITEBYTECODE="1")
    return environment


def build(outdir: Path) -> Path:
    outdir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        source = Path(work) / "korvane"
        # symlinks=False: the result-code table is a link to the tool's file;
        # the wheel holds its text.
        shutil.copytree(HERE, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "wheel.py", "*.pyc",
                                                                    "CMakeLists.txt", "_installed.py"))
        built = Path(work) / "wheel"
        subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "--no-index",
                        "--wheel-dir", str(built), str(source)],
                       env=offline_environment(), check=True, stdout=subprocess.DEVNULL, timeout=300)
        wheels = list(built.glob("*.whl"))
        if len(wheels) != 1:
            raise SystemExit(f"pip wheel made {len(wheels)} wheels")
        target = outdir / wheels[0].name
        shutil.copyfile(wheels[0], target)
    print(f"-- {target}")
    return target


def fail(problems: List[str]) -> None:
    for problem in problems:
        print(f"wheel: {problem}", file=sys.stderr)
    raise SystemExit(1)


def check_contents(wheel: Path, version: str) -> None:
    problems = []
    expected_name = f"korvane-{version}-py3-none-any.whl"
    if wheel.name != expected_name:
        problems.append(f"named {wheel.name}, not {expected_name}")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = f"korvane-{version}.dist-info"
        for name in names:
            if name.endswith(COMPILED):
                problems.append(f"holds a compiled file: {name}")
            if not (name.startswith("korvane/") or name.startswith(info + "/")):
                problems.append(f"holds a file outside the package: {name}")
        for name in REQUIRED:
            if name not in names:
                problems.append(f"lacks {name}")
        if "korvane/_installed.py" in names:
            problems.append("holds _installed.py, a build tree's library path")
        parser = email.parser.HeaderParser()
        wheel_info = parser.parsestr(archive.read(f"{info}/WHEEL").decode())
        if wheel_info.get("Root-Is-Purelib") != "true" or wheel_info.get_all("Tag") != ["py3-none-any"]:
            problems.append(f"WHEEL says Root-Is-Purelib {wheel_info.get('Root-Is-Purelib')}, "
                            f"tags {wheel_info.get_all('Tag')}")
        metadata = parser.parsestr(archive.read(f"{info}/METADATA").decode())
        for field, value in (("Name", "korvane"), ("Version", version), ("Requires-Python", ">=3.9")):
            if metadata.get(field) != value:
                problems.append(f"METADATA {field} is {metadata.get(field)!r}, not {value!r}")
        if "Operating System :: Microsoft :: Windows" not in (metadata.get_all("Classifier") or []):
            problems.append("METADATA does not name Windows")
        codes = archive.read("korvane/result_codes.tsv").decode()
        if "KORVANE_OK" not in codes:
            problems.append("result_codes.tsv is not the table")
    if problems:
        fail(problems)


# Run inside the venv: the package as Windows' Python would see it. There is
# no Windows Python here, so the platform is only named; what is shown is
# where the package looks for the DLL, not that Windows loads it.
WINDOWS_PATHS = r"""
import ctypes, os, sys
sys.platform = "win32"
ctypes.WINFUNCTYPE = ctypes.CFUNCTYPE
os.environ.pop("KORVANE_LIBRARY", None)
import korvane._native as native
here = os.path.dirname(os.path.abspath(native.__file__))
assert native.LIBRARY_NAME == "Korvane.dll", native.LIBRARY_NAME
assert native._candidates() == [os.path.join(here, "Korvane.dll"), "Korvane.dll"], native._candidates()
os.environ["KORVANE_LIBRARY"] = r"C:\sdk\x64\Korvane.dll"
assert native._candidates() == [r"C:\sdk\x64\Korvane.dll"], native._candidates()
print("windows-paths-ok")
"""

IMPORT = r"""
import importlib.metadata, importlib.resources, korvane
print(importlib.metadata.version("korvane"), korvane.__file__)
print(importlib.resources.files("korvane").joinpath("result_codes.tsv").is_file())
"""


def check_install(wheel: Path, version: str) -> None:
    with tempfile.TemporaryDirectory() as work:
        venv = Path(work) / "venv"
        subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=300)
        python = str(venv / "bin" / "python")
        environment = offline_environment()
        subprocess.run([python, "-m", "pip", "install", "--no-deps", str(wheel)], env=environment, check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        shown = subprocess.run([python, "-c", IMPORT], env=environment, cwd=work, capture_output=True, text=True,
                               check=True, timeout=60).stdout.split()
        problems = []
        if shown[0] != version:
            problems.append(f"installed as version {shown[0]}")
        if not shown[1].startswith(str(venv)):
            problems.append(f"imported from {shown[1]}, not from the venv")
        if shown[2] != "True":
            problems.append("result_codes.tsv is not among the installed package's files")
        windows = subprocess.run([python, "-c", WINDOWS_PATHS], env=environment, cwd=work, capture_output=True,
                                 text=True, timeout=60)
        if windows.returncode != 0 or "windows-paths-ok" not in windows.stdout:
            problems.append("on Windows it would not look for Korvane.dll beside itself: " + windows.stderr)
        if problems:
            fail(problems)
    print(f"-- {wheel.name}: pure, its metadata right; installed into a fresh venv and imported; "
          "on Windows it looks for Korvane.dll at KORVANE_LIBRARY, else beside itself, else by name")


def main(arguments: List[str]) -> None:
    if len(arguments) == 2 and arguments[0] == "build":
        build(Path(arguments[1]))
    elif len(arguments) == 3 and arguments[0] in ("check", "test"):
        wheel = build(Path(arguments[1])) if arguments[0] == "test" else Path(arguments[1])
        check_contents(wheel, arguments[2])
        check_install(wheel, arguments[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
