# Sources generated at build time for the core library. Each block appends
# its outputs to OSTREL_CORE_GENERATED.

# The BIP-39 English word list, built into the program.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bip39_english.cpp
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/src/bip39_english.txt
          -DOUT=${CMAKE_CURRENT_BINARY_DIR}/bip39_english.cpp -P ${CMAKE_CURRENT_SOURCE_DIR}/src/bip39_english.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/bip39_english.txt ${CMAKE_CURRENT_SOURCE_DIR}/src/bip39_english.cmake
  COMMENT "Generating the BIP-39 word table")
list(APPEND OSTREL_CORE_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/bip39_english.cpp)
