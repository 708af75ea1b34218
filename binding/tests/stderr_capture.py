"""Captures what native code writes to file descriptor 2 during a block."""

import contextlib
import os
import sys
import tempfile


@contextlib.contextmanager
def captured_stderr():
    """Yields a list that holds the captured text (one str) once the block ends."""
    sys.stderr.flush()
    saved = os.dup(2)
    box = []
    with tempfile.TemporaryFile() as tmp:
        os.dup2(tmp.fileno(), 2)
        try:
            yield box
        finally:
            sys.stderr.flush()
            os.dup2(saved, 2)
            os.close(saved)
            tmp.seek(0)
            box.append(tmp.read().decode("utf-8", "replace"))


def quiet(call):
    """Runs `call` with file descriptor 2 captured: (its result, the text)."""
    with captured_stderr() as err:
        result = call()
    return result, err[0]
