qz_module(DEPS qz_platform_semver qz_platform_regex qz_platform_expr qz_platform_errors qz_platform_gofmt
               qz_platform_text)
