# Where update checks look, written into quorvel/update_source.h. Both empty (the default): this
# build checks for no updates, and the update items of the tray and the pages are off.
set(QUORVEL_UPDATE_HOST "" CACHE STRING
    "HTTPS base address of the update host; the release manifest is read from <host>/darwin/latest.json")
set(QUORVEL_UPDATE_PUBKEY "" CACHE STRING
    "Release-signing public key: the minisign public key file (.pub), base64-encoded on one line")

if(NOT QUORVEL_UPDATE_HOST STREQUAL "" OR NOT QUORVEL_UPDATE_PUBKEY STREQUAL "")
  if(QUORVEL_UPDATE_HOST STREQUAL "" OR QUORVEL_UPDATE_PUBKEY STREQUAL "")
    message(FATAL_ERROR "Set both QUORVEL_UPDATE_HOST and QUORVEL_UPDATE_PUBKEY, or neither")
  endif()
  if(NOT QUORVEL_UPDATE_HOST MATCHES "^https://[A-Za-z0-9.:_~%/-]+$" OR QUORVEL_UPDATE_HOST MATCHES "/$")
    message(FATAL_ERROR "QUORVEL_UPDATE_HOST must be an https address without a trailing /: ${QUORVEL_UPDATE_HOST}")
  endif()
  string(LENGTH "${QUORVEL_UPDATE_PUBKEY}" quorvel_pubkey_length)
  if(NOT QUORVEL_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT quorvel_pubkey_length EQUAL 152)
    message(FATAL_ERROR "QUORVEL_UPDATE_PUBKEY must be the minisign public key file in base64 "
                        "(152 characters, `base64 -w0 release.pub`)")
  endif()
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/update_source.h.in ${CMAKE_BINARY_DIR}/generated/quorvel/update_source.h @ONLY)
