# Install rules: `cmake --install <build> --prefix P` (DESTDIR honoured) lays out
#   P/lib/vst3/Kelvarune.vst3        the VST3 bundle
#   P/lib/lv2/Kelvarune.lv2          the LV2 bundle
#   P/lib/lv2/KelvaruneHeadless.lv2  the headless LV2 bundle (no editor, no JUCE)
#   P/bin/kelvarune                  the standalone program
#   P/bin/kelvarune-render           the command-line renderer
#   P/share/vst3/presets/Vossiant/Kelvarune/   the factory presets as .vstpreset files
#   P/share/man/man1/                their manual pages
#   P/share/doc/kelvarune/           README (with its pictures), licence, third-party notices, copyright, changelog,
#                                    the PipeWire filter chain for laptop speakers in examples/pipewire
# Nothing is written outside the prefix. scripts/package.sh builds the Debian package from
# exactly these rules, and tests/install checks that the two agree.
#
# Plug-in folders are plain lib/vst3 and lib/lv2, not the multiarch library directory:
# those are the folders Linux hosts scan (/usr/lib/vst3, /usr/local/lib/lv2, ...).

include(GNUInstallDirs)

set(KELV_INSTALL_VST3DIR "lib/vst3" CACHE STRING "Where the VST3 bundle goes, relative to the prefix")
set(KELV_INSTALL_LV2DIR "lib/lv2" CACHE STRING "Where the LV2 bundle goes, relative to the prefix")
set(KELV_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvarune")
# The folder VST3 hosts look in for a plug-in's presets, for all users (PREFIX/share/vst3/presets
# with the vendor's and the plug-in's names).
set(KELV_INSTALL_PRESETDIR "${CMAKE_INSTALL_DATAROOTDIR}/vst3/presets/Vossiant/Kelvarune")

# The bundles are folders that JUCE assembles; they are copied as they are.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Kelvarune_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION ${KELV_INSTALL_VST3DIR}
    USE_SOURCE_PERMISSIONS
    COMPONENT Kelvarune)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Kelvarune_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
    DESTINATION ${KELV_INSTALL_LV2DIR}
    USE_SOURCE_PERMISSIONS
    COMPONENT Kelvarune)

# The factory presets, written at build time (tools/vstpreset).
get_target_property(kelv_preset_dir kelv_factory_presets KELV_PRESET_DIR)
install(DIRECTORY "${kelv_preset_dir}/"
    DESTINATION ${KELV_INSTALL_PRESETDIR}
    COMPONENT Kelvarune
    FILES_MATCHING PATTERN "*.vstpreset")
# The headless plug-in's bundle is assembled in the build folder (src/lv2).
install(DIRECTORY ${KELV_HEADLESS_BUNDLE}
    DESTINATION ${KELV_INSTALL_LV2DIR}
    USE_SOURCE_PERMISSIONS
    COMPONENT Kelvarune)

# Commands on Linux are lower case; the standalone keeps JUCE's artefact name in the build tree.
install(PROGRAMS $<TARGET_FILE:Kelvarune_Standalone>
    DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME kelvarune
    COMPONENT Kelvarune)
if(TARGET kelvarune-render)
    install(TARGETS kelvarune-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Kelvarune)
endif()

# `cmake --install --strip` strips only what install(TARGETS) installs, and keeps the .comment
# and .note sections; every binary is stripped here as Debian's tools strip them.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        set(kelv_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
        file(GLOB_RECURSE kelv_modules
            \"\${kelv_root}/${KELV_INSTALL_VST3DIR}/Kelvarune.vst3/*.so\"
            \"\${kelv_root}/${KELV_INSTALL_LV2DIR}/Kelvarune.lv2/*.so\"
            \"\${kelv_root}/${KELV_INSTALL_LV2DIR}/KelvaruneHeadless.lv2/*.so\")
        foreach(kelv_binary IN LISTS kelv_modules ITEMS
                \"\${kelv_root}/${CMAKE_INSTALL_BINDIR}/kelvarune\" \"\${kelv_root}/${CMAKE_INSTALL_BINDIR}/kelvarune-render\")
            if(NOT EXISTS \"\${kelv_binary}\")
                continue()
            endif()
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
                                    \"\${kelv_binary}\"
                            RESULT_VARIABLE kelv_strip_result)
            if(NOT kelv_strip_result EQUAL 0)
                message(FATAL_ERROR \"stripping \${kelv_binary} failed\")
            endif()
        endforeach()
    endif()"
    COMPONENT Kelvarune)

# Manual pages, compressed as Debian wants them (gzip -n: no name or time stamp, so the
# package is the same from build to build).
find_program(KELV_GZIP gzip REQUIRED)
set(kelv_man_pages kelvarune.1 kelvarune-render.1)
set(kelv_man_outputs)
foreach(page IN LISTS kelv_man_pages)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${KELV_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/${page}
        VERBATIM)
    list(APPEND kelv_man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${KELV_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    VERBATIM)
add_custom_target(kelv_install_docs ALL DEPENDS ${kelv_man_outputs} ${CMAKE_BINARY_DIR}/doc/changelog.gz)

install(FILES ${kelv_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Kelvarune)
install(FILES
        ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/LICENSE
        ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md
        ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DESTINATION ${KELV_INSTALL_DOCDIR}
    COMPONENT Kelvarune)
# The pictures the README shows, where its links look for them.
install(FILES ${PROJECT_SOURCE_DIR}/docs/editor.png ${PROJECT_SOURCE_DIR}/docs/editor-tooltip.png
    ${PROJECT_SOURCE_DIR}/docs/editor-focus.png ${PROJECT_SOURCE_DIR}/docs/plot.png
    ${PROJECT_SOURCE_DIR}/docs/stab-input.png ${PROJECT_SOURCE_DIR}/docs/stab-added-before.png
    ${PROJECT_SOURCE_DIR}/docs/stab-added-after.png
    DESTINATION ${KELV_INSTALL_DOCDIR}/docs
    COMPONENT Kelvarune)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/fonts/
    DESTINATION ${KELV_INSTALL_DOCDIR}/fonts
    COMPONENT Kelvarune
    FILES_MATCHING PATTERN "OFL-*.txt")
# The PipeWire filter chain for laptop speakers (the README's section on them says how to enable it).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/pipewire/kelvarune-laptop-speakers.conf
        ${PROJECT_SOURCE_DIR}/packaging/pipewire/filter-chain.conf
    DESTINATION ${KELV_INSTALL_DOCDIR}/examples/pipewire
    COMPONENT Kelvarune)
