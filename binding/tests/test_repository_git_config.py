"""The analysed repository's git configuration runs nothing: each hostile
entry (filters, text conversions, diff drivers, fsmonitor, hooks, pager,
signature program, transports of a lazy fetch, a dirty submodule's own filter)
against every call that runs git on a revision or the history."""

import os
import shlex
import warnings

import git_fixture
import vesk_py
from stderr_capture import captured_stderr
from test_history import HistoryCase, commit, write


def git(repo, *args, stdin=None):
    return git_fixture.git(repo, *args, stdin=stdin, when=1700000000)


# Every call that runs git on a revision or on the history, on a repository
# whose HEAD~1 differs from HEAD and from the working tree.
CALLS = {
    "graph_delta": lambda repo: vesk_py.graph_delta(repo, "HEAD~1"),
    "tests_for_rev": lambda repo: vesk_py.tests_for_rev(repo, "HEAD~1"),
    "diff_impact_vs_rev": lambda repo: vesk_py.diff_impact_vs_rev(repo, "HEAD~1"),
    "patterns_vs_rev": lambda repo: vesk_py.patterns_vs_rev(repo, "HEAD~1"),
    "patterns_vs_rev_experimental": lambda repo: vesk_py.patterns_vs_rev_experimental(repo, "HEAD~1"),
    "review_vs_rev": lambda repo: vesk_py.review_vs_rev(repo, "HEAD~1"),
    "contract_breaks_vs_rev": lambda repo: vesk_py.contract_breaks_vs_rev(repo, "HEAD~1"),
    "cochange_vs_rev": lambda repo: vesk_py.cochange_vs_rev(repo, "HEAD~1"),
    "timeline_build": lambda repo: vesk_py.timeline_build(repo, revs=2),
    "history_sync": lambda repo: vesk_py.history_sync(repo, blame=True),
}

HOOKS = ["post-index-change", "reference-transaction", "post-checkout", "pre-commit", "post-commit", "pre-auto-gc",
         "fsmonitor-watchman", "post-rewrite"]


