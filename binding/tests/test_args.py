"""The argument rules every binding function follows, through a test-only probe module."""

import pathlib
import unittest

import vesk_args_probe as probe

U64_MAX = 2**64 - 1


class Unpacking(unittest.TestCase):
    def test_positional_and_keyword(self):
        self.assertEqual(probe.convert("a"), ("a", False, 0, 0, None))
        self.assertEqual(probe.convert("a", True, 7, 3, "x"), ("a", True, 7, 3, "x"))
        self.assertEqual(probe.convert(label="x", text="a", count=2), ("a", False, 0, 2, "x"))

    def test_host_wording_for_bad_calls(self):
        cases = [
            ((), {}, "missing required argument 'text'"),
            (("a", True, 1, 2, None, 9), {}, "at most 5 arguments"),
            (("a",), {"nope": 1}, "'nope' is an invalid keyword argument"),
            (("a",), {"text": "b"}, "given by name ('text') and position (1)"),
        ]
        for args, kwargs, message in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as cm:
                    probe.convert(*args, **kwargs)
                self.assertIn(message, str(cm.exception))
                self.assertIn("convert()", str(cm.exception))


class Conversion(unittest.TestCase):
    def assert_raises(self, exc, param, call):
        with self.assertRaises(exc) as cm:
            call()
        self.assertTrue(str(cm.exception).startswith(f"argument '{param}': "), str(cm.exception))
        return str(cm.exception)

    def test_refusals(self):
        cases = [
            (TypeError, "text", lambda: probe.convert(pathlib.Path("/tmp"))),
            (TypeError, "text", lambda: probe.convert(b"bytes")),
            (TypeError, "text", lambda: probe.convert(None)),
            (TypeError, "flag", lambda: probe.convert("a", 1)),
            (TypeError, "flag", lambda: probe.convert("a", None)),
            (TypeError, "ident", lambda: probe.convert("a", ident=1.0)),
            (TypeError, "ident", lambda: probe.convert("a", ident="1")),
            (ValueError, "ident", lambda: probe.convert("a", ident=-1)),
            (OverflowError, "ident", lambda: probe.convert("a", ident=U64_MAX + 1)),
            (ValueError, "count", lambda: probe.convert("a", count=-5)),
            (OverflowError, "count", lambda: probe.convert("a", count=2**200)),
            (TypeError, "label", lambda: probe.convert("a", label=pathlib.Path("x"))),
        ]
        for exc, param, call in cases:
            with self.subTest(param=param, exc=exc):
                self.assert_raises(exc, param, call)

    def test_path_message_names_the_type(self):
        msg = self.assert_raises(TypeError, "text", lambda: probe.convert(pathlib.Path("/tmp")))
        self.assertIn("str", msg)
        self.assertIn("Path", msg)

    def test_edges_of_the_ranges(self):
        self.assertEqual(probe.convert("a", ident=U64_MAX)[2], U64_MAX)
        self.assertEqual(probe.convert("a", ident=0)[2], 0)
        self.assertEqual(probe.convert("", False, 0, 0)[0], "")

    def test_text_keeps_every_character(self):
        text = "na\u00efve/\u65e5\u672c/\U0001f600/with\x00nul"
        self.assertEqual(probe.convert(text)[0], text)

    def test_str_subclass_is_a_str(self):
        class Name(str):
            pass
        self.assertEqual(probe.convert(Name("x"))[0], "x")

    def test_none_means_left_out(self):
        self.assertEqual(probe.convert("a", label=None), probe.convert("a"))
        self.assertEqual(probe.lists(["a"], None), (["a"], None))


class Lists(unittest.TestCase):
    def test_any_sequence(self):
        self.assertEqual(probe.lists(["a", "b"]), (["a", "b"], None))
        self.assertEqual(probe.lists(("a",), ids=range(3)), (["a"], [0, 1, 2]))
        self.assertEqual(probe.lists([], []), ([], []))

    def test_refusals(self):
        cases = [
            ("names", "a str cannot be taken as a list", lambda: probe.lists("ab")),
            ("names", "item 1", lambda: probe.lists(["a", 2])),
            ("names", "item 0", lambda: probe.lists([pathlib.Path("x")])),
            ("names", "sequence", lambda: probe.lists({"a"})),
            ("names", "sequence", lambda: probe.lists(iter(["a"]))),
            ("ids", "a str cannot be taken as a list", lambda: probe.lists([], "12")),
            # Byte strings are sequences of small ints, never a list of ids meant.
            ("ids", "a bytes cannot be taken as a list", lambda: probe.lists([], b"ab")),
            ("ids", "a bytearray cannot be taken as a list", lambda: probe.lists([], bytearray(b"ab"))),
            ("ids", "a memoryview cannot be taken as a list", lambda: probe.lists([], memoryview(b"ab"))),
            ("names", "a bytes cannot be taken as a list", lambda: probe.lists(b"ab")),
            ("ids", "item 1", lambda: probe.lists([], [1, "2"])),
        ]
        for param, fragment, call in cases:
            with self.subTest(param=param, fragment=fragment):
                with self.assertRaises(TypeError) as cm:
                    call()
                msg = str(cm.exception)
                self.assertTrue(msg.startswith(f"argument '{param}': "), msg)
                self.assertIn(fragment, msg)
        with self.assertRaises(ValueError) as cm:
            probe.lists([], [1, -1])
        self.assertTrue(str(cm.exception).startswith("argument 'ids': item 1: "), str(cm.exception))

    def test_sequence_errors_propagate(self):
        class Broken:
            def __len__(self):
                return 2

            def __getitem__(self, i):
                raise KeyError("broken")
        with self.assertRaises(KeyError):
            probe.lists(Broken())

    def test_lying_length_does_not_allocate_by_it(self):
        class Liar:
            def __len__(self):
                return 2**62

            def __getitem__(self, i):
                if i >= 2:
                    raise IndexError("stop")
                return "x"
        # The length is not trusted for the allocation; the sequence's own error ends the call.
        with self.assertRaises(IndexError):
            probe.lists(Liar())


class Boundary(unittest.TestCase):
    def test_cpp_exception_becomes_runtime_error(self):
        with self.assertRaises(RuntimeError) as cm:
            probe.boom()
        self.assertIn("boom", str(cm.exception))
        self.assertIn("probe failure", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
