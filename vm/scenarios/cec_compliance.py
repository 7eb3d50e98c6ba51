"""The machine of cec.py with the menu alone on the bus: v4l-utils' compliance test from the
TV's side. It takes two minutes, so it has a machine of its own, run beside cec's."""
import os

from scenarios.cec import SCENARIO, check_compliance, cec_address
from vmtest.checks import start_program

NAME = 'cec-compliance'
NEEDS_TV = True


def run(vm, programs, tests):
    name = os.path.basename(programs[0])
    shown, screen, since = start_program(vm, name, SCENARIO, True)
    check_compliance(vm, name, cec_address(vm, since))
    return [shown]
