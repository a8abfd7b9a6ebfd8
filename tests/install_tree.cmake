# Installs the build into a scratch prefix and checks that the tree holds the
# three programs and their manual pages, and none of the tools.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_tree.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

foreach(program relief anaglyph_init anaglyph_merge)
    if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
        message(FATAL_ERROR "bin/${program} is not installed")
    endif()
    if(NOT EXISTS "${PREFIX}/share/man/man1/${program}.1")
        message(FATAL_ERROR "share/man/man1/${program}.1 is not installed")
    endif()
endforeach()
foreach(tool make_terrain make_view preview)
    if(EXISTS "${PREFIX}/bin/${tool}")
        message(FATAL_ERROR "the tool ${tool} is installed, but was not asked for")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
