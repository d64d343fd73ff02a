# Run by ctest (tests/layers/CMakeLists.txt): none of FILES, the layers'
# libraries and the programs that link them, defines a global operator new.
# The executable's own (programs/start/memory.cpp) is in start alone, so
# that nothing linked from a library calls into start's end for memory
# run out, and the tests run on the ordinary allocator.
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${NM} -C --defined-only ${file}
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${file} failed: ${errors}")
  endif()
  # The replaceable forms, not the placement one (operator new(unsigned
  # long, void*)), which a debug build emits as an inline function.
  if(symbols MATCHES "operator new(\\[\\])?\\(unsigned long(, std::(align_val_t|nothrow_t)[^)]*)?\\)")
    message(FATAL_ERROR "${file} defines an operator new")
  endif()
endforeach()
