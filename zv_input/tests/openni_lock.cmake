# Read by CTest after the discovered tests of zv_input_tests. Every test that
# records OpenNI's test device or plays a recording through the library (named
# "...Dummy..." or "...Recording...") holds one lock, so that under ctest -j no
# two of them drive the library at once.
foreach(test IN LISTS zv_input_tests_TESTS)
  if(test MATCHES "Dummy|Recording")
    set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK zv_openni)
  endif()
endforeach()
