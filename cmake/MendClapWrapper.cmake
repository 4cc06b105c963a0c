# cmake -D SOURCE=<clap-juce-wrapper.cpp> -D OUTPUT=<file> -P MendClapWrapper.cmake
#
# Writes a copy of the CLAP wrapper (third_party/clap-juce-extensions) with
# two changes, which the CLAP plug-in is compiled from; the copy in
# third_party stays as it came, so that it can be updated as a whole.
#
# - Stepped choices. The wrapper flags only on/off parameters as stepped, since
#   with 0..1 ranges a choice's steps are fractions. With the parameters' own
#   ranges (CLAP_USE_JUCE_PARAMETER_RANGES ALL, as QuilTape builds it) a choice
#   runs over whole numbers, 0 to its count less one, so it is flagged stepped
#   too: hosts then offer the tape speed's two settings, "7.5 ips" and "15 ips",
#   rather than a slider.
# - Window systems. The wrapper tells every host it can embed its editor in a
#   Win32, a Cocoa and an X11 window, whatever the platform it was built for: a
#   Linux host asking for Cocoa would be told yes. It answers for its own
#   platform's window system only.
#
# Each change must find the exact text it replaces, or the build stops: a
# different wrapper writes different code, and then this mend needs a fresh look.

file (READ "${SOURCE}" text)

# mend (<what> <original> <replacement>): each a variable's name; the original must be there, once.
function (mend what original replacement)
    string (FIND "${text}" "${${original}}" at)
    string (FIND "${text}" "${${original}}" lastAt REVERSE)

    if (at EQUAL -1 OR NOT at EQUAL lastAt)
        message (FATAL_ERROR "MendClapWrapper: the CLAP wrapper does not have ${what} as its commit 51a9359 writes it; "
                             "the mend needs a fresh look")
    endif()

    string (REPLACE "${${original}}" "${${replacement}}" text "${text}")
    set (text "${text}" PARENT_SCOPE)
endfunction()

set (steppedOnlyIfBoolean [[
        if (paramVariant.processorParam->isBoolean())
        {
]])
set (steppedIfBooleanOrChoice [[
        // Mended for QuilTape: with the parameters' own ranges a choice runs
        // over whole numbers, so it steps like an on/off parameter.
        if (paramVariant.processorParam->isBoolean()
            || (CLAP_USE_JUCE_PARAMETER_RANGES == CLAP_USE_JUCE_PARAMETER_RANGES_ALL
                && paramVariant.rangedParameter != nullptr && paramVariant.processorParam->isDiscrete()))
        {
]])
mend ("the stepped flag for on/off parameters" steppedOnlyIfBoolean steppedIfBooleanOrChoice)

set (everyWindowSystem [[
        if (strcmp(api, CLAP_WINDOW_API_WIN32) == 0 || strcmp(api, CLAP_WINDOW_API_COCOA) == 0 ||
            strcmp(api, CLAP_WINDOW_API_X11) == 0)
            return true;
]])
set (thePlatformsWindowSystem [[
        // Mended for QuilTape: only the window system of the platform built for.
#if JUCE_WINDOWS
        if (strcmp(api, CLAP_WINDOW_API_WIN32) == 0)
            return true;
#elif JUCE_MAC
        if (strcmp(api, CLAP_WINDOW_API_COCOA) == 0)
            return true;
#else
        if (strcmp(api, CLAP_WINDOW_API_X11) == 0)
            return true;
#endif
]])
mend ("the window systems it embeds in" everyWindowSystem thePlatformsWindowSystem)

file (WRITE "${OUTPUT}" "${text}")
