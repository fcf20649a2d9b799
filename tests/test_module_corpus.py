"""Every real compiled file of the shared corpus loads: it decompiles, or
fails in a function with a RuntimeError, but never with a loader error."""

from __future__ import annotations

import os

import pytest
import varnline
from conftest import CORPUS_DIR

CORPUS_FILES = sorted(CORPUS_DIR.glob("*.gs2bc")) if CORPUS_DIR.is_dir() else []


@pytest.mark.skipif(not CORPUS_FILES, reason="shared corpus not found beside the repository")
@pytest.mark.parametrize("path", CORPUS_FILES, ids=[path.name for path in CORPUS_FILES])
def test_corpus_file_loads(path):
    d = varnline.Decompiler()
    try:
        text = d.decompile_file(str(path))
    except RuntimeError as error:
        # A function the decompiler cannot handle is reported with a reason.
        assert str(error)
        return
    assert text.endswith("\n")
    assert text == varnline.decompile_bytes(path.read_bytes())


def test_the_corpus_is_there_in_ci():
    """CI runs beside ../shared/corpus; without it the corpus tests would
    prove nothing, so CI=true makes its absence a failure."""
    if os.environ.get("CI") != "true":
        pytest.skip("CI is not set: the corpus is optional")
    assert CORPUS_FILES, f"no .gs2bc files in {CORPUS_DIR}"
