# The two commands of the README. Each installs what the build needs, configures and builds.
.PHONY: demo test

demo:
	@bash scripts/install-deps.sh
	@bash scripts/run-demo.sh

test:
	@bash scripts/install-deps.sh
	@bash scripts/run-tests.sh
