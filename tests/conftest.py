"""Shared fixtures. The tests import the installed `varnline` module; run
them from outside the source tree (scripts/test.sh does)."""

from __future__ import annotations

import os
import pathlib
import shutil
import sys

import pytest

TESTS_DIR = pathlib.Path(__file__).resolve().parent
REPO_DIR = TESTS_DIR.parent
CORPUS_DIR = REPO_DIR.parent / "shared" / "corpus"

if str(TESTS_DIR) not in sys.path:
    sys.path.insert(0, str(TESTS_DIR))

import gs2asm  # noqa: E402

# In CI (CI=true) the sample corpus must be beside the repository: a test
# that would be skipped for want of it fails instead.
CORPUS_REQUIRED = os.environ.get("CI") == "true"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if (CORPUS_REQUIRED and report.skipped and not CORPUS_DIR.is_dir()
            and "corpus" in str(report.longrepr).lower()):
        report.outcome = "failed"
        report.longrepr = f"CI=true and the corpus is missing at {CORPUS_DIR}: {report.longrepr}"

# A small module in the compiler's layout: top-level code that jumps over the
# function bodies, `onCreated` with an if/else and a large literal, and
# `double(x)` returning an expression.
SAMPLE_LISTING = """
        Jmp @END
onCreated:
        PushArray
        EndParams
        FunctionStart
        Temp
        PushVariable "hp"
        AccessMember
        PushNumber 100
        GreaterThan
        Jne @ELSE
        Temp
        PushVariable "hp"
        AccessMember
        PushNumber 100
        Assign
        Jmp @DONE
ELSE:   Temp
        PushVariable "hp"
        AccessMember
        PushNumber 255
        Assign
DONE:   PushNumber 0
        Ret
        Jmp @END
double: PushArray
        PushVariable "x"
        EndParams
        FunctionStart
        PushVariable "x"
        ConvertToFloat
        PushNumber 2
        Multiply
        Ret
        Ret
END:
.function double double
.function onCreated onCreated
"""


@pytest.fixture(scope="session")
def cli():
    """The installed `varnline` command (or $VARNLINE_CLI)."""
    path = os.environ.get("VARNLINE_CLI") or shutil.which("varnline")
    if not path:
        pytest.skip("the varnline command is not installed (pip install .)")
    return path


@pytest.fixture(scope="session")
def sample_bytes() -> bytes:
    return gs2asm.assemble(SAMPLE_LISTING)


@pytest.fixture
def write_file(tmp_path):
    """Writes bytes to a fresh file and returns its path as a str."""
    counter = iter(range(1_000_000))

    def write(data: bytes, name: str | None = None) -> str:
        path = tmp_path / (name or f"file{next(counter)}.gs2bc")
        path.write_bytes(data)
        return str(path)

    return write


@pytest.fixture
def sample_path(write_file, sample_bytes) -> str:
    return write_file(sample_bytes, "sample.gs2bc")
