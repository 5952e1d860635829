# The layering of src/: the include check over the tree, and that it catches a wrong include.
add_test(NAME include_layers
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/layers_test.sh
    ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh ${PROJECT_SOURCE_DIR}/src)
