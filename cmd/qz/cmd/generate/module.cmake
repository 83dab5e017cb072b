qz_module(DEPS qz_platform_cli qz_platform_config qz_blueprint_library_pkg_util qz_pkg_qz)
# The command family one folder up adds these subcommands under `generate`; the
# link is set once every module is known.
cmake_language(DEFER CALL target_link_libraries qz_cmd_qz_cmd PUBLIC qz_cmd_qz_cmd_generate)
