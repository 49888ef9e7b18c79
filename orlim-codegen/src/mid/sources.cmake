# Lowering.
orlim_module(orlim_codegen_mid
  src/mid/tensor_format.cpp
  src/mid/mid_graph.cpp
  src/mid/lowering_config.cpp
  src/mid/lowering_state.cpp
  src/mid/lowering_error.cpp
  src/mid/cost_model.cpp
  src/mid/plans.cpp
  src/mid/lower.cpp)
target_link_libraries(orlim_codegen_mid PUBLIC orlim_codegen_graph)
