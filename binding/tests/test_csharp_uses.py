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



# A receiver's type is the type of that name the file sees: its namespace's
# and the enclosing ones', a using's or an alias's; a type of that name no
# using puts in scope is no type of it.
SCOPED = {
    "src/Lib/Mail/Mailer.cs": "namespace Lib.Mail;\n\npublic class Mailer\n{\n    public void Send() { }\n}\n",
    "src/Lib/Audit/Auditor.cs": "namespace Lib.Audit;\n\npublic class Auditor\n{\n    public void Note() { }\n}\n"
                                "\npublic class Step\n{\n    public void Go() { }\n}\n",
    "src/Lib/Clock.cs": "namespace Lib;\n\npublic class Clock\n{\n    public void Tick() { }\n}\n",
    "src/Lib/Jobs/Queue.cs": "namespace Lib.Jobs\n{\n    public class Queue\n    {\n        public void Push() { }\n"
                             "    }\n}\n",
    "src/Global.cs": "public class Registry\n{\n    public void Add() { }\n}\n",
    "src/App/Job.cs": """using Lib.Mail;
using Log = Lib.Audit.Auditor;

namespace Lib.Jobs;

public class Job
{
    private Mailer _mailer;
    private Clock _clock;
    private Queue _queue;
    private Log _log;
    private Registry _registry;
    private Auditor _auditor;
    private Step _step;
    public void Used() { _mailer.Send(); }
    public void Enclosing() { _clock.Tick(); }
    public void Same() { _queue.Push(); }
    public void Aliased() { _log.Note(); }
    public void NoNamespace() { _registry.Add(); }
    public void Made() { new Mailer().Send(); }
    public void OutOfScope(Auditor a) { _auditor.Note(); a.Note(); new Auditor().Note(); _step.Go(); }
}
""",
}

J = "Lib::Jobs::Job::"

SCOPED_BOUND = [
    ("a field of a type a using names", "Lib::Mail::Mailer::Send", J + "Used"),
    ("a field of the enclosing namespace's type", "Lib::Clock::Tick", J + "Enclosing"),
    ("a field of the namespace's type in another file", "Lib::Jobs::Queue::Push", J + "Same"),
    ("a field of an alias", "Lib::Audit::Auditor::Note", J + "Aliased"),
    ("a field of a type in no namespace", "src::Registry::Add", J + "NoNamespace"),
    ("a type a using names, made in place", "Lib::Mail::Mailer::Send", J + "Made"),
]

# A field, a parameter and a made type whose namespace the file does not use.
SCOPED_REFUSED = [
    ("a type no using names", "Lib::Audit::Auditor::Note", J + "OutOfScope"),
    ("another type no using names", "Lib::Audit::Step::Go", J + "OutOfScope"),
]


class CsharpReceiversInScope(Table, Case):
    FILES, BOUND, REFUSED = SCOPED, SCOPED_BOUND, SCOPED_REFUSED


if __name__ == "__main__":
    unittest.main()
