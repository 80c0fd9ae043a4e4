# The plug-in: one shared-code library (JUCE modules, our shell, the fonts) that the
# VST3, LV2 and Standalone wrappers link, and that the shell tests and the command-line
# tools link too, so JUCE is compiled once per build.

juce_add_binary_data(KelvaruneFonts
    HEADER_NAME KelvaruneFonts.h
    NAMESPACE BinaryData
    SOURCES
        ${PROJECT_SOURCE_DIR}/resources/fonts/Anton-Regular.ttf
        ${PROJECT_SOURCE_DIR}/resources/fonts/BarlowCondensed-Regular.ttf
        ${PROJECT_SOURCE_DIR}/resources/fonts/BarlowCondensed-Italic.ttf
        ${PROJECT_SOURCE_DIR}/resources/fonts/SpaceMono-Regular.ttf
        ${PROJECT_SOURCE_DIR}/resources/fonts/SpaceMono-Bold.ttf)
set_target_properties(KelvaruneFonts PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

juce_add_plugin(Kelvarune
    PRODUCT_NAME "Kelvarune"
    COMPANY_NAME "Vossiant"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    VERSION 1.0.0
    PLUGIN_MANUFACTURER_CODE Vsnt
    PLUGIN_CODE Kvrn
    FORMATS VST3 LV2 Standalone
    VST3_CATEGORIES Fx Dynamics
    LV2URI "urn:vossiant:kelvarune"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

# JUCE links the plug-in modules with --no-undefined, but clang keeps the sanitizer runtime in
# the executable that loads them: let the modules resolve those symbols at load time.
if(KELV_SANITIZE)
    target_link_options(Kelvarune_VST3 PRIVATE -Wl,-z,undefs)
    target_link_options(Kelvarune_LV2 PRIVATE -Wl,-z,undefs)
endif()

# The modules export their entry points (and what JUCE exports), not the engine: its static
# library is built with default visibility, and its functions, exported, could stand in for those
# of another build of it that the same host loads.
foreach(format VST3 LV2)
    target_link_options(Kelvarune_${format} PRIVATE -Wl,--exclude-libs,libkelv_dsp.a)
endforeach()

file(GLOB KELV_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
target_sources(Kelvarune PRIVATE ${KELV_SHELL_SOURCES})
set_source_files_properties(${KELV_SHELL_SOURCES} PROPERTIES COMPILE_OPTIONS
    "-Wall;-Wextra;-Wshadow;-Wconversion;-Wsign-conversion;$<$<BOOL:${KELV_WERROR}>:-Werror>")

target_include_directories(Kelvarune PUBLIC ${PROJECT_SOURCE_DIR}/src)

target_compile_definitions(Kelvarune
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        # Debian's JUCE patches name the LV2 URI after the plug-in unless it is defined up front.
        JucePlugin_LV2URI="urn:vossiant:kelvarune")

# In the address-sanitizer build JUCE also logs its assertions to stderr and counts leaked
# objects of its classes, so that the host-level tests can fail on either.
if(KELV_SANITIZE STREQUAL "address")
    target_compile_definitions(Kelvarune PUBLIC JUCE_LOG_ASSERTIONS=1 JUCE_CHECK_MEMORY_LEAKS=1)
endif()

target_link_libraries(Kelvarune
    PUBLIC
        kelv_dsp
    PRIVATE
        KelvaruneFonts
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Links a test or tool against the plug-in's shared code without compiling JUCE again:
# the modules are private sources of Kelvarune, so their include paths and definitions
# are borrowed from it here.
function(kelv_link_shell target)
    target_link_libraries(${target} PRIVATE Kelvarune)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Kelvarune,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Kelvarune,COMPILE_DEFINITIONS>)
    target_compile_features(${target} PRIVATE cxx_std_20)
endfunction()

#==============================================================================
# Steinberg's conformance validator on the built bundle, plain and extended.
set(KELV_VST3_VALIDATOR "" CACHE FILEPATH "Steinberg's VST3 validator (scripts/build-validator.sh)")
if(KELV_VST3_VALIDATOR AND EXISTS "${KELV_VST3_VALIDATOR}")
    set(kelv_vst3_bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:Kelvarune_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    add_test(NAME vst3.validator COMMAND ${KELV_VST3_VALIDATOR} ${kelv_vst3_bundle})
    add_test(NAME vst3.validator.extended COMMAND ${KELV_VST3_VALIDATOR} -e ${kelv_vst3_bundle})
    set_tests_properties(vst3.validator vst3.validator.extended PROPERTIES
        FAIL_REGULAR_EXPRESSION "\\[Failed\\]|ERROR:|Error:")
else()
    message(STATUS "VST3 validator not given: no conformance tests")
endif()
