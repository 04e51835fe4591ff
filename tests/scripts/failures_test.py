"""scripts/failures on what ctest wrote (ctest-failures.txt, from ctest 3.25
with --output-on-failure and -j4): GoogleTest cases with their first
failure, a case that crashed, Go subtests under -test.v, a shell test's
own failure line and a failed regular expression quoted over two lines;
and a build that failed before any test ran."""
import os
import unittest
from importlib.machinery import SourceFileLoader
from importlib.util import module_from_spec, spec_from_loader

here = os.path.dirname(os.path.abspath(__file__))
loader = SourceFileLoader("failures", os.path.join(here, "..", "..", "scripts", "failures"))
failures = module_from_spec(spec_from_loader("failures", loader))
loader.exec_module(failures)


class FailuresTest(unittest.TestCase):
    def test_names_each_failed_case_with_its_first_failure(self):
        with open(os.path.join(here, "ctest-failures.txt"), encoding="utf-8") as f:
            lines = failures.report(f.read())
        self.assertEqual(lines, [
            "unit_tests: DisplayGenerationTest.Steady",
            "  /src/zt/u.cpp:2: Failure",
            "  Expected equality of these values:",
            "    reads",
            "      Which is: 2",
            "    0",
            "  steady frame 0",
            "unit_tests: Seeds/P.Param/1",
            "  /src/zt/u.cpp:5: Failure",
            "  Value of: GetParam() < 2",
            "    Actual: false",
            "  Expected: true",
            "  seed 2",
            "crash_tests: Crash.Dies (did not finish)",
            "  ==123==ERROR: AddressSanitizer: heap-use-after-free on address 0x1",
            "go_package_test: TestB/sub",
            "  x_test.go:12: want 3, got 4",
            "  x_test.go:13: again",
            "shell_test: Failed",
            "  FAILED: no scene window in: x",
            "raw_stdout: Failed  Required regular expression not found. Regex=[^ *61440[ ]*$ ]",
            "  12",
        ])

    def test_a_discovered_case_is_named_once(self):
        log = ("1/1 Test #9: Suite.Case .......................***Failed    0.01 sec\n"
               "[ RUN      ] Suite.Case\n"
               "/src/zt/t.cpp:3: Failure\n"
               "Value of: ok\n"
               "[  FAILED  ] Suite.Case (0 ms)\n\n"
               "The following tests FAILED:\n"
               "\t  9 - Suite.Case (Failed)\n")
        self.assertEqual(failures.report(log),
                         ["Suite.Case", "  /src/zt/t.cpp:3: Failure", "  Value of: ok"])

    def test_a_build_that_failed_gives_its_first_errors(self):
        log = ("-- Configuring done\n"
               "[ 10%] Building CXX object capture/CMakeFiles/x.dir/a.cpp.o\n"
               "/src/zt/capture/a.cpp:7:3: error: 'y' was not declared in this scope\n"
               "    7 |   y = 1;\n"
               "gmake[2]: *** [capture/CMakeFiles/x.dir/build.make:76: a.cpp.o] Error 1\n")
        self.assertEqual(failures.report(log), [
            "the build:",
            "  /src/zt/capture/a.cpp:7:3: error: 'y' was not declared in this scope",
            "  gmake[2]: *** [capture/CMakeFiles/x.dir/build.make:76: a.cpp.o] Error 1",
        ])

    def test_nothing_for_a_run_that_passed(self):
        log = ("    Start 1: fine\n"
               "1/1 Test #1: fine .............................   Passed    0.01 sec\n\n"
               "100% tests passed, 0 tests failed out of 1\n")
        self.assertEqual(failures.report(log), [])


if __name__ == "__main__":
    unittest.main()
