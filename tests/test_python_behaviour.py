"""How the module behaves as a Python citizen under sustained use: repeated
calls keep process memory and reference counts flat, calls from several
threads (each holding the interpreter lock for the whole call) give exactly
the sequential results, and no exception (of any kind
the module raises) leaves a Decompiler in a changed or unusable state."""

from __future__ import annotations

import gc
import os
import sys
import threading

import pytest
import varnline
from conftest import CORPUS_DIR
from gs2asm import assemble

CORPUS_FILES = sorted(CORPUS_DIR.glob("*.gs2bc")) if CORPUS_DIR.is_dir() else []

# Inputs that end in each kind of failure a bytes call can raise.
BAD_SECTION = b"\0\0\0\x09\0\0\0\0"
# SetArray is not decoded by the default handlers: a RuntimeError.
UNSUPPORTED_OPCODE = assemble("PushVariable \"a\"\nPushNumber 1\nSetArray\nRet")
# x; (Copy; Add) x 40 asks for a tree of 2^40 nodes: a RuntimeError naming the limit.
DOUBLING_COPIES = assemble('PushVariable "x"\n' + "Copy\nAdd\n" * 40 + "Pop\nRet")


def outcome(call):
    """The result of a call as a comparable value: ("ok", text) or
    (exception type, message)."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - every kind is compared
        return (type(error), str(error))


def rss_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def workload(sample_bytes):
    """Inputs covering success and the cheap failure paths: the corpus files
    of moderate size (or the sample when the corpus is absent) plus the bad
    inputs above. The doubling copies (about a second each, they build two
    million nodes before the limit stops them) and the largest files are
    used sparingly by the callers."""
    inputs = [path.read_bytes() for path in CORPUS_FILES if path.stat().st_size <= 20_000] or [sample_bytes]
    return inputs + [BAD_SECTION, UNSUPPORTED_OPCODE, b""]


def test_ten_thousand_calls_keep_memory_flat(sample_bytes, sample_path):
    inputs = workload(sample_bytes)
    large = [path.read_bytes() for path in CORPUS_FILES if path.stat().st_size > 20_000]
    allman = varnline.Decompiler()
    kandr = varnline.Decompiler(indent_style="kandr", format_hex=False)

    def one_call(i):
        d = kandr if i % 2 else allman
        try:
            if i % 97 == 0:
                d.decompile_function(sample_path, "missing")
            elif i % 2000 == 1:
                d.decompile_bytes(DOUBLING_COPIES)
            elif large and i % 500 == 3:
                d.decompile_bytes(large[i % len(large)])
            else:
                d.decompile_bytes(inputs[i % len(inputs)])
        except (ValueError, RuntimeError, LookupError):
            pass

    # Warm-up: the allocator's arenas, interned strings and the handler
    # registry settle during the first rounds.
    for i in range(2 * len(inputs) + 2):
        one_call(i)
    gc.collect()
    before = rss_bytes()
    for i in range(10_000):
        one_call(i)
    gc.collect()
    growth = rss_bytes() - before
    # A leak of even one small allocation per call would show as several
    # megabytes here; allocator noise stays far below this bound.
    assert growth < 16 * 1024 * 1024, f"RSS grew by {growth / 1e6:.1f} MB over 10,000 calls"


def test_calls_hold_no_references_to_arguments_or_the_object(sample_bytes, sample_path):
    data = bytes(sample_bytes)  # a private object whose count nothing else touches
    d = varnline.Decompiler(indent_style="kandr")
    name = "".join(["dou", "ble"])  # not interned
    missing = "".join(["mis", "sing"])
    counts = lambda: (sys.getrefcount(data), sys.getrefcount(d), sys.getrefcount(name),  # noqa: E731
                      sys.getrefcount(missing), sys.getrefcount(BAD_SECTION))
    before = counts()
    for _ in range(200):
        text = d.decompile_bytes(data)
        assert sys.getrefcount(text) == 2  # only `text` and the call's argument
        d.decompile_function(sample_path, name)
        with pytest.raises(LookupError):
            d.decompile_function(sample_path, missing)
        with pytest.raises(ValueError):
            d.decompile_bytes(BAD_SECTION)
        with pytest.raises(TypeError):
            d.decompile_bytes(bytearray(data))
    del text
    assert counts() == before


def test_threads_get_exactly_the_sequential_results(sample_bytes):
    inputs = workload(sample_bytes)
    option_sets = [{}, {"indent_style": "kandr"}, {"format_hex": False}, {"indent_style": "KANDR", "format_hex": False}]
    expected = {
        (i, j): outcome(lambda: varnline.Decompiler(**options).decompile_bytes(data))
        for i, data in enumerate(inputs)
        for j, options in enumerate(option_sets)
    }
    # The work must run real native code in each thread, not only fail early.
    assert any(kind == "ok" for kind, _ in expected.values())

    results: dict[int, dict] = {}
    errors: list[BaseException] = []
    start = threading.Barrier(6)
    shared = varnline.Decompiler(**option_sets[1])

    def worker(t):
        try:
            # One object per thread, one object shared by all threads, and
            # the module function, in different orders.
            own = varnline.Decompiler(**option_sets[t % len(option_sets)])
            got = {}
            start.wait()
            for round_ in range(3):
                order = range(len(inputs)) if (t + round_) % 2 == 0 else reversed(range(len(inputs)))
                for i in order:
                    j = t % len(option_sets)
                    got[(i, j, round_)] = outcome(lambda: own.decompile_bytes(inputs[i]))
                    got[(i, 0, round_, "module")] = outcome(lambda: varnline.decompile_bytes(inputs[i]))
                    got[(i, 1, round_, "shared")] = outcome(lambda: shared.decompile_bytes(inputs[i]))
            results[t] = got
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert len(results) == 6
    for got in results.values():
        for key, value in got.items():
            assert value == expected[key[0], key[1]], key


def test_calls_between_constant_thread_switches_keep_their_results(sample_bytes):
    # Every call holds the interpreter lock from start to end, so two calls
    # never run at once and nothing can mix inside one. With a very short
    # switch interval the threads take turns between calls as often as the
    # interpreter allows: what this checks is that a call's result depends
    # on nothing left behind by the calls other threads made just before it.
    inputs = workload(sample_bytes)[:20]
    expected = [outcome(lambda: varnline.decompile_bytes(data)) for data in inputs]
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        mismatches = []

        def worker():
            for _ in range(5):
                for data, want in zip(inputs, expected):
                    if outcome(lambda: varnline.decompile_bytes(data)) != want:
                        mismatches.append(data[:16])

        threads = [threading.Thread(target=worker) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(old)
    assert mismatches == []


def failing_calls(d, sample_path, tmp_path):
    """(name, call, exception type) for every kind of failure a user can
    cause through a Decompiler object."""
    return [
        ("bad section", lambda: d.decompile_bytes(BAD_SECTION), ValueError),
        ("empty bytes", lambda: d.decompile_bytes(b""), ValueError),
        ("unsupported opcode", lambda: d.decompile_bytes(UNSUPPORTED_OPCODE), RuntimeError),
        ("copy limit", lambda: d.decompile_bytes(DOUBLING_COPIES), RuntimeError),
        ("missing function", lambda: d.decompile_function(sample_path, "Double"), LookupError),
        ("missing file", lambda: d.decompile_file(str(tmp_path / "none.gs2bc")), OSError),
        ("directory", lambda: d.decompile_file(str(tmp_path)), OSError),
        ("NUL in path", lambda: d.decompile_function("a\0b", "f"), OSError),
        ("bytearray", lambda: d.decompile_bytes(bytearray(b"x")), TypeError),
        ("no argument", lambda: d.decompile_bytes(), TypeError),
        ("path object", lambda: d.decompile_file(tmp_path), TypeError),
        ("int flag", lambda: setattr(d, "format_hex", 1), TypeError),
        ("bytes style", lambda: setattr(d, "indent_style", b"allman"), TypeError),
        ("read option", lambda: d.format_hex, AttributeError),
        ("delete option", lambda: delattr(d, "indent_style"), AttributeError),
        ("new attribute", lambda: setattr(d, "verbose", True), AttributeError),
    ]


@pytest.mark.parametrize("options", [{}, {"indent_style": "kandr", "format_hex": False}], ids=["defaults", "kandr-decimal"])
def test_every_exception_leaves_the_decompiler_usable(options, sample_bytes, sample_path, tmp_path):
    reference = varnline.Decompiler(**options)
    want_module = reference.decompile_bytes(sample_bytes)
    want_function = reference.decompile_function(sample_path, "double")
    d = varnline.Decompiler(**options)
    for name, call, exception in failing_calls(d, sample_path, tmp_path):
        with pytest.raises(exception):
            call()
        # Same options, same output: the failure changed nothing stored.
        assert d.decompile_bytes(sample_bytes) == want_module, name
        assert d.decompile_function(sample_path, "double") == want_function, name
    # The object still takes new options after all of that.
    d.indent_style = "allman" if options else "kandr"
    assert d.decompile_bytes(sample_bytes) != want_module


def test_a_failure_in_a_later_function_returns_nothing_partial(sample_bytes):
    # The entry code decompiles; the second function does not. The call
    # raises, and a following call on good input is unaffected.
    data = assemble(
        """
        Jmp @END
