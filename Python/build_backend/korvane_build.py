"""The build backend of ``pip install ./Python``: Debian's setuptools.

pip builds a package in an environment of its own and would download the
backend named in pyproject.toml, and what the backend asks for (wheel),
into it; offline that fails. This module is only the way in: it imports
setuptools' backend and wheel from where the installing interpreter already
has them (a venv's own setuptools from Debian's python3-setuptools-whl,
Debian's python3-setuptools and python3-wheel) and hands every hook to
setuptools, asking pip for nothing more.
"""

from __future__ import annotations

import importlib
import sys
import sysconfig
from typing import Any, Dict, List, Optional

for _path in (sysconfig.get_path("purelib"), "/usr/lib/python3/dist-packages"):
    if _path not in sys.path:
        sys.path.append(_path)

from setuptools import build_meta as _backend  # type: ignore[import]  # noqa: E402

# setuptools builds the wheel with it: a missing one fails here, by name.
importlib.import_module("wheel")

build_sdist = _backend.build_sdist
build_wheel = _backend.build_wheel
prepare_metadata_for_build_wheel = _backend.prepare_metadata_for_build_wheel


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []
