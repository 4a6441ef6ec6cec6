# One static library per room of recorder_core: qm_add_room(NAME [SOURCE_DIRS dir...] [USES room...]
# [PUBLIC_LIBS target...] [PRIVATE_LIBS target...]), called from the room's folder. The library is
# recorder_core_NAME (a slash in NAME becomes an underscore) and holds the *.cpp files of SOURCE_DIRS (default:
# the room's folder itself). USES names the rooms whose headers it includes; third-party libraries the room's
# headers do not expose are PRIVATE, so only the room that wraps a library links it.
function(qm_add_room name)
    cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;USES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    if(NOT ARG_SOURCE_DIRS)
        set(ARG_SOURCE_DIRS .)
    endif()
    set(sources)
    foreach(dir ${ARG_SOURCE_DIRS})
        file(GLOB dir_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND sources ${dir_sources})
    endforeach()
    string(REPLACE "/" "_" target recorder_core_${name})
    set(used_rooms ${ARG_USES})
    list(TRANSFORM used_rooms REPLACE "/" "_")
    list(TRANSFORM used_rooms PREPEND recorder_core_)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/core)
    target_link_libraries(${target} PUBLIC ${used_rooms} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    set_property(GLOBAL APPEND PROPERTY QM_ROOM_TARGETS ${target})
endfunction()
