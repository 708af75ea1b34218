"""Writes a just-linked file out and drops its pages from the page cache.

The linker leaves the module's pages cached as it wrote them, in small blocks,
and a block once cached stays that size: dropped, the module's pages are read
in again when a process first maps them, in the 2 MiB blocks its start-up asks
for (binding/src/module.cc), so every process after that maps its code and
constants a huge page at a time. Advice only: a platform without the calls,
or a file it cannot open, is left as it is.
"""
import os
import sys


def drop_cached_pages(path):
    if not hasattr(os, "posix_fadvise"):
        return False
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return False
    try:
        # Dirty pages are not dropped: written out first.
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        drop_cached_pages(arg)
