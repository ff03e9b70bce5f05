# The page at "/": its HTML with the style and the script written into it,
# and its content security policy with the SHA-256 hashes of the two, made
# at configure time so that the policy always allows exactly this page.
# Writes server/page_text.hpp under `output_directory`.

# "'sha256-BASE64'" of a text, as a CSP source list names it.
function(visagen_csp_hash text out)
  string(SHA256 hex "${text}")
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(base64 "")
  # 32 bytes: ten groups of three bytes, four characters each ...
  foreach(at RANGE 0 54 6)
    string(SUBSTRING "${hex}" ${at} 6 group)
    math(EXPR bits "0x${group}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${bits} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 character)
      string(APPEND base64 "${character}")
    endforeach()
  endforeach()
  # ... and two bytes left: three characters and one "=".
  string(SUBSTRING "${hex}" 60 4 group)
  math(EXPR bits "0x${group} << 2")
  foreach(shift 12 6 0)
    math(EXPR index "(${bits} >> ${shift}) & 63")
    string(SUBSTRING "${alphabet}" ${index} 1 character)
    string(APPEND base64 "${character}")
  endforeach()
  set(${out} "'sha256-${base64}='" PARENT_SCOPE)
endfunction()

function(visagen_embed_page source_directory output_directory)
  foreach(part html css js)
    file(READ "${source_directory}/page.${part}" ${part})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source_directory}/page.${part}")
  endforeach()
  visagen_csp_hash("${css}" style)
  visagen_csp_hash("${js}" script)
  string(REPLACE "@VISAGEN_PAGE_STYLE@" "${css}" html "${html}")
  string(REPLACE "@VISAGEN_PAGE_SCRIPT@" "${js}" html "${html}")
  set(policy "default-src 'none'; img-src 'self'; style-src ${style}; script-src ${script}; base-uri 'none'; ")
  string(APPEND policy "form-action 'none'; frame-ancestors 'none'")
  set(text "// Made by server/page/embed.cmake from server/page/: do not edit.\n#pragma once\n\n")
  string(APPEND text "#include <string_view>\n\nnamespace visagen::server {\n\n")
  string(APPEND text "inline constexpr std::string_view kPageHtml = R\"visagen_page(${html})visagen_page\";\n\n")
  string(APPEND text "inline constexpr std::string_view kPagePolicy = \"${policy}\";\n\n")
  string(APPEND text "}  // namespace visagen::server\n")
  # Written only when it changes, so that a configure rebuilds nothing else.
  file(WRITE "${output_directory}/server/page_text.hpp.new" "${text}")
  configure_file("${output_directory}/server/page_text.hpp.new" "${output_directory}/server/page_text.hpp" COPYONLY)
endfunction()
