# cmake -D BUNDLE=<folder> -D LV2_MINOR_VERSION=<n> -D LV2_MICRO_VERSION=<n>
#       -D JUCE_VERSION=<x.y.z> -P MendJuceTurtle.cmake
#
# Corrects the TTL files that JUCE 8.0.6's LV2 manifest helper has just
# written into BUNDLE, so that they say what the LV2 schemas allow and nothing
# a host would show wrongly, and completes what hosts and the LV2 linter look
# for:
#
# - dsp.ttl gives the plug-in a maintainer and a release, which belong to a
#   doap:Project: the plug-in is declared one. It is declared an
#   lv2:SimulatorPlugin as well, the class hosts file it under: it imitates a
#   piece of equipment, a tape machine, of which saturation is one part beside
#   the head bump, the wow and flutter and the hiss. (Without a class of
#   lv2:Plugin's own, lilv reports doap:Project as the plug-in's class.)
# - dsp.ttl names no licence: the plug-in's, as its SPDX URI, is added.
# - dsp.ttl gives the LV2 minor and micro versions from the version string's
#   last two numbers, so 1.0.0 reads as minor version 0, a development
#   release: they are given as the build maps them (LV2_MINOR_VERSION, even).
# - dsp.ttl gives the maintainer an empty homepage and e-mail address, <>,
#   which read as the address of dsp.ttl itself: they are left out.
# - dsp.ttl writes whole-numbered ranges and defaults of float parameters as
#   integers (lv2:maximum 12): they are written as floats (12.0).
# - dsp.ttl marks a choice parameter (the tape speed) lv2:enumeration, a port
#   property, but parameters are not ports: the mark goes, the scale points
#   that list the choices stay. Hosts read neither mark nor scale points for a
#   parameter (Ardour 7.3 and jalv 1.6 read them for ports only), but both
#   step an integer parameter: the speed's range becomes atom:Int, so that they
#   offer its two settings rather than a slider from 0 to 1.
# - dsp.ttl gives parameters no description: each gets an rdfs:comment, which
#   hosts show as a tooltip.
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

foreach (setting IN ITEMS LV2_MINOR_VERSION LV2_MICRO_VERSION JUCE_VERSION)
    if (NOT DEFINED ${setting})
        message (FATAL_ERROR "MendJuceTurtle: ${setting} is not given")
    endif()
endforeach()

set (license "https://spdx.org/licenses/AGPL-3.0-only")

# What each parameter does, for hosts' tooltips: "id|description", without semicolons.
set (parameterComments
    "input|The level going into the tape, in decibels."
    "drive|How hard the tape is driven into saturation: a touch of warmth at 0, thick and compressed at 10."
    "bias|The shape of the saturation at high levels: positive values sharpen it, negative values soften it."
    "speed|The tape speed: 15 ips is brighter with the head bump at 50 Hz, 7.5 ips darker with it at 95 Hz."
    "wow|The depth of the slow wow and the fast flutter that waver the pitch."
    "hiss|The level of the tape hiss under the sound."
    "output|The level coming out of the tape, in decibels.")

# mend (<file> <what> <regular expression> <replacement>): replaces every match.
function (mend file what pattern replacement)
    file (READ "${BUNDLE}/${file}" text)
    string (REGEX MATCH "${pattern}" found "${text}")

    if (found STREQUAL "")
        message (FATAL_ERROR "MendJuceTurtle: ${file} does not have ${what} as JUCE 8.0.6 writes it "
                             "(these modules are JUCE ${JUCE_VERSION})")
    endif()

    string (REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
    file (WRITE "${BUNDLE}/${file}" "${text}")
endfunction()

mend (dsp.ttl "the plug-in's type"
      "\n\ta lv2:Plugin ;\n"
      "\n\ta lv2:Plugin , lv2:SimulatorPlugin , doap:Project ;\n\tdoap:license <${license}> ;\n")
mend (dsp.ttl "the plug-in's LV2 version"
      "\tlv2:minorVersion [0-9]+ ;\n\tlv2:microVersion [0-9]+ ;\n"
      "\tlv2:minorVersion ${LV2_MINOR_VERSION} ;\n\tlv2:microVersion ${LV2_MICRO_VERSION} ;\n")
mend (dsp.ttl "the maintainer's empty homepage"
      "\t\tfoaf:homepage <> ;\n" "")
mend (dsp.ttl "the maintainer's empty e-mail address"
      "\t\tfoaf:mbox <> ;\n" "")
mend (dsp.ttl "a parameter marked lv2:enumeration"
      "\n\tlv2:portProperty lv2:enumeration [^\n]*\n" "\n")

# The parameters, one block each: its lines all start with a tab.
foreach (entry IN LISTS parameterComments)
    string (REPLACE "|" ";" entry "${entry}")
    list (GET entry 0 id)
    list (GET entry 1 comment)

    file (READ "${BUNDLE}/dsp.ttl" text)
    string (REGEX MATCH "\nplug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"[^\"\n]*\" ;\n(\t[^\n]*\n)+" block "${text}")

    if (block STREQUAL "" OR NOT block MATCHES "\trdfs:range atom:Float ;\n")
        message (FATAL_ERROR "MendJuceTurtle: dsp.ttl does not describe the parameter ${id} as JUCE 8.0.6 writes it "
                             "(these modules are JUCE ${JUCE_VERSION})")
    endif()

    string (REGEX MATCH "^\nplug:${id}\n\ta lv2:Parameter ;\n\trdfs:label [^\n]*\n" head "${block}")
    string (REPLACE "${head}" "${head}\trdfs:comment \"${comment}\" ;\n" mended "${block}")

    if (id STREQUAL "speed")
        string (REPLACE "\trdfs:range atom:Float ;\n" "\trdfs:range atom:Int ;\n" mended "${mended}")
    else()
        string (REGEX REPLACE "(\tlv2:(default|minimum|maximum) -?[0-9]+)([ \t]*[;.]\n)" "\\1.0\\3" mended "${mended}")
    endif()

    string (REPLACE "${block}" "${mended}" text "${text}")
    file (WRITE "${BUNDLE}/dsp.ttl" "${text}")
endforeach()

mend (ui.ttl "ui:noUserResize among the extension data"
      "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n" "\t\topts:interface ,\n\t\tui:resize ;\n")
mend (ui.ttl "opts:interface among the optional features"
      "\t\topts:interface ,\n\t\topts:options ;\n" "\t\topts:options ;\n")
mend (manifest.ttl "a program written as a preset"
      "<[^>\n]*:preset[0-9]+>\n\ta pset:Preset ;\n(\t[^\n]*\n)+\n" "")
