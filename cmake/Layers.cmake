# The engine's layers as libraries. Each layer compiles against an include root of its own that
# holds only its own headers (symbolic links made at configure time), and links only the layers
# below it; so a header of a higher layer is not found from a lower one and an upward include
# fails the build. docs/architecture.md says what each layer may use.

# kv_layer_include_root(<layer> <source root> <headers...>): makes build/layers/<layer>/ with a
# link for each header at its path below <source root>, and returns the folder in KV_LAYER_ROOT.
function(kv_layer_include_root layer sourceRoot)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(header ${ARGN})
    file(RELATIVE_PATH rel ${sourceRoot} ${header})
    get_filename_component(dir ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${header} ${root}/${rel} SYMBOLIC)
  endforeach()
  set(KV_LAYER_ROOT ${root} PARENT_SCOPE)
endfunction()

# A quoted include is searched first beside the including file, which the include roots cannot
# close; so no include of ours may climb out of its folder with "..".
function(kv_forbid_relative_includes)
  foreach(file ${ARGN})
    file(STRINGS ${file} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
    if(climbing)
      message(FATAL_ERROR "${file}: an include with \"..\" escapes the layer include roots: ${climbing}")
    endif()
  endforeach()
endfunction()
