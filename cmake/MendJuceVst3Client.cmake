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
# Each change must find the exact text it replaces, or the build stops: a
# different JUCE writes different code, and then this mend needs a fresh look.

file (READ "${SOURCE}" text)

# mend (<what> <exact text> <replacement>)
function (mend what original replacement)
    string (FIND "${text}" "${original}" at)
    string (FIND "${text}" "${original}" lastAt REVERSE)

    if (at EQUAL -1 OR NOT at EQUAL lastAt)
        message (FATAL_ERROR "MendJuceVst3Client: JUCE ${JUCE_VERSION}'s VST3 client does not have ${what} "
                             "as JUCE 8.0.6 writes it; the mend for Ardour's preset deadlock needs a fresh look")
    endif()

    string (REPLACE "${original}" "${replacement}" text "${text}")
    set (text "${text}" PARENT_SCOPE)
endfunction()

mend ("setComponentState's restartComponent call" [[
        if (auto* handler = getComponentHandler())
            handler->restartComponent (Vst::kParamValuesChanged | Vst::kParamIDMappingChanged);

        return kResultOk;
    }
]] [[
        // Mended for QuilTape: a host may hold a lock around this call that its
        // restartComponent takes too (Ardour 7.3 does), so the host hears of
        // the new values from the message loop, once this call has returned.
        stateRestart.triggerAsyncUpdate();

        return kResultOk;
    }
]])

mend ("the edit controller's component restarter" [[
    ComponentRestarter componentRestarter { *this };
]] [[
    ComponentRestarter componentRestarter { *this };

    // Mended for QuilTape: setComponentState's notification, posted.
    struct StateRestart final : public AsyncUpdater
    {
        explicit StateRestart (JuceVST3EditController& ownerIn) : owner (ownerIn) {}
        ~StateRestart() override { cancelPendingUpdate(); }

        void handleAsyncUpdate() override
        {
            owner.componentRestarter.restart (Vst::kParamValuesChanged | Vst::kParamIDMappingChanged);
        }

        JuceVST3EditController& owner;
    };

    StateRestart stateRestart { *this };
]])

file (WRITE "${OUTPUT}" "${text}")
