# Tile code emission: the tile program model, validation, the instruction-word
# buffer, the call sequences and the emitter.
orlim_module(orlim_codegen_tile
  src/codegen_error.cpp
  src/validate.cpp
  src/tile_code.cpp
  src/call_sequences.cpp
  src/emitter.cpp)
target_link_libraries(orlim_codegen_tile PUBLIC orlim_exchange)
