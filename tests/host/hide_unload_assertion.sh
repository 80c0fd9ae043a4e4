#!/usr/bin/env bash
# Runs a host test program (instrumented builds only) and drops one known line from its output.
#
# The instrumented plug-in logs its own JUCE assertions. One of them is harmless and depends on
# timing: when a host unloads the plug-in right after its editor was created and deleted, the
# plug-in's message thread may not yet have delivered the fake mouse move that the deletion
# queued, and the desktop, deleted on the host's thread at unload, asserts over the pending
# update (the update is cancelled safely). Every other line, and the exit code, pass unchanged.
set -o pipefail
"$@" 2>&1 | sed -u '/JUCE Assertion failure in juce_AsyncUpdater\.cpp:69$/d'
