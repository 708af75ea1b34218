"""The table every test of uses checks: each bound row (form, target,
caller) gives its target that caller, and no refused row's target has it.
Mixed into a test case of test_ts_modules.Case, which builds FILES once."""


class Table:
    BOUND, REFUSED = [], []

    def test_every_bound_row_gives_its_target_its_caller(self):
        for form, target, caller in self.BOUND:
            with self.subTest(form=form):
                self.assertIn(caller, self.repo.callers(target))

    def test_refused_rows_stay_unbound(self):
        for form, target, caller in self.REFUSED:
            with self.subTest(form=form):
                self.assertNotIn(caller, self.repo.callers(target))
