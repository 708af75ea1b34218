"""Node kind, edge category and cell type ids by name, read from the module's
own tables (kind_names(), category_names(), cell_type_names()), so that a
test says KIND.FUNCTION or CATEGORY.CALLS, never a number. A name missing
from a table is an AttributeError. The three tables share a few names
(IMPORTS, MESSAGE_TYPE), hence one namespace each."""
import types

import vesk_py


def _by_name(pairs):
    return types.SimpleNamespace(**{name: number for number, name in pairs})


KIND = _by_name(vesk_py.kind_names())
CATEGORY = _by_name(vesk_py.category_names())
CELL = _by_name(vesk_py.cell_type_names())
