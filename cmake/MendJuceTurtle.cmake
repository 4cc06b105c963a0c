# cmake -D BUNDLE=<folder> -P MendJuceTurtle.cmake
#
# Corrects the TTL files that JUCE 8.0.6's LV2 manifest helper has just
# written into BUNDLE, so that they say what the LV2 schemas allow and nothing
# a host would show wrongly:
#
# - dsp.ttl gives the plug-in a maintainer and a release, which belong to a
#   doap:Project: the plug-in is declared one.
# - dsp.ttl gives the maintainer an empty homepage and e-mail address, <>,
#   which read as the address of dsp.ttl itself: they are left out.
# - dsp.ttl marks a choice parameter (the tape speed) lv2:enumeration, a port
#   property, but parameters are not ports: the mark goes, the scale points
#   that list the choices stay.
# - ui.ttl lists ui:noUserResize, a feature, as extension data, and
#   opts:interface, extension data, as an optional feature: both entries go.
# - manifest.ttl writes each program as a preset holding the program's number
#   in a property no schema defines. QuilTape has one program, unnamed, which
#   stands for "no programs": hosts would list it as a preset without a name.
#   The presets go.
#
# Each correction must find what it corrects, or the build stops: a different
# JUCE writes different text, and then these corrections need a fresh look.

if (NOT IS_DIRECTORY "${BUNDLE}")
    message (FATAL_ERROR "MendJuceTurtle: no bundle folder '${BUNDLE}'")
endif()

# mend (<file> <what> <regular expression> <replacement>): replaces every match.
function (mend file what pattern replacement)
    file (READ "${BUNDLE}/${file}" text)
    string (REGEX MATCH "${pattern}" found "${text}")

    if (found STREQUAL "")
        message (FATAL_ERROR "MendJuceTurtle: ${file} does not have ${what} as JUCE 8.0.6 writes it")
    endif()

    string (REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
    file (WRITE "${BUNDLE}/${file}" "${text}")
endfunction()

mend (dsp.ttl "the plug-in's type"
      "\n\ta lv2:Plugin ;\n" "\n\ta lv2:Plugin , doap:Project ;\n")
mend (dsp.ttl "the maintainer's empty homepage"
      "\t\tfoaf:homepage <> ;\n" "")
mend (dsp.ttl "the maintainer's empty e-mail address"
      "\t\tfoaf:mbox <> ;\n" "")
mend (dsp.ttl "a parameter marked lv2:enumeration"
      "\n\tlv2:portProperty lv2:enumeration [^\n]*\n" "\n")
mend (ui.ttl "ui:noUserResize among the extension data"
      "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\topts:interface ,\n\t\tui:resize ;\n")
mend (ui.ttl "opts:interface among the optional features"
      "\t\topts:interface ,\n\t\topts:options ;\n" "\t\topts:options ;\n")
mend (manifest.ttl "a program written as a preset"
      "<[^>\n]*:preset[0-9]+>\n\ta pset:Preset ;\n(\t[^\n]*\n)+\n" "")
