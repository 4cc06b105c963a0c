# cmake -D BUNDLE=<folder> -D PRESETS=<folder> -P AddLv2Presets.cmake
#
# Puts the factory presets that quiltape-presets wrote into PRESETS into the
# LV2 bundle: their descriptions as presets.ttl, and their entries at the end
# of the manifest that JUCE's generator has just written, where hosts look for
# a bundle's presets.

file (COPY "${PRESETS}/presets.ttl" DESTINATION "${BUNDLE}")
file (READ "${PRESETS}/manifest.ttl" entries)
file (APPEND "${BUNDLE}/manifest.ttl" "\n${entries}")
