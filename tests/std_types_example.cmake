# The example model of the standard library's types runs and finds its copy and its Stream's
# object equal to the original.
if(TARGET replicor-std-types)
  add_test(NAME std_types_example COMMAND replicor-std-types)
  set_tests_properties(std_types_example PROPERTIES
    PASS_REGULAR_EXPRESSION "Tasks +Variant\\(\\).*equal: a copy and a [0-9]+-byte Stream")
endif()
