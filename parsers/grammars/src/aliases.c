/* The Dart grammar we ship is the "orchard" fork; everything else asks for tree_sitter_dart. */
typedef struct TSLanguage TSLanguage;
const TSLanguage *tree_sitter_dart_orchard(void);
const TSLanguage *tree_sitter_dart(void) { return tree_sitter_dart_orchard(); }
