# Install step for kessudo: root's, group KESSUDO_GROUP, mode 4750 (set-user-id
# root, run by root and that group only). KESSUDO_FILE and KESSUDO_GROUP are
# set by the install rule before this runs.
if(NOT EXISTS "${KESSUDO_FILE}")
  message(FATAL_ERROR "kessudo: ${KESSUDO_FILE} not installed")
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(WARNING "kessudo: not installing as root, ${KESSUDO_FILE} is left "
                  "without set-user-id; as root run: chown root:${KESSUDO_GROUP} "
                  "${KESSUDO_FILE} && chmod 4750 ${KESSUDO_FILE}")
  return()
endif()
# chown clears the set-user-id bit, so it comes first.
execute_process(COMMAND chown root:${KESSUDO_GROUP} "${KESSUDO_FILE}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kessudo: cannot give ${KESSUDO_FILE} to root:${KESSUDO_GROUP} "
                      "(${err}); create the administrators' group '${KESSUDO_GROUP}' first")
endif()
execute_process(COMMAND chmod 4750 "${KESSUDO_FILE}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kessudo: cannot make ${KESSUDO_FILE} set-user-id (${err})")
endif()
message(STATUS "kessudo: ${KESSUDO_FILE} is set-user-id root, group ${KESSUDO_GROUP}, mode 4750")
