/* The module's constants (.rodata) start 16 MiB into the file and the address
   space, the gap a hole in the file (no disk blocks) that nothing touches.
   Before any of the module's code runs, the dynamic loader reads its symbol
   and relocation tables at the file's start, and the kernel reads around and
   ahead of those reads: on a disk with an 8 MiB read-ahead, the first 16 MiB
   of the file, in small blocks of the page cache that no later advice makes
   huge. Constants lying there (the parse tables of the grammars linked
   first, read all over by every parse) were then mapped a small page at a
   time in every process; past that reach, they are first read after the
   module's start-up has asked for huge pages. */
SECTIONS
{
  .rodata : ALIGN(0x1000000) { *(.rodata .rodata.* .gnu.linkonce.r.*) }
}
INSERT AFTER .rela.plt;
