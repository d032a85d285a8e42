# The plug-in's juce::XEmbedComponent is built from a patched copy of Debian's
# JUCE 7.0.5 juce_gui_extra/native/juce_linux_XEmbedComponent.cpp (the patch
# is cmake/patches/juce-7.0.5-xembed-component.patch). For each ConfigureNotify
# of the embedded window, JUCE's copy queues a call (MessageManager::callAsync)
# that holds a raw pointer to the component's implementation; deleting the
# component does not take the queued calls back, so one still queued when the
# editor closed ran on freed memory. The patched call holds a
# Component::SafePointer to the component and does nothing once it is gone.
#
# The XEmbedComponent is compiled as part of juce_gui_extra.cpp, which includes
# it by a path relative to itself. So that unit is copied too, unchanged, next
# to the patched file, and the plug-in's library TOLP compiles the copy instead
# of JUCE's; -iquote lets the copy's other includes reach JUCE's own files.
# Every other library that compiles juce_gui_extra (the hosting library) keeps
# JUCE's unit. Configuration stops when the patch no longer applies.
#
# Include after juce_add_plugin(TOLP ...).
include(PatchedJuceSources)

function(tolp_patch_xembed_component)
    set(patch "${CMAKE_SOURCE_DIR}/cmake/patches/juce-7.0.5-xembed-component.patch")
    set(folder "${CMAKE_BINARY_DIR}/juce-patched-xembed")
    set(unit "juce_gui_extra/juce_gui_extra.cpp")

    tolp_juce_module_sources(juce::juce_gui_extra ${unit} module sources)

    tolp_patch_juce_sources("${patch}" "${folder}" ${unit} juce_gui_extra/native/juce_linux_XEmbedComponent.cpp)

    # The module's sources as its consumer sees them: the copy for TOLP only.
    list(REMOVE_ITEM sources "${JUCE_MODULES_DIR}/${unit}")
    list(APPEND sources "$<IF:$<STREQUAL:$<TARGET_PROPERTY:NAME>,TOLP>,${folder}/${unit},${JUCE_MODULES_DIR}/${unit}>")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES ${sources})

    get_filename_component(module_folder "${JUCE_MODULES_DIR}/${unit}" DIRECTORY)
    set_source_files_properties("${folder}/${unit}" TARGET_DIRECTORY TOLP PROPERTIES
        COMPILE_OPTIONS "-iquote;${module_folder}")
endfunction()

tolp_patch_xembed_component()
