# Text files the programs keep as constants: scripts and pages live in
# files of their own and are embedded at build time.
#
#   mv_embed_text(<target> <file> NAME <constant> NAMESPACE <ns> [ONE_LINE])
#
# generates <file>.h and <file>.cc under the target's build folder, the
# header declaring `namespace <ns> { extern const char <constant>[]; }`,
# the file's bytes with a terminating NUL; <target> compiles the .cc (with
# its own flags, so a module built without the sanitizers stays so) and
# includes the header as "<file>.h", <file> written as given (relative to
# the current source folder). ONE_LINE drops every line end: a script laid
# out over lines for people is given to the engine as the one line it
# always was (so no line may rely on its end, as a // comment would).
#
# The same file, run with cmake -P, writes the pair.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${MV_EMBED_IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  if(MV_EMBED_ONE_LINE)
    string(REPLACE "0x0a," "" bytes "${bytes}")
  endif()
  string(REPEAT "0x..," 16 row)  # (CMake's expressions have no {16})
  string(REGEX REPLACE "(${row})" "\\1\n  " bytes "${bytes}")
  string(CONCAT header "// Generated from ${MV_EMBED_SOURCE} by cmake/embed.cmake; edit that file.\n"
                "#pragma once\n\nnamespace ${MV_EMBED_NAMESPACE} {\n\n"
                "extern const char ${MV_EMBED_NAME}[];\n\n}  // namespace ${MV_EMBED_NAMESPACE}\n")
  file(WRITE "${MV_EMBED_H}.part" "${header}")
  # Unchanged, the header keeps its time, so only the .cc compiles again.
  file(COPY_FILE "${MV_EMBED_H}.part" "${MV_EMBED_H}" ONLY_IF_DIFFERENT)
  file(REMOVE "${MV_EMBED_H}.part")
  file(WRITE "${MV_EMBED_CC}"
       "// Generated from ${MV_EMBED_SOURCE} by cmake/embed.cmake; edit that file.\n"
       "#include \"${MV_EMBED_INCLUDE}\"\n\nnamespace ${MV_EMBED_NAMESPACE} {\n\n"
       "const char ${MV_EMBED_NAME}[] = {\n  ${bytes}0x00};\n\n}  // namespace ${MV_EMBED_NAMESPACE}\n")
  return()
endif()

set(MV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(mv_embed_text target file)
  cmake_parse_arguments(PARSE_ARGV 2 arg "ONE_LINE" "NAME;NAMESPACE" "")
  if(NOT arg_NAME OR NOT arg_NAMESPACE)
    message(FATAL_ERROR "mv_embed_text(${target} ${file}): NAME and NAMESPACE are needed")
  endif()
  set(root ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(in ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set(out_h ${root}/${file}.h)
  set(out_cc ${root}/${file}.cc)
  set(one_line OFF)
  if(arg_ONE_LINE)
    set(one_line ON)
  endif()
  add_custom_command(OUTPUT ${out_cc} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DMV_EMBED_IN=${in} -DMV_EMBED_SOURCE=${file} -DMV_EMBED_H=${out_h}
            -DMV_EMBED_CC=${out_cc} -DMV_EMBED_INCLUDE=${file}.h -DMV_EMBED_NAME=${arg_NAME}
            -DMV_EMBED_NAMESPACE=${arg_NAMESPACE} -DMV_EMBED_ONE_LINE=${one_line} -P ${MV_EMBED_SCRIPT}
    DEPENDS ${in} ${MV_EMBED_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cc} ${out_h})
  target_include_directories(${target} PRIVATE ${root})
endfunction()
