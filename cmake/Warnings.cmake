# Strict warnings for our own sources only; JUCE's and the SDK's code never sees -Werror.
add_library(kelv_warnings INTERFACE)
target_compile_options(kelv_warnings INTERFACE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wconversion -Wsign-conversion -Wdouble-promotion -Wnull-dereference
    $<$<BOOL:${KELV_WERROR}>:-Werror>)
