"""The Win32 calls stop the program on argument values that no desktop here provides, naming the
call, instead of quietly doing nothing where Windows would act."""
import signal
import unittest

from x11_fixture import driver

CASES = [
    ("SendMessageA", "SendMessageA (WM_SYSCOMMAND command) called with 0xf030"),
    ("ShowWindow", "ShowWindow (command) called with 0x6"),
    ("SetWindowPos", "SetWindowPos (flags) called with 0x2"),
]


class UnprovidedArguments(unittest.TestCase):
    def test_each_call_names_itself_and_stops(self):
        for call, message in CASES:
            with self.subTest(call=call):
                # No DISPLAY: the check must come before any desktop is reached.
                result = driver({"PATH": "/usr/bin:/bin"}, "misuse", call)
                self.assertEqual(result.returncode, -signal.SIGABRT, result)
                self.assertIn(message.encode(), result.stderr)
                self.assertIn(b"internal error", result.stderr)
                self.assertNotIn(b"returned", result.stdout)


if __name__ == "__main__":
    unittest.main()
