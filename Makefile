# Thin wrapper: `make run` sets up and runs the server headless, `make test` runs the test suite.
.PHONY: run test build bench-relay bench-c10k bench-idle bench-slow bench-storm bench-storm-pg bench-guess bench-cluster bench-hostile soak-long
run:
	bash scripts/run-server.sh
test:
	bash scripts/run-tests.sh
build:
	cmake -S . -B build && cmake --build build -j$$(nproc)
bench-relay:
	bash scripts/bench-relay.sh all
bench-idle:
	bash scripts/bench-relay.sh idle
bench-c10k:
	bash scripts/bench-relay.sh c10k
bench-slow:
	bash scripts/bench-relay.sh slow
bench-storm:
	bash scripts/bench-relay.sh storm
bench-storm-pg:
	bash scripts/bench-relay.sh storm-pg
soak-long:
	bash scripts/soak-long.sh
bench-guess:
	bash scripts/bench-relay.sh guess
bench-cluster:
	bash scripts/bench-cluster.sh
bench-hostile:
	bash scripts/bench-relay.sh hostile
