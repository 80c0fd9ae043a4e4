# KELV_SANITIZE: "address" (with undefined behaviour), "thread", or empty.
# Applied to everything in the build, JUCE included, so that the instrumented
# code and the runtime agree.
set(KELV_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or empty")
if(KELV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(KELV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KELV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KELV_SANITIZE must be address, thread or empty")
endif()
