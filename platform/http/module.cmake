qz_module(DEPS CURL::libcurl qz_platform_url qz_platform_errors)
