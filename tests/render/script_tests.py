"""What the tools' script tests share: a check that fails with a message, the list of tests, and a
main that runs each in a scratch folder of its own and names every one that failed."""
import sys
import tempfile
import traceback


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


TESTS = []


def test(fn):
    TESTS.append(fn)
    return fn


def main(prefix, filters=()):
    """Runs the tests whose names hold one of filters (all of them without any); the exit status."""
    chosen = [t for t in TESTS if not filters or any(s in t.__name__ for s in filters)]
    passed = failed = 0
    for fn in chosen:
        with tempfile.TemporaryDirectory(prefix=prefix) as d:
            try:
                fn(d)
                passed += 1
                print("ok    " + fn.__name__)
            except Failure as e:
                failed += 1
                print("FAIL  %s: %s" % (fn.__name__, e))
            except Exception:
                failed += 1
                print("FAIL  %s: %s" % (fn.__name__, traceback.format_exc()))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit("script_tests.py is imported by the tests, not run")
