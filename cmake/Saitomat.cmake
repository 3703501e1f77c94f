# Build rules shared by every folder of the project.

add_compile_options(-Wall -Wextra)
if(SAITOMAT_WERROR)
  add_compile_options(-Werror)
endif()

if(SAITOMAT_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(SAITOMAT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SAITOMAT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SAITOMAT_SANITIZE must be empty, \"address,undefined\" or \"thread\"")
endif()

# saitomat_library(<name> [DEPS <targets>...])
# A library target saitomat_<name> made of every source in the calling folder.
# Headers are included by their path from the project root: #include "audio/ALAudioFormat.h".
function(saitomat_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(saitomat_${name} STATIC ${sources} ${headers})
    target_include_directories(saitomat_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(saitomat_${name} PUBLIC ${ARG_DEPS})
  else()
    # Headers only so far.
    add_library(saitomat_${name} INTERFACE)
    target_include_directories(saitomat_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(saitomat_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# saitomat_tests(<name> [DEPS <targets>...])
# One GoogleTest executable <name>_tests of every *.cpp in the calling tests folder, registered with CTest.
function(saitomat_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
