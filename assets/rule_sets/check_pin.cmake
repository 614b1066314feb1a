# cmake -DFILE=<generated .srs> -DPIN=<trigger.pin> -P check_pin.cmake
file(SIZE ${FILE} size)
file(SHA256 ${FILE} digest)
file(STRINGS ${PIN} lines REGEX "^[0-9]+ [0-9a-f]+$")
list(GET lines 0 line)
if(NOT line STREQUAL "${size} ${digest}")
  file(REMOVE ${FILE})
  message(FATAL_ERROR "The generated Direct Priority trigger ${FILE} is '${size} ${digest}', "
    "but ${PIN} pins '${line}'. If the list changed on purpose, write the new line into the pin file.")
endif()
