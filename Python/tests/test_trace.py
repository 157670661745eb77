"""The library's trace goes into logging (korvane.trace), never to the
program's standard output; connect(port=...) names the device."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import List

import pytest

import korvane

from conftest import WAIT_SECONDS, Simulator

PACKAGE = str(Path(korvane.__file__).resolve().parents[1])

# A program that prints, connects, reads and disconnects, and shows what
# its own logging handler got.
PROGRAM = """
import json, logging, sys
import korvane
records = []
handler = logging.Handler(logging.DEBUG)
handler.emit = lambda record: records.append((record.name, record.levelname, record.getMessage()))
logging.getLogger("korvane.trace").addHandler(handler)
logging.getLogger("korvane.trace").setLevel(logging.DEBUG)
print("before")
with korvane.connect(port=sys.argv[1]) as board:
    print("version", board.mcu_version())
print("after")
for record in records:
    print("record", json.dumps(record))
"""


def test_the_trace_goes_to_logging_and_never_to_standard_output(sim: Simulator) -> None:
    environment = {**os.environ, "PYTHONPATH": PACKAGE}
    environment.pop("KORVANE_PORT", None)
    result = subprocess.run([sys.executable, "-c", PROGRAM, sim.port], env=environment,
                            capture_output=True, text=True, timeout=WAIT_SECONDS * 3)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    own = [line for line in lines if not line.startswith("record ")]
    assert own == ["before", "version 7", "after"]
    records: List[List[str]] = [json.loads(line[len("record "):]) for line in lines if line.startswith("record ")]
    assert {(name, level) for name, level, _ in records} == {("korvane.trace", "DEBUG")}
    messages = [message for _, _, message in records]
    # One record per line, without line ends or empty records; "Thread End."
    # (which has no line end of its own) is a record too.
    assert "Write => f1 00 02 01 ac f2" in messages
    assert "Read  <= f1 00 02 01 07 86 f2  CRC:86(86)" in messages
    assert messages[0] == "Connect to COM6." and messages[-2:] == ["Disconnect.", "Thread End."]
    assert not [m for m in messages if not m or "\r" in m or "\n" in m or m != m.strip()]


def test_connect_takes_the_port_and_leaves_the_environment_alone(sim: Simulator,
                                                                 monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("KORVANE_PORT", "/nonexistent/ttyS5")
    monkeypatch.setenv("KORVANE_TRACE", "stdout")
    with korvane.connect(port=Path(sim.port)) as board:
        assert board.mcu_version() == 7
        assert os.environ["KORVANE_PORT"] == "/nonexistent/ttyS5"
        assert os.environ["KORVANE_TRACE"] == "stdout"
    with pytest.raises(TypeError):
        korvane.connect(port=5)  # type: ignore[arg-type]

