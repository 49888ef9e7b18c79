orlim_test(orlim_mid_tests
  SOURCES
    mid/tensor_format_test.cpp
    mid/lowering_records_test.cpp
    mid/cost_model_test.cpp
    mid/plans_test.cpp
    mid/lower_test.cpp
    mid/lower_repeat_test.cpp
    mid/mid_test_support.cpp
  LIBRARIES orlim_codegen_mid orlim_codegen_graph)
