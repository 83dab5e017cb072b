qz_module(DEPS qz_platform_text)
