# cmake -D SOURCE=<JUCE's juce_audio_plugin_client_VST3.cpp> -D OUTPUT=<file>
#       -D JUCE_VERSION=<x.y.z> -P MendJuceVst3Client.cmake
#
# Writes a copy of JUCE's VST3 client with one change, which the VST3 plug-in
# is compiled from; the fetched modules stay as they came.
#
# After a host restores the plug-in's state into the edit controller
# (setComponentState), JUCE's client tells the host at once that every
# parameter may have changed: it calls the host's restartComponent from inside
# setComponentState. Ardour 7.3 holds its per-plug-in process lock (a
# non-recursive mutex) around setComponentState when it loads a preset, and
# its restartComponent takes the same lock for these flags: the DAW's GUI
# thread deadlocks, with the user's unsaved work in it. JUCE 8.0.12 still
# makes the call there. The mended client posts the notification instead, so
# that the host gets it from the message loop, after setComponentState has
# returned, through the client's own deferred path for restarts.
#
# The call is written one way up to JUCE 8.0.7 and another from 8.0.8 on
# (8.0.12 still has it so). Each change must find exactly one of the texts it
# knows, or the build stops naming the JUCE version it met: a different JUCE
# writes different code, and then this mend needs a fresh look.

file (READ "${SOURCE}" text)

# mend (<what> <original> <replacement> [<original> <replacement>]...): each
# original and replacement is the name of a variable holding the text.
# Exactly one of the originals must be found, once.
function (mend what)
    set (found 0)

    while (ARGN)
        list (POP_FRONT ARGN original replacement)
        string (FIND "${text}" "${${original}}" at)
        string (FIND "${text}" "${${original}}" lastAt REVERSE)

        if (NOT at EQUAL -1 AND at EQUAL lastAt)
            string (REPLACE "${${original}}" "${${replacement}}" text "${text}")
            math (EXPR found "${found} + 1")
        endif()
    endwhile()

    if (NOT found EQUAL 1)
        message (FATAL_ERROR "MendJuceVst3Client: the VST3 client of JUCE ${JUCE_VERSION} does not have ${what} "
                             "as JUCE 8.0.6 to 8.0.12 write it; the mend for Ardour's preset deadlock needs a fresh look")
    endif()

    set (text "${text}" PARENT_SCOPE)
endfunction()

set (postedNote [[
        // Mended for QuilTape: a host may hold a lock around this call that its
        // restartComponent takes too (Ardour 7.3 does), so the host hears of
        // the new values from the message loop, once this call has returned.
]])

set (callTo807 [[
        if (auto* handler = getComponentHandler())
            handler->restartComponent (Vst::kParamValuesChanged | Vst::kParamIDMappingChanged);
]])
set (postTo807 "${postedNote}        stateRestart.post (Vst::kParamValuesChanged | Vst::kParamIDMappingChanged);\n")

set (callFrom808 [[
        if (auto* handler = getComponentHandler())
            handler->restartComponent (restartFlags);
]])
set (postFrom808 "${postedNote}        stateRestart.post (restartFlags);\n")

mend ("setComponentState's restartComponent call" callTo807 postTo807 callFrom808 postFrom808)

set (restarter [[
    ComponentRestarter componentRestarter { *this };
]])
set (restarterAndStateRestart [[
    ComponentRestarter componentRestarter { *this };

    // Mended for QuilTape: setComponentState's notification, posted.
    struct StateRestart final : public AsyncUpdater
    {
        explicit StateRestart (JuceVST3EditController& ownerIn) : owner (ownerIn) {}
        ~StateRestart() override { cancelPendingUpdate(); }

        void post (int32 newFlags)
        {
            flags.fetch_or (newFlags);
            triggerAsyncUpdate();
        }

        void handleAsyncUpdate() override
        {
            owner.componentRestarter.restart (flags.exchange (0));
        }

        JuceVST3EditController& owner;
        std::atomic<int32> flags { 0 };
    };

    StateRestart stateRestart { *this };
]])

mend ("the edit controller's component restarter" restarter restarterAndStateRestart)

file (WRITE "${OUTPUT}" "${text}")
