# lumoxa_library(<target> DEPS <targets...>): a static library of every .cpp in the
# calling folder. Includes are written from the repository root ("platform/event.h").
function(lumoxa_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lumoxa_test(<target> [LABELS <labels...>] DEPS <targets...>): one GoogleTest
# program of every .cpp in the calling folder, its cases registered with CTest
# under the names their parameter-name generators give (never the raw bytes of
# a parameter) and with the labels given. The label "threaded" marks the
# programs whose code runs threads of its own: the ThreadSanitizer run selects
# them (ctest -L threaded).
function(lumoxa_test target)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}")
endfunction()
