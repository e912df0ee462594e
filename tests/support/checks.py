"""The two ways the Python tests keep their checks: every check is reported, the run goes
on after a failed one, and the test's exit status comes from what failed."""


class Checks:
    """Checks that hold or not: each is printed as "ok:" or "FAIL:", with the detail of a
    failure."""

    def __init__(self):
        self.failed = 0
        self.passed = 0

    def expect(self, held, what, detail=""):
        print(("ok:   " if held else "FAIL: ") + what + ("" if held else f" ({detail})"))
        if held:
            self.passed += 1
        else:
            self.failed += 1
        return held


class Checker:
    """Checks of one case that compare what came with what was wanted; only a difference is
    printed, under the case's name."""

    def __init__(self, name):
        self.name = name
        self.good = True

    def expect(self, what, got, wanted):
        if got != wanted:
            print("%s: %s:\n  got    %r\n  wanted %r" % (self.name, what, got, wanted))
            self.good = False
