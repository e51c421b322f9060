# Thin wrapper: `make run` sets up and runs the server headless, `make test` runs the test suite.
.PHONY: run test build
run:
	bash scripts/run-server.sh
test:
	bash scripts/run-tests.sh
build:
	cmake -S . -B build && cmake --build build -j$$(nproc)
