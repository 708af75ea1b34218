"""Uses that C# defines, seen through a whole build: a using names its
namespace in full, whatever other namespaces end in the same name, and a
receiver the code types as nullable (`OrderSpec? p`, `p?.Check()`,
`p!.Check()`) binds as the plain one does.

Each row is one use whose target must have the row's caller, and each
refused row one the build must leave unbound."""

import unittest

from test_ts_modules import Case
from use_table import Table

CSHARP = {
    "src/App/Orders/Specs/OrderSpec.cs": "namespace App.Orders.Specs;\n\npublic class OrderSpec\n{\n"
                                         "    public void Check() { }\n}\n",
    # another namespace ending in .Specs, with a type of the same method
    "src/App/Users/Specs/UserSpec.cs": "namespace App.Users.Specs;\n\npublic class UserSpec\n{\n"
                                       "    public void Check() { }\n}\n",
    "src/App/Web/Handler.cs": """using App.Orders.Specs;

namespace App.Web;

public class Handler
{
    private OrderSpec? field;
    public void Plain(OrderSpec p) { p.Check(); }
    public void Nullable(OrderSpec? p) { p.Check(); }
    public void Conditional(OrderSpec p) { p?.Check(); }
    public void Forgiving(OrderSpec p) { p!.Check(); }
    public void Local() { OrderSpec? q = null; q.Check(); }
    public void Field() { field?.Check(); }
}
""",
}

H, CHECK = "App::Web::Handler::", "App::Orders::Specs::OrderSpec::Check"

CSHARP_BOUND = [
    ("a parameter", CHECK, H + "Plain"),
    ("a nullable parameter", CHECK, H + "Nullable"),
    ("a conditional call", CHECK, H + "Conditional"),
    ("a null-forgiving call", CHECK, H + "Forgiving"),
    ("a nullable local", CHECK, H + "Local"),
    ("a conditional call on a nullable field", CHECK, H + "Field"),
]

# The other namespace's type of the same method is never reached.
CSHARP_REFUSED = [(form, "App::Users::Specs::UserSpec::Check", caller) for form, _, caller in CSHARP_BOUND]


class CsharpUses(Table, Case):
    FILES, BOUND, REFUSED = CSHARP, CSHARP_BOUND, CSHARP_REFUSED

    def test_a_using_reaches_its_namespace_in_full(self):
        self.assertEqual(self.repo.imports("src::App::Web::Handler"), ["App::Orders::Specs"])


if __name__ == "__main__":
    unittest.main()
