# Helpers shared by every deliverable folder.
#
# zv_library(NAME LINKS ...) builds the shared library NAME from every source in
# its folder. Each library is told its own folder name (ZV_LIB_DIR) and the source
# root (ZV_SOURCE_ROOT), from which error texts derive the path of the raising file,
# e.g. "zv_core/configuration" or, for zv_core header code compiled into another
# library, "zv_learners/../zv_core/matrix".
function(zv_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # a folder that has no code yet
  endif()
  add_library(${name} SHARED ${sources})
  zv_source_identity(${name} ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# Compile definitions from which error texts derive the raising file's path
# (the build's root for a __FILE__ that a compiler launcher made relative).
function(zv_source_identity target lib_dir)
  target_compile_definitions(${target} PRIVATE
    ZV_LIB_DIR="${lib_dir}" ZV_SOURCE_ROOT="${PROJECT_SOURCE_DIR}" ZV_BUILD_ROOT="${CMAKE_BINARY_DIR}")
endfunction()

# zv_tests(NAME LINKS ...) builds one GoogleTest program from tests/*.cpp of the
# calling folder and registers its cases with CTest.
function(zv_tests name)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  zv_source_identity(${name} ${folder})
  target_compile_definitions(${name} PRIVATE
    ZV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
  # The tests' environment. gtest_discover_tests hands each element of a list
  # value on as a property of its own (only the first variable would be set), so
  # a script that CTest reads after the discovered tests sets it instead.
  # OpenCV's gPhoto2 capture backend, tried for a video file that no other
  # backend opens, searches USB for cameras (there are none on a build machine)
  # and leaks inside libgphoto2 and libusb: the tests switch it off.
  set(environment
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp"
    "OPENCV_LOG_LEVEL=ERROR" "ASAN_OPTIONS=detect_leaks=1" "OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${environment}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
