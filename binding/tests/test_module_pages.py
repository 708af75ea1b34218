"""The module's own pages: its read-only segments laid out on 2 MiB boundaries
and advised for huge pages by its first constructor, before any other of its
constructors runs (a file page cached small before the advice stays small),
and its constants past what the loader's first reads read ahead.

Only the file's headers and its link-time tables are read, never the segments
themselves: a read would cache their pages in small blocks."""

import ctypes
import importlib.util
import mmap
import os
import struct
import tempfile
import unittest

import vesk_py

HUGE = 2 << 20
# How far into the file the kernel reads ahead of the loader's reads of the
# module's tables, on a disk with an 8 MiB read-ahead (twice that: a read
# around the first fault, then one ahead of it).
LOADER_READ_REACH = 16 << 20
# The tables the loader reads before any of the module's code runs.
LOADER_TABLES = (".dynsym", ".dynstr", ".gnu.hash", ".gnu.version", ".gnu.version_r", ".rela.dyn", ".rela.plt")
PT_LOAD = 1
PF_W = 2
MODULE = os.path.realpath(vesk_py.__file__)


def read_at(f, offset, size):
    f.seek(offset)
    return f.read(size)


def elf_tables():
    """The module's loadable segments and its sections by name (ELF64, little-endian)."""
    with open(MODULE, "rb") as f:
        head = read_at(f, 0, 64)
        if head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
            raise unittest.SkipTest("not a 64-bit little-endian ELF module")
        phoff, shoff = struct.unpack_from("<QQ", head, 0x20)
        phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", head, 0x36)
        segments = []
        for i in range(phnum):
            p_type, p_flags, p_offset, p_vaddr, _, p_filesz, p_memsz, _ = struct.unpack(
                "<IIQQQQQQ", read_at(f, phoff + i * phentsize, 56))
            if p_type == PT_LOAD:
                segments.append((p_flags, p_offset, p_vaddr, p_filesz, p_memsz))
        raw = [struct.unpack("<IIQQQQIIQQ", read_at(f, shoff + i * shentsize, 64)) for i in range(shnum)]
        names = read_at(f, raw[shstrndx][4], raw[shstrndx][5])
        sections = {}
        for s in raw:
            name = names[s[0]:names.index(b"\0", s[0])].decode()
            sections[name] = {"addr": s[3], "offset": s[4], "size": s[5], "link": s[7]}

        def section_bytes(name):
            s = sections[name]
            return read_at(f, s["offset"], s["size"])

        comment = section_bytes(".comment") if ".comment" in sections else b""
        if b"LLD" not in comment:
            raise unittest.SkipTest("the module was not linked by lld (its layout is the linker's default)")
        # The address the first slot of the constructor list holds once relocated.
        init = sections[".init_array"]
        first = struct.unpack("<Q", read_at(f, init["offset"], 8))[0]
        rela = section_bytes(".rela.dyn") if ".rela.dyn" in sections else b""
        for i in range(0, len(rela) - 23, 24):
            r_offset, r_info, r_addend = struct.unpack_from("<QQq", rela, i)
            if r_offset == init["addr"] and r_info & 0xFFFFFFFF == 8:  # a relative relocation
                first = r_addend
        first_name = None
        if ".symtab" in sections:
            symtab = section_bytes(".symtab")
            strtab = section_bytes(".strtab")
            for i in range(0, len(symtab) - 23, 24):
                st_name, st_info, _, _, st_value, _ = struct.unpack_from("<IBBHQQ", symtab, i)
                if st_value == first and st_info & 0xF == 2:  # a function
                    first_name = strtab[st_name:strtab.index(b"\0", st_name)].decode()
                    break
    return segments, first_name, sections


