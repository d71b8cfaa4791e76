# Compare the dynamic symbols defined by a shared library with a list
execute_process(
    COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result
)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${output}")
set(exported)
foreach(line IN LISTS lines)
    # "<address> <type> <name>": keep code and data symbols
    if(line MATCHES "^[0-9a-fA-F]+ [TDBRVWi] ([^ @]+)")
        list(APPEND exported ${CMAKE_MATCH_1})
    endif()
endforeach()
# symbols the toolchain always adds
list(FILTER exported EXCLUDE REGEX "^(_init|_fini|_edata|_end|__bss_start)$")
list(SORT exported)
list(REMOVE_DUPLICATES exported)

file(STRINGS ${EXPECTED} expected)
list(SORT expected)

if(NOT exported STREQUAL expected)
    string(REPLACE ";" "\n  " exported_text "${exported}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    message(FATAL_ERROR "exported symbols differ\nexpected:\n  ${expected_text}\ngot:\n  ${exported_text}")
endif()
message(STATUS "exported symbols: OK")
