"""The shared parts of the VM test: the machine, its screen, the checks all scenarios use."""