class ModulePages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/proc/self/smaps"):
            raise unittest.SkipTest("no /proc/self/smaps")
        cls.segments, cls.first_constructor, cls.sections = elf_tables()
        cls.read_only = [s for s in cls.segments if not s[0] & PF_W]

    def test_read_only_segments_start_on_huge_page_boundaries(self):
        self.assertGreaterEqual(len(self.read_only), 2)  # the constants and the code
        for flags, offset, vaddr, filesz, memsz in self.read_only:
            self.assertEqual(offset % HUGE, 0, hex(offset))
            self.assertEqual(vaddr % HUGE, 0, hex(vaddr))

    def test_the_constants_lie_past_the_loaders_reads(self):
        constants = self.sections[".rodata"]
        self.assertGreaterEqual(constants["offset"], LOADER_READ_REACH, hex(constants["offset"]))
        self.assertGreaterEqual(constants["addr"], LOADER_READ_REACH, hex(constants["addr"]))
        self.assertEqual(constants["offset"] % HUGE, 0, hex(constants["offset"]))
        read_by_loader = [self.sections[n] for n in LOADER_TABLES if n in self.sections]
        self.assertTrue(read_by_loader)
        for table in read_by_loader:
            self.assertLessEqual(table["offset"] + table["size"], HUGE)

    def test_the_advice_is_the_first_constructor(self):
        if self.first_constructor is None:
            self.skipTest("the module carries no symbol table")
        self.assertIn("advise_own_segments", self.first_constructor)

    def test_read_only_mappings_are_advised_for_huge_pages(self):
        if not os.path.exists("/sys/kernel/mm/transparent_hugepage"):
            self.skipTest("no transparent huge pages in this kernel")
        st = os.stat(MODULE)
        seen = 0
        with open("/proc/self/smaps") as f:
            mapping = None
            for line in f:
                fields = line.split()
                if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                    mapping = None
                    major, minor = (int(x, 16) for x in fields[3].split(":"))
                    if int(fields[4]) == st.st_ino and os.makedev(major, minor) == st.st_dev:
                        mapping = (fields[1], int(fields[2], 16))
                elif mapping and fields[0] == "VmFlags:":
                    perms, offset = mapping
                    inside = any(o <= offset < o + filesz for _, o, _, filesz, _ in self.read_only)
                    if inside and perms.startswith("r") and "w" not in perms:
                        seen += 1
                        self.assertIn("hg", fields[1:], f"{perms} at {offset:#x}")
        self.assertGreaterEqual(seen, 2)


def resident_pages(path):
    """How many of a file's pages are in the page cache (mapped, never touched)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
    libc.mincore.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
    libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    size = os.path.getsize(path)
    pages = (size + mmap.PAGESIZE - 1) // mmap.PAGESIZE
    fd = os.open(path, os.O_RDONLY)
    try:
        at = libc.mmap(None, size, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0)
        if at is None or at == ctypes.c_void_p(-1).value:
            raise OSError(ctypes.get_errno(), "mmap")
        try:
            vec = (ctypes.c_ubyte * pages)()
            if libc.mincore(at, size, vec) != 0:
                raise OSError(ctypes.get_errno(), "mincore")
            return sum(v & 1 for v in vec)
        finally:
            libc.munmap(at, size)
    finally:
        os.close(fd)


class DroppedAfterTheLink(unittest.TestCase):
    """The build's last step for the module: its pages written out and dropped from the cache."""

    def test_a_just_written_file_leaves_the_cache(self):
        source = os.environ.get("VESK_SOURCE_DIR")
        if not source or not hasattr(os, "posix_fadvise"):
            self.skipTest("needs VESK_SOURCE_DIR and posix_fadvise")
        spec = importlib.util.spec_from_file_location(
            "drop_cached_pages", os.path.join(source, "binding", "cmake", "drop_cached_pages.py"))
        script = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(script)
        # Beside the module: a file system whose page cache can be dropped.
        with tempfile.TemporaryDirectory(dir=os.path.dirname(MODULE)) as d:
            path = os.path.join(d, "linked.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(1 << 20))  # cached and dirty, as a linker leaves its output
            if resident_pages(path) == 0:
                self.skipTest("this file system keeps no written pages in the cache")
            self.assertTrue(script.drop_cached_pages(path))
            self.assertEqual(resident_pages(path), 0)
            self.assertFalse(script.drop_cached_pages(os.path.join(d, "missing.bin")))


if __name__ == "__main__":
    unittest.main()
