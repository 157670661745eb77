"""pip install ./Python works offline, and importlib.metadata knows the
package's version, the project's own."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import korvane

ROOT = Path(__file__).resolve().parents[2]


def project_version() -> str:
    found = re.search(r"^project\(Korvane VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text(), re.MULTILINE)
    assert found
    return found.group(1)


def test_the_package_has_the_projects_version() -> None:
    assert korvane.__version__ == project_version()


@pytest.mark.skipif(not Path("/usr/lib/python3/dist-packages/setuptools").is_dir(),
                    reason="needs Debian's python3-setuptools")
def test_pip_installs_the_package_offline_into_a_venv(tmp_path: Path) -> None:
    # A copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "source"
    shutil.copytree(ROOT / "Python", source, ignore=shutil.ignore_patterns("tests", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    # No index and no proxy: a download would fail.
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith("PIP_") and key not in ("PYTHONPATH", "http_proxy", "https_proxy")}
    environment.update(PIP_NO_INDEX="1", PIP_CONFIG_FILE=os.devnull, PIP_DISABLE_PIP_VERSION_CHECK="1")
    result = subprocess.run([python, "-m", "pip", "install", str(source)], env=environment,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    code = ("import importlib.metadata, importlib.resources, korvane\n"
            "print(importlib.metadata.version('korvane'), korvane.__file__)\n"
            "print(importlib.resources.files('korvane').joinpath('result_codes.tsv').is_file())\n")
    shown = subprocess.run([python, "-c", code], env=environment, capture_output=True, text=True, timeout=60,
                           cwd=tmp_path, check=True).stdout.split()
    assert shown[0] == project_version()
    assert shown[1].startswith(str(venv))
    assert shown[2] == "True"

