# Diagnostics: uds_bench.py times `zorvan uds` against the simulator's ECU on
# the simulated bus's own clock (a 4095-byte message's share of the bus, a
# 256 KiB download against its frames' bus time). It runs the two programs:
#   bench/uds_bench.py build/release/cli/zorvan build/release/sim/zorvan-adapter-sim [KBIT]
