# Two entry points; each does all of its own set-up on a fresh Debian 12 machine.
#   make demo   build, install the plug-ins for this user, render the built-in demo
#   make test   build everything and run every test (what CI runs)

.PHONY: demo test deps build clean

deps:
	bash scripts/install-packages.sh
	bash scripts/fetch-sources.sh >/dev/null

build: deps
	bash scripts/build.sh release

demo: deps
	bash scripts/demo.sh

test: deps
	bash scripts/test.sh

clean:
	rm -rf build