class HostileConfig(HistoryCase):
    prefix = "vesk_gitconfig_"

    def marker(self, entry):
        """A shell command that leaves the entry's marker file."""
        return f"touch {shlex.quote(os.path.join(self.markers, entry))}"

    def fixture(self, entry):
        """HEAD~1 and HEAD of a small repository whose every file is filtered
        and diffed by a driver named `evil`; the working tree edits one file
        and leaves another stat-dirty with its bytes unchanged, so that git
        must read both through their filters to compare them."""
        repo = self.repo(entry.replace(" ", "-"))
        write(repo, ".gitattributes", "* filter=evil diff=evil\n")
        write(repo, "src/orders.ts", "export function total(p: number) { return p + 1; }\n")
        write(repo, "src/orders.test.ts", "import { total } from './orders';\ntest('t', () => total(1));\n")
        commit(repo, "one")
        write(repo, "src/util.ts", "export function helper() { return 2; }\n")
        commit(repo, "two")
        write(repo, "src/orders.ts", "export function total(p: number) { return p + 2; }\n")
        os.utime(os.path.join(repo, "src", "util.ts"), (1000000000, 1000000000))
        return repo

    def config(self, repo, *pairs):
        for key, value in pairs:
            git(repo, "config", key, value)

    def lazy_fetch(self, repo, url, *extra):
        """A partial clone missing a blob of HEAD~1, its promisor remote at `url`."""
        blob = git(repo, "rev-parse", "HEAD~1:src/orders.ts")
        os.remove(os.path.join(repo, ".git", "objects", blob[:2], blob[2:]))
        self.config(repo, ("core.repositoryformatversion", "1"), ("extensions.partialClone", "origin"),
                    ("remote.origin.url", url), ("remote.origin.promisor", "true"), *extra)

    def signed_head(self, repo):
        """HEAD replaced by the same commit carrying a signature to verify."""
        body = git(repo, "cat-file", "commit", "HEAD") + "\n"
        head, _, message = body.partition("\n\n")
        signature = "gpgsig -----BEGIN PGP SIGNATURE-----\n \n x\n -----END PGP SIGNATURE-----"
        signed = git(repo, "hash-object", "-t", "commit", "-w", "--stdin",
                     stdin=f"{head}\n{signature}\n\n{message}".encode())
        git(repo, "update-ref", "refs/heads/main", signed)

    def dirty_submodule(self, repo, entry):
        """A submodule whose own configuration filters its files, one of them
        stat-dirty with its bytes unchanged."""
        source = os.path.join(self.tmp, entry.replace(" ", "-") + "-sub")
        os.mkdir(source)
        git(source, "init", "-q", "-b", "main")
        write(source, "s.txt", "sub\n")
        write(source, ".gitattributes", "* filter=subevil\n")
        commit(source, "sub")
        git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", source, "sub")
        commit(repo, "with sub")
        sub = os.path.join(repo, "sub")
        git(sub, "config", "filter.subevil.clean", f"sh -c {shlex.quote(self.marker(entry) + '; cat')}")
        os.utime(os.path.join(sub, "s.txt"), (1000000000, 1000000000))

    def entries(self):
        """(name, setup of the repository, whether the calls may fail)."""
        m = self.marker
        cat = lambda e: f"sh -c {shlex.quote(m(e) + '; cat')}"
        run = lambda e: f"sh -c {shlex.quote(m(e) + '; exit 1')}"
        hooks_dir = os.path.join(self.tmp, "hooks")

        def hooks(repo):
            os.makedirs(hooks_dir, exist_ok=True)
            for name in HOOKS:
                for where in (hooks_dir, os.path.join(repo, ".git", "hooks")):
                    path = os.path.join(where, name)
                    write(where, name, f"#!/bin/sh\n{m('hooks')}\n")
                    os.chmod(path, 0o755)
            self.config(repo, ("core.hooksPath", hooks_dir))

        def odd_name(repo):
            write(repo, ".gitattributes", "* filter=x=y.z\n")
            with open(os.path.join(repo, ".git", "config"), "a") as f:
                f.write(f'[filter "x=y.z"]\n\tclean = "{cat("filter with an odd name")}"\n')

        return [
            ("filter clean", lambda r: self.config(r, ("filter.evil.clean", cat("filter clean"))), False),
            ("filter smudge", lambda r: self.config(r, ("filter.evil.smudge", cat("filter smudge"))), False),
            ("filter process", lambda r: self.config(r, ("filter.evil.process", run("filter process"))), False),
            ("required filter", lambda r: self.config(r, ("filter.evil.clean", cat("required filter")),
                                                      ("filter.evil.required", "true")), False),
            ("filter with an odd name", odd_name, False),
            ("text conversion", lambda r: self.config(r, ("diff.evil.textconv", run("text conversion"))), False),
            ("external diff", lambda r: self.config(r, ("diff.external", run("external diff"))), False),
            ("diff driver command", lambda r: self.config(r, ("diff.evil.command", run("diff driver command"))),
             False),
            ("fsmonitor", lambda r: self.config(r, ("core.fsmonitor", run("fsmonitor"))), False),
            ("hooks", hooks, False),
            ("pager", lambda r: self.config(r, ("core.pager", run("pager")), ("pager.diff", run("pager")),
                                            ("pager.log", run("pager")), ("pager.blame", run("pager"))), False),
            ("signature program", lambda r: (self.signed_head(r), self.config(
                r, ("log.showSignature", "true"), ("gpg.program", run("signature program")))), False),
            ("ssh command", lambda r: self.lazy_fetch(r, "ssh://example.invalid/x",
                                                      ("core.sshCommand", run("ssh command"))), True),
            ("remote helper", lambda r: self.lazy_fetch(r, "ext::" + run("remote helper").replace(" ", "% "),
                                                        ("protocol.ext.allow", "always")), True),
            ("dirty submodule filter", lambda r: self.dirty_submodule(r, "dirty submodule filter"), False),
        ]

    def test_no_program_of_the_repository_runs(self):
        self.markers = os.path.join(self.tmp, "markers")
        os.mkdir(self.markers)
        os.environ["VESK_NO_PERSIST"] = "1"
        for entry, setup, may_fail in self.entries():
            repo = self.fixture(entry)
            setup(repo)
            for name, call in CALLS.items():
                with self.subTest(entry=entry, call=name):
                    with captured_stderr(), warnings.catch_warnings():
                        warnings.simplefilter("ignore", DeprecationWarning)
                        try:
                            call(repo)
                        except (ValueError, RuntimeError):
                            if not may_fail:
                                raise
                    ran = sorted(os.listdir(self.markers))
                    for name in ran:
                        os.remove(os.path.join(self.markers, name))
                    self.assertEqual(ran, [])
            self.assertEqual(self.scratch_left(), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
