"""What a test area needs from the machine, and what happens when it is missing.

Outside `make test` a test whose tools or privileges are missing is skipped, with the reason.
Under `make test` (PKTRAISE_STRICT_TESTS=1) the packages were just installed and the suite runs as
root, so the same gap fails the test: a skipped area must never pass as green.

    @needs(have_netns(), "needs root for network namespaces")
    class LiveCapture(unittest.TestCase): ...

    missing("metacity did not start under Xvfb")   # inside set-up or a test
"""
import functools
import os
import unittest

STRICT = os.environ.get("PKTRAISE_STRICT_TESTS") == "1"


def missing(reason):
    """Ends the current test or class set-up: a skip, or under make test a failure."""
    if STRICT:
        raise AssertionError("required under make test: " + reason)
    raise unittest.SkipTest(reason)


def needs(condition, reason):
    """Class or test decorator: runs when condition holds, else as missing(reason)."""
    if condition:
        return lambda target: target
    if not STRICT:
        return unittest.skip(reason)

    def decorate(target):
        if isinstance(target, type):
            def set_up_class(cls):
                missing(reason)
            target.setUpClass = classmethod(set_up_class)
            return target

        @functools.wraps(target)
        def test(*args, **kwargs):
            missing(reason)
        return test
    return decorate
