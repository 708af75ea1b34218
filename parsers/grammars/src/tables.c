/* Where a grammar's parse and lex tables lie in memory.
 *
 * The generated tables (a grammar's dense and small parse tables, its lex
 * modes, its primary states) are constants of the module, next to one
 * another; a parse reads them all over. Built with the runtime, whose private
 * headers say the language's layout. */
#include <stdint.h>

#include "./language.h"

/* The end of the small parse table's last row: its group count, then per
 * group a value, a symbol count and the symbols. */
static const uint16_t *small_table_end(const TSLanguage *l) {
  if (l->state_count <= l->large_state_count || !l->small_parse_table || !l->small_parse_table_map) return NULL;
  const uint16_t *row = l->small_parse_table + l->small_parse_table_map[l->state_count - l->large_state_count - 1];
  uint16_t groups = *row++;
  for (uint16_t g = 0; g < groups; ++g) row += 2 + row[1];
  return row;
}

/* The lowest start and the highest end of those tables; both zero when the
 * language has none. */
void vesk_ts_language_tables(const TSLanguage *l, uintptr_t *lo, uintptr_t *hi) {
  const void *ranges[][2] = {
      {l->parse_table, l->parse_table ? l->parse_table + (uintptr_t)l->large_state_count * l->symbol_count : NULL},
      {l->small_parse_table_map,
       l->small_parse_table_map ? l->small_parse_table_map + (l->state_count - l->large_state_count) : NULL},
      {l->small_parse_table, small_table_end(l)},
      {l->lex_modes, l->lex_modes ? l->lex_modes + l->state_count : NULL},
      {l->primary_state_ids, l->primary_state_ids ? l->primary_state_ids + l->state_count : NULL},
  };
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (unsigned i = 0; i < sizeof ranges / sizeof ranges[0]; ++i) {
    if (!ranges[i][0] || !ranges[i][1]) continue;
    if ((uintptr_t)ranges[i][0] < low) low = (uintptr_t)ranges[i][0];
    if ((uintptr_t)ranges[i][1] > high) high = (uintptr_t)ranges[i][1];
  }
  *lo = high > low ? low : 0;
  *hi = high > low ? high : 0;
}

/* The grammar's symbol names by symbol, aliases included (what
 * ts_language_symbol_name answers for each symbol below the count), and how
 * many there are: a table filled once per grammar reads them all, a call
 * each saved. */
const char *const *vesk_ts_symbol_names(const TSLanguage *l, uint32_t *count) {
  *count = l->symbol_count + l->alias_count;
  return l->symbol_names;
}
