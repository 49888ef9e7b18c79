# Tile code emission.
orlim_test(orlim_tile_tests
  SOURCES
    tile_program_test.cpp
    tile_code_test.cpp
    call_sequences_test.cpp
    emitter_test.cpp
    emitted_instructions_test.cpp
  LIBRARIES orlim_codegen_tile orlim_exchange orlim_exchange_decoder)
# The tests build records with designated initializers and leave the fields
# they do not care about at their defaults.
target_compile_options(orlim_tile_tests PRIVATE -Wno-missing-field-initializers)