ok:     PushArray
        EndParams
        FunctionStart
        PushNumber 1
        Ret
        Jmp @END
bad:    PushArray
        EndParams
        FunctionStart
        PushVariable "a"
        PushNumber 1
        SetArray
        Ret
END:    Ret
.function ok ok
.function bad bad
"""
    )
    d = varnline.Decompiler()
    with pytest.raises(RuntimeError) as error:
        d.decompile_bytes(data)
    assert str(error.value)
    assert d.decompile_bytes(sample_bytes) == varnline.decompile_bytes(sample_bytes)


def test_deepest_expression_in_a_thread_with_a_small_stack():
    # musl and some embedders give threads 128-256 KiB; the nesting limit
    # should keep every tree walk inside such a stack. Run apart, since a
    # stack overflow takes the whole process down.
    import subprocess
    import textwrap

    from conftest import TESTS_DIR

    code = textwrap.dedent(
        f"""
        import sys, threading
        sys.path.insert(0, {str(TESTS_DIR)!r})
        import varnline
        from test_stress import deep_sum
        data = deep_sum(2045)  # the deepest sum the limit allows
        threading.stack_size(256 * 1024)
        result = []
        thread = threading.Thread(target=lambda: result.append(varnline.decompile_bytes(data)))
        thread.start()
        thread.join()
        print(result[0].count(" + y"))
        """
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-500:]
    assert run.stdout.strip() == "2045"
