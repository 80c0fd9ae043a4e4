# Entry points; each does all of its own set-up on a fresh Debian 12 machine.
#   make demo   build, install the plug-ins for this user, render the built-in demo
#   make test   build everything and run every test (what CI runs)
#   make package   build the Debian package build/kelvarune_<version>_<arch>.deb

.PHONY: demo test deps build clean package

deps:
	bash scripts/install-packages.sh
	bash scripts/fetch-sources.sh >/dev/null
	bash scripts/fetch-music.sh >/dev/null

build: deps
	bash scripts/build.sh release

demo: deps
	bash scripts/demo.sh

test: deps
	bash scripts/test.sh

package: deps
	bash scripts/package.sh

clean:
	rm -rf build
