# The seven shipped rule sets, compiled from the lists here into the core's binary format and
# embedded as ":/assets/rule_sets/<tag>.srs". The foreign-sites set is the Direct Priority trigger:
# its length and SHA-256 are pinned in trigger.pin, the build refuses a generated file that differs,
# and the application compiles the pin in. Changing that list means updating trigger.pin.
set(QN_RULE_SET_TAGS geoip-cn geosite-cn geosite-geolocation-cn "geosite-geolocation-!cn" geosite-apple-cn
  geosite-category-ads-all geosite-category-porn)
set(QN_RULE_SET_SOURCE_DIR ${PROJECT_SOURCE_DIR}/assets/rule_sets)
set(QN_RULE_SET_OUT_DIR ${CMAKE_BINARY_DIR}/generated/assets/rule_sets)
file(MAKE_DIRECTORY ${QN_RULE_SET_OUT_DIR})

set(QN_RULE_SET_FILES)
foreach(tag IN LISTS QN_RULE_SET_TAGS)
  set(out ${QN_RULE_SET_OUT_DIR}/${tag}.srs)
  set(extra)
  if(tag STREQUAL "geosite-geolocation-!cn")
    set(extra COMMAND ${CMAKE_COMMAND} -DFILE=${out} -DPIN=${QN_RULE_SET_SOURCE_DIR}/trigger.pin
      -P ${QN_RULE_SET_SOURCE_DIR}/check_pin.cmake)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND qn-srs-compile ${QN_RULE_SET_SOURCE_DIR}/${tag}.list ${out}
    ${extra}
    DEPENDS qn-srs-compile ${QN_RULE_SET_SOURCE_DIR}/${tag}.list ${QN_RULE_SET_SOURCE_DIR}/trigger.pin
    COMMENT "Compiling rule set ${tag}" VERBATIM)
  list(APPEND QN_RULE_SET_FILES ${out})
endforeach()

# The pin compiled into the application is the one the build just checked.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QN_RULE_SET_SOURCE_DIR}/trigger.pin)
file(STRINGS ${QN_RULE_SET_SOURCE_DIR}/trigger.pin qn_pin_lines REGEX "^[0-9]+ [0-9a-f]+$")
list(GET qn_pin_lines 0 qn_pin_line)
string(REPLACE " " ";" qn_pin_parts "${qn_pin_line}")
list(GET qn_pin_parts 0 QN_TRIGGER_PIN_LENGTH)
list(GET qn_pin_parts 1 QN_TRIGGER_PIN_SHA256)
configure_file(${QN_RULE_SET_SOURCE_DIR}/rule_set_pin.h.in ${CMAKE_BINARY_DIR}/generated/services/vpn/config/rule_set_pin.h @ONLY)
