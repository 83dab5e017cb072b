qz_module()
# Where the installation blueprints of a build live (see op_util.cpp).
set(QZ_ARTIFACT_PUBLIC_REPOSITORY "public" CACHE STRING "public repository of the artifact server")
set(QZ_ARTIFACT_GROUP "com.nuvemtra.qz" CACHE STRING "group of the installation blueprint archives")
string(REPLACE "." "/" qz_group_path "${QZ_ARTIFACT_GROUP}")
string(REGEX REPLACE "/+$" "" qz_artifact_root "${QZ_ARTIFACT_SERVER}")
string(REGEX REPLACE "/+$" "" qz_download_base "${QZ_DOWNLOAD_SERVER}")
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/op_util.cpp" PROPERTIES COMPILE_DEFINITIONS
  "QZ_OP_GROUP_PATH=\"${qz_group_path}\";QZ_OP_ARTIFACT_ROOT=\"${qz_artifact_root}\";QZ_OP_ARTIFACT_PUBLIC_REPOSITORY=\"${QZ_ARTIFACT_PUBLIC_REPOSITORY}\";QZ_OP_DOWNLOAD_BASE=\"${qz_download_base}\"")
