# quiltape_add_clap_plugin (<target> NAME <name> SHARED_CODE <library>
#                           ID <CLAP id> FEATURES <CLAP features...>)
#
# Links the CLAP plug-in <name>.clap, a shared library as CLAP hosts load it
# on Linux, from the CLAP wrapper of clap-juce-extensions (third_party/, see
# its README; mended by MendClapWrapper.cmake) and the shared-code library. The
# definitions are the ones the wrapper's own CMake helper would give: the id
# and features, its checking and misbehaviour levels at their defaults,
# parameter changes applied at block starts, the parameters' own ranges.

set (QUILTAPE_THIRD_PARTY "${CMAKE_CURRENT_LIST_DIR}/../third_party")

function (quiltape_add_clap_plugin target)
    cmake_parse_arguments (arg "" "NAME;SHARED_CODE;ID" "FEATURES" ${ARGN})

    set (wrapper "${QUILTAPE_THIRD_PARTY}/clap-juce-extensions/src/wrapper/clap-juce-wrapper.cpp")
    set (mendedWrapper "${CMAKE_CURRENT_BINARY_DIR}/${target}/clap-juce-wrapper.cpp")
    set (mend "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/MendClapWrapper.cmake")

    add_custom_command (OUTPUT "${mendedWrapper}"
        COMMAND ${CMAKE_COMMAND} -D "SOURCE=${wrapper}" -D "OUTPUT=${mendedWrapper}" -P "${mend}"
        DEPENDS "${wrapper}" "${mend}"
        COMMENT "Mending the CLAP wrapper"
        VERBATIM)

    # Exports only clap_entry. No JucePlugin_Build_* is 1 for it: CLAP is no JUCE format.
    quiltape_add_plugin_wrapper (${target} MODULE
        FORMAT CLAP
        SHARED_CODE ${arg_SHARED_CODE}
        OUTPUT "${CMAKE_BINARY_DIR}/${arg_NAME}"
        CLIENT "${mendedWrapper}"
        SOURCES "${QUILTAPE_THIRD_PARTY}/clap-juce-extensions/src/extensions/clap-juce-extensions.cpp"
        EXPORTS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/clap-exports.map")

    set_target_properties (${target} PROPERTIES SUFFIX ".clap")

    list (TRANSFORM arg_FEATURES REPLACE "(.+)" "\"\\1\"")
    list (JOIN arg_FEATURES ", " features)

    target_compile_definitions (${target} PRIVATE
        CLAP_ID="${arg_ID}"
        CLAP_FEATURES=${features}
        CLAP_MANUAL_URL=""
        CLAP_SUPPORT_URL=""
        CLAP_MISBEHAVIOUR_HANDLER_LEVEL=Ignore
        CLAP_CHECKING_LEVEL=Minimal
        CLAP_PROCESS_EVENTS_RESOLUTION_SAMPLES=0
        CLAP_ALWAYS_SPLIT_BLOCK=0
        CLAP_USE_JUCE_PARAMETER_RANGES=CLAP_USE_JUCE_PARAMETER_RANGES_ALL
        CLAP_SUPPORTS_CUSTOM_FACTORY=0)

    target_include_directories (${target} SYSTEM PRIVATE
        "${QUILTAPE_THIRD_PARTY}/clap/include"
        "${QUILTAPE_THIRD_PARTY}/clap-helpers/include"
        "${QUILTAPE_THIRD_PARTY}/clap-juce-extensions/include")

    set_target_properties (${target} PROPERTIES QUILTAPE_PLUGIN "${CMAKE_BINARY_DIR}/${arg_NAME}.clap" QUILTAPE_CLAP_ID "${arg_ID}")
endfunction()
