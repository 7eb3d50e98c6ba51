"""The VM test's machines, one module each: its qemu set-up (SCENARIO) and its run."""
