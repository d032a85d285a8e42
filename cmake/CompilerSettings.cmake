# Compiler settings shared by every target built from the project's own code.
#
# Floating point: no contraction into fused multiply-adds (results must not
# depend on the optimiser) and never fast-math. Where a fused multiply-add is
# wanted the code calls std::fma itself.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# The compiler cache sees paths under the source folder as relative ones, so
# a clone in another folder (or a build folder of another name inside it)
# hits what an earlier build compiled; the working folder is not hashed, so
# debug information may name the folder of the build that filled the cache.
find_program(TOLP_CCACHE ccache)
if(TOLP_CCACHE)
    set(TOLP_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=true ${TOLP_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${TOLP_CCACHE_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${TOLP_CCACHE_LAUNCHER})
endif()

set(TOLP_WARNING_FLAGS -Wall -Wextra -Wshadow -Wno-unused-parameter)

function(tolp_apply_flags target)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
    if(TOLP_SANITIZE)
        # Line tables are all a sanitizer's report needs, and full debug
        # information would cost a quarter of the build's time.
        target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# Warnings for the project's own sources only (JUCE's module sources are
# compiled into the same targets, so the flags are set per source file).
function(tolp_own_sources_warnings)
    foreach(src IN LISTS ARGN)
        set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${TOLP_WARNING_FLAGS})
    endforeach()
endfunction()

# A program of the project's own: its flags and warnings, its binary in the
# build tree's folder of the same name as its source folder (build/tests/...).
function(tolp_own_program target output_folder)
    tolp_apply_flags(${target})
    target_compile_options(${target} PRIVATE ${TOLP_WARNING_FLAGS})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${output_folder})
endfunction()
