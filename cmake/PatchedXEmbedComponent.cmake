# juce::XEmbedComponent is built from a patched copy of Debian's JUCE 7.0.5
# juce_gui_extra/native/juce_linux_XEmbedComponent.cpp (the patch is
# cmake/patches/juce-7.0.5-xembed-component.patch). For each ConfigureNotify
# of the embedded window, JUCE's copy queues a call (MessageManager::callAsync)
# that holds a raw pointer to the component's implementation; deleting the
# component does not take the queued calls back, so one still queued when the
# window closed ran on freed memory. That happens on both sides of a plug-in
# window: in the plug-in, which embeds the web view's helper, and in a JUCE
# host, which embeds the plug-in's editor. The patched call holds a
# Component::SafePointer to the component and does nothing once it is gone.
#
# The XEmbedComponent is compiled as part of juce_gui_extra.cpp, which includes
# it by a path relative to itself. So that unit is copied too, unchanged, next
# to the patched file, and replaces JUCE's unit in the module's sources;
# -iquote lets the copy's other includes reach JUCE's own files. The module is
# compiled once, into tolp_juce_common (cmake/Framework.cmake), which the
# plug-in and the hosting library (the host tests, tolp-render) both link.
# Configuration stops when the patch no longer applies.
#
# Included by cmake/Framework.cmake, after tolp_juce_common is declared.
include(PatchedJuceSources)

function(tolp_patch_xembed_component)
    set(patch "${CMAKE_SOURCE_DIR}/cmake/patches/juce-7.0.5-xembed-component.patch")
    set(folder "${CMAKE_BINARY_DIR}/juce-patched-xembed")
    set(unit "juce_gui_extra/juce_gui_extra.cpp")

    tolp_juce_module_sources(juce::juce_gui_extra ${unit} module sources)

    tolp_patch_juce_sources("${patch}" "${folder}" ${unit} juce_gui_extra/native/juce_linux_XEmbedComponent.cpp)

    list(TRANSFORM sources REPLACE "^${JUCE_MODULES_DIR}/${unit}$" "${folder}/${unit}")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES ${sources})

    get_filename_component(module_folder "${JUCE_MODULES_DIR}/${unit}" DIRECTORY)
    set_source_files_properties("${folder}/${unit}" TARGET_DIRECTORY tolp_juce_common PROPERTIES
        COMPILE_OPTIONS "-iquote;${module_folder}")
endfunction()

tolp_patch_xembed_component()
